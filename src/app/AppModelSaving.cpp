// Saving one picture, batch runs, and delivering a finished picture.
#include <QFile>

#include <filesystem>

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/BackgroundWork.h"
#include "app/LocalFile.h"
#include "app/Failure.h"
#include "app/MainThread.h"
#include "app/PhotoDelivery.h"
#include "core/EnhanceError.h"

namespace velmora {

namespace {

// Gives text for display only: bytes that cannot be decoded are replaced, so the result must not
// be used to open the file. "/tmp/a/cat.jpg" gives "cat.jpg".
QString fileNameOf(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(std::filesystem::path(path).filename().string()));
}

SaveDestination folderOf(const QUrl& url) { return SaveDestination::folder(LocalFile::pathOf(url)); }

// What a background operation ended in, carried to the main thread.
struct Outcome {
    bool ok = false;
    bool cancelled = false;
    QString message;  // the failure's text
    std::optional<std::string> placed;
};

// Runs work and turns its return or its exception into one value, so a failure travels to the main
// thread like any other result. A cancelled outcome also has ok false, so callers have to test
// cancelled before they treat it as an error.
template <typename Work>
Outcome attempt(Work&& work) {
    Outcome outcome;
    // The assignment happens only when work returns, so placed stays empty after a failure.
    const auto failure = failureOf([&] { outcome.placed = work(); });
    outcome.ok = !failure;
    if (failure) {
        outcome.cancelled = failure->cancelled();
        outcome.message = failure->message;
    }
    return outcome;
}

}  // namespace

// ---------------------------------------------------------------- delivery

std::optional<std::string> AppModel::deliver(const Bitmap& image, const PhotoItem&, const SourceImage& source,
                                             const EnhanceSettings& settings, const SaveDestination& destination,
                                             const AppServices& services, std::stop_token stop) {
    return PhotoDelivery::deliver(image, source, settings, destination, services, std::move(stop));
}

// ---------------------------------------------------------------- one picture

void AppModel::saveSelectedToFolder(const QUrl& folder) { saveSelected(folderOf(folder)); }

void AppModel::saveSelectedToPhotos() { saveSelected(SaveDestination::photos()); }

// Runs on the main thread, where it copies what the save needs, and leaves the work to the pool.
// saving_ bars a second save; it is set before the task starts and cleared by the function the
// task posts back.
void AppModel::saveSelected(const SaveDestination& destination) {
    const auto item = selectedItem();
    if (!item || item->unreadable || saving_) return;
    setSaving(true);
    setErrorText({});

    // Copies are taken here because the settings may change while the task runs; the save keeps
    // the values of this moment.
    const EnhanceSettings settings = settings_;
    const EngineCapabilities caps = capabilities();
    std::optional<PreviewResult> reuse;
    if (previewIsCurrent() && !preview_->isRefining()) reuse = preview_;  // shares its picture; nothing is copied
    // A preview still being refined: the save finishes that same render.
    std::shared_ptr<RenderSession> session;
    // The session must belong to this picture and have the same look. Other settings may differ,
    // since processOne passes the save's own settings on to deliver().
    if (!reuse && session_ && sessionItem_ == item->id && session_->settings().look() == settings.clamped().look() &&
        plan(*item).engine == EngineKind::superResolution)
        session = session_;
    auto job = newJob();

    runInBackground([this, item = *item, settings, caps, reuse, session, destination, job, services = services_,
                     channel = channel_] {
        // The source is read again also for a reused preview: its path and
        // properties name the file and fill its metadata. Only the application
        // model going away stops a save; nothing is written then.
        const FinishedPicture finished = [&]() -> std::shared_ptr<const Bitmap> {
            // The picture is handed over by shared pointer, so its pixels stay alive even if the
            // model replaces its preview meanwhile.
            if (reuse) return reuse->picture.bitmap();
            if (!session) return nullptr;
            try {
                return session->finishedPicture(job->token());
            } catch (const EnhanceError& error) {
                // Taken over by a newer session meanwhile: rendered anew.
                if (error.kind() != EnhanceError::Kind::cancelled || job->cancelled()) throw;
                // A null picture makes processOne render from the source with the captured
                // settings, so losing the session does not fail the save.
                return nullptr;
            }
        };
        // The finished function is called inside processOne, and so inside attempt: an error it
        // rethrows becomes an Outcome too. The empty progress function means that a single save
        // reports no progress.
        const Outcome outcome = attempt(
            [&] { return processOne(item, settings, caps, destination, {}, job->token(), *services, finished); });
        // Model state is changed only in this posted function, on the main thread. Saving is
        // switched off before the early returns, so that a cancelled or failed save also allows
        // the next one.
        channel->post([this, outcome, name = item.name, destination] {
            setSaving(false);
            if (outcome.cancelled) return;
            if (!outcome.ok) {
                setErrorText(outcome.message);
                return;
            }
            // The name of the written file is shown when a path came back; otherwise the list
            // item's name stands in.
            const QString file = outcome.placed ? fileNameOf(*outcome.placed) : name;
            QStringList files;
            if (outcome.placed) files << QFile::decodeName(QByteArray::fromStdString(*outcome.placed));
            setNotice(QStringLiteral("Saved \u201C") + file + QStringLiteral("\u201D to ") + destination.word() +
                          QStringLiteral("."),
                      files);
        });
    });
}

// ---------------------------------------------------------------- batch runs

std::optional<std::string> AppModel::processOne(const PhotoItem& item, const EnhanceSettings& settings,
                                                const EngineCapabilities& caps, const SaveDestination& destination,
                                                const std::function<void(double)>& progress, std::stop_token stop,
                                                const AppServices& services, const FinishedPicture& finished) {
    // Loading comes first, so a source that cannot be read throws before a picture is fetched,
    // rendered or written.
    const SourceImage source = services.load(item.path);
    // There are two ways to have no ready picture: an empty function, or one that returns null.
    // Both lead to a render.
    const std::shared_ptr<const Bitmap> made = finished ? finished() : nullptr;
    std::optional<Enhancer::Result> rendered;
    if (!made) rendered = services.render(source, settings, caps, SizeLimits::standard(), progress, stop);
    // A ready picture skips the render and whatever stop checks it makes, so the stop is tested
    // here for both ways, before anything is delivered.
    if (stop.stop_requested()) throw EnhanceError::cancelled();
    // rendered holds a value exactly when made is null, which is what makes this choice valid.
    return deliver(made ? *made : rendered->image, item, source, settings, destination, services, stop);
}

void AppModel::startBatchToFolder(const QUrl& folder) { startBatch(folderOf(folder)); }

void AppModel::startBatchToPhotos() { startBatch(SaveDestination::photos()); }

void AppModel::startBatch(const SaveDestination& destination) {
    if (batchRunning()) return;
    if (!destination.isPhotos()) {
        startRun(destination);
        return;
    }
    // Asking the picture library touches the file system: off the main thread.
    runInBackground([this, destination, services = services_, channel = channel_] {
        const auto refused = services->photosRefusal();
        channel->post([this, refused, destination] {
            if (!refused)
                startRun(destination);
            else
                setErrorText(QString::fromStdString(*refused));
        });
    });
}

// Takes a snapshot of the list, marks its pictures as queued, publishes a new BatchState and
// starts one pool task that handles the pictures in order. The task reports back through
// batchBegin, batchProgress, batchFinished and finally batchEnded.
void AppModel::startRun(const SaveDestination& destination) {
    // Tested again because the picture library check runs in the background, and another run may
    // have started before its answer arrived.
    if (batchRunning()) return;
    // Pictures found unopenable are left out: nothing is promised for them.
    std::vector<PhotoItem> run;
    for (const PhotoItem& item : items())
        if (!item.unreadable) run.push_back(item);
    // Returning here leaves the previous run's record in place, and it guarantees that run.front()
    // below exists.
    if (run.empty()) return;

    // A finished preview of a listed picture with these settings is that
    // picture's copy: the run uses it instead of rendering it again. A large
    // one is kept for that only when it is the run's first picture: two very
    // large pictures are never held at once.
    std::optional<PreviewResult> reuse;
    if (previewIsCurrent() && !preview_->isRefining() &&
        (preview_->outputPixels() <= largePreviewPixels || run.front().id == preview_->itemID))
        reuse = preview_;
    // No preview is made during a run, and a large one is let go.
    if (previewTask_) {
        // Letting go of the pointer requests no stop by itself, so the job is cancelled first.
        previewTask_->cancel();
        previewTask_.reset();
    }
    previewToken_ = QUuid::createUuid();
    setWorking(std::nullopt);
    // reuse holds its own share of the picture, so dropping the preview does not take it from the
    // run.
    if (preview_ && preview_->outputPixels() > largePreviewPixels) setPreview(std::nullopt);

    list_->mapStatuses([](const PhotoItem& item) { return item.unreadable ? item.status : PhotoItem::Status::queued(); });
    Q_EMIT itemsChanged();
    BatchState state;
    state.total = int(run.size());
    state.running = true;
    state.destination = destination.word();
    setBatch(state);
    setErrorText({});

    const EnhanceSettings settings = settings_;
    const EngineCapabilities caps = capabilities();
    auto job = newJob();
    // Kept so that stopBatch can reach the job; the task holds its own share, so batchEnded may
    // reset this one.
    batchTask_ = job;

    runInBackground([this, run, settings, caps, destination, job, reuse, services = services_,
                     channel = channel_]() mutable {
        for (const PhotoItem& item : run) {
            // A stop between two pictures ends the loop here; those not yet begun stay queued
            // until batchEnded resets them.
            if (job->cancelled()) break;
            // Only the id goes to the main thread. The row is looked up there each time, because
            // the list may have changed since the snapshot.
            const QUuid id = item.id;
            channel->post([this, id] { batchBegin(id); });
            const Enhancer::Progress progress = [this, id, channel](double fraction) {
                channel->post([this, id, fraction] { batchProgress(id, fraction); });
            };
            FinishedPicture finished;
            if (reuse && reuse->itemID == id) {
                // Held only until its own copy is written.
                finished = [picture = reuse->picture.bitmap()] { return picture; };
                // The line above has already copied the shared pointer, so from here only finished
                // keeps this picture for the run.
                reuse.reset();
            }
            // A failure becomes an Outcome, so one bad picture does not end the run; only a
            // cancellation leaves the loop.
            const Outcome outcome = attempt([&] {
                return processOne(item, settings, caps, destination, progress, job->token(), *services, finished);
            });
            if (outcome.cancelled) break;  // the picture under way goes back to ready
            const QString message = !outcome.ok ? outcome.message
                                    : destination.isPhotos() || !outcome.placed
                                        ? QStringLiteral("Added to ") + destination.word()
                                        : fileNameOf(*outcome.placed);
            // An empty text tells batchFinished that there is no path to list.
            const QString placed =
                outcome.ok && outcome.placed ? QFile::decodeName(QByteArray::fromStdString(*outcome.placed)) : QString();
            channel->post([this, id, ok = outcome.ok, message, placed] { batchFinished(id, ok, message, placed); });
        }
        // Posted however the loop ended, and after the posts this thread made for the pictures, so
        // the final counts are in place when it runs.
        channel->post([this] { batchEnded(); });
    });
}

// A picture no longer in the list still updates the record, with an empty current name.
void AppModel::batchBegin(const QUuid& id) {
    if (!batch_) return;
    const auto row = list_->indexOf(id);
    if (row) {
        list_->setStatus(*row, PhotoItem::Status::working(0));
        Q_EMIT itemsChanged();
    }
    BatchState next = *batch_;
    next.current = row ? items()[size_t(*row)].name : QString();
    next.currentProgress = 0;
    setBatch(next);
}

void AppModel::batchProgress(const QUuid& id, double fraction) {
    if (!batchRunning()) return;
    const auto row = list_->indexOf(id);
    // A report that arrives once the picture has left the working state must not turn saved or
    // failed back into working.
    if (row && items()[size_t(*row)].status.isWorking()) {
        list_->setStatus(*row, PhotoItem::Status::working(fraction));
        Q_EMIT itemsChanged();
    }
    BatchState next = *batch_;
    next.currentProgress = fraction;
    setBatch(next);
}

void AppModel::batchFinished(const QUuid& id, bool ok, const QString& message, const QString& placed) {
    if (!batch_) return;
    if (const auto row = list_->indexOf(id)) {
        list_->setStatus(*row, ok ? PhotoItem::Status::saved(message) : PhotoItem::Status::failed(message));
        Q_EMIT itemsChanged();
    }
    BatchState next = *batch_;
    if (ok) {
        // Counted even when the row is gone, so done plus failed can still reach total.
        ++next.done;
        if (!placed.isEmpty()) next.savedFiles << placed;
    } else {
        ++next.failed;
        next.lastError = message;
    }
    // Reset together with the count, or the picture would count twice: with 4 pictures, done going
    // from 1 to 2 and progress left at 1, the fraction would show 0.75 instead of 0.5.
    next.currentProgress = 0;
    setBatch(next);
}

void AppModel::batchEnded() {
    // Pictures still working or queued were not finished, so they become ready again; saved and
    // failed ones keep their result.
    list_->mapStatuses([](const PhotoItem& item) {
        return item.status.isWorking() || item.status.isQueued() ? PhotoItem::Status::ready() : item.status;
    });
    Q_EMIT itemsChanged();
    batchTask_.reset();
    if (batch_) {
        // The record stays, with running false, so its counts can be read until dismissBatch
        // clears it.
        BatchState next = *batch_;
        next.running = false;
        next.current.clear();
        setBatch(next);
    }
    // startRun cancelled the preview task, so a preview is asked for again now.
    schedulePreview(0);
}

// Only requests the stop. The run counts as running until batchEnded arrives, and startBatch
// refuses a new one until then.
void AppModel::stopBatch() {
    if (!batchRunning()) return;
    if (batchTask_) batchTask_->cancel();
    BatchState next = *batch_;
    next.cancelled = true;
    setBatch(next);
}

// Refused during a run, because the batch methods keep their counts in this record.
void AppModel::dismissBatch() {
    if (batchRunning()) return;
    setBatch(std::nullopt);
}

}  // namespace velmora
