// The engine plan, whether the preview is current, and the debounced,
// cancellable preview.
#include <QTimer>

#include <chrono>
#include <cmath>
#include <utility>

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/BackgroundWork.h"
#include "app/Failure.h"
#include "app/MainThread.h"
#include "core/EnhanceError.h"
#include "engine/RenderPlan.h"

namespace velmora {

namespace {

Rect rectOf(const QRectF& r) { return r.isValid() ? Rect{r.x(), r.y(), r.width(), r.height()} : Rect{}; }

std::vector<QRect> qRects(const std::vector<Rect>& rects) {
    std::vector<QRect> result;
    result.reserve(rects.size());
    for (const Rect& r : rects) result.emplace_back(int(r.x), int(r.y), int(r.width), int(r.height));
    return result;
}

// Publishable form of a finished render; its bitmap moves into a shared picture.
PreviewResult makePreview(const QUuid& itemID, const EnhanceSettings::Look& look, bool preferAI, bool modelReady,
                          Enhancer::Result rendered, PropertyDictionary properties) {
    PreviewResult p;
    p.itemID = itemID;
    p.look = look;
    p.preferAI = preferAI;
    p.modelReady = modelReady;
    p.picture = BitmapRef(std::make_shared<const Bitmap>(std::move(rendered.image)));
    p.plan = rendered.plan;
    p.engine = rendered.engine;
    p.note = std::move(rendered.engineNote);
    p.renderSeconds = rendered.seconds;
    p.properties = std::make_shared<const PropertyDictionary>(std::move(properties));
    return p;
}

}  // namespace

// ---------------------------------------------------------------- engine plan

EngineCapabilities AppModel::capabilities() const {
    return EngineCapabilities{modelState_, services_->nativeFactors(), preferAI_};
}

AppModel::Plan AppModel::plan(const PhotoItem& item) const {
    return planRender(item.size, item.hasAlpha, settings_, capabilities());
}

QVariantMap AppModel::planFor(const QString& id) const {
    const auto row = list_->indexOfId(id);
    if (row < 0) return {};
    const Plan p = plan(items()[size_t(row)]);
    const auto size = [](PixelSize s) { return QSize(int(s.width), int(s.height)); };
    const auto engine = rawValue(p.engine);
    return {
        {QStringLiteral("input"), size(p.plan.input)},
        {QStringLiteral("output"), size(p.plan.output)},
        {QStringLiteral("requested"), qlonglong(p.plan.requested)},
        {QStringLiteral("effectiveScale"), p.plan.effectiveScale},
        {QStringLiteral("limited"), p.plan.limited},
        {QStringLiteral("engine"), QString::fromLatin1(engine.data(), qsizetype(engine.size()))},
        {QStringLiteral("note"), QString::fromStdString(p.note)},
        {QStringLiteral("modelEnlarges"), p.modelEnlarges},
    };
}

// ---------------------------------------------------------------- whether the preview is current

bool AppModel::previewIsCurrent() const {
    return preview_ && selection_ && preview_->itemID == *selection_ && preview_->look == settings_.look() &&
           preview_->preferAI == preferAI_ && preview_->modelReady == modelState_.isReady();
}

void AppModel::refreshPreviewIsCurrent() {
    const bool current = previewIsCurrent();
    if (current == lastPreviewIsCurrent_) return;
    lastPreviewIsCurrent_ = current;
    Q_EMIT previewIsCurrentChanged();
}

// ---------------------------------------------------------------- previews

struct AppModel::PreviewInputs {
    PhotoItem item;
    EnhanceSettings settings;
    EngineCapabilities caps;
    bool needBefore = false;
    bool modelReady = false;
    QUuid token;
    std::shared_ptr<BackgroundJob> job;
    // The model path: the session whose network output a change of
    // sharpening takes over, and the part of the output on screen.
    std::shared_ptr<RenderSession> previous;
    std::shared_ptr<const PropertyDictionary> previousProperties;
    Rect visible;
    // During a batch run only the "before" is made: the after side waits
    // for the run's end.
    bool beforeOnly = false;
};

void AppModel::schedulePreview(double delay) {
    if (previewTask_) {
        previewTask_->cancel();
        previewTask_.reset();
    }
    const auto item = selectedItem();
    // A current preview the AI model is still refining is not left half
    // done: whatever stopped its refinement (a change undone within the wait,
    // the AI switched off and on, a batch run), it goes on now.
    if (!item || item->unreadable || (previewIsCurrent() && !preview_->isRefining())) {
        setWorking(std::nullopt);
        return;
    }
    if (batchRunning()) {
        previewToken_ = QUuid::createUuid();  // whatever is still under way is thrown away
        setWorking(std::nullopt);
        // The picture itself is shown at once, as any selected picture is.
        if (beforeFor_ != item->id) {
            PreviewInputs inputs{*item,   settings_, capabilities(), true, modelState_.isReady(), QUuid::createUuid(),
                                 newJob(), nullptr,  nullptr,        {},   true};
            previewToken_ = inputs.token;
            previewTask_ = inputs.job;
            startPreviewWork(inputs);
        }
        return;
    }

    const Plan planned = plan(*item);
    const bool refine = planned.engine == EngineKind::superResolution;
    if (visibleFraction_.isValid()) {
        const QRectF f = visibleFraction_;
        const auto w = double(planned.plan.output.width), h = double(planned.plan.output.height);
        visibleRegion_ = QRectF(f.x() * w, f.y() * h, f.width() * w, f.height() * h);
    }
    // A session's network output serves the same picture and settings
    // upstream of sharpening; anything else lets it go when the request
    // starts (after the wait, so that a change undone within it loses
    // nothing).
    const bool serves = session_ && refine && sessionItem_ == item->id && session_->sameUpstream(settings_);
    PreviewInputs inputs{*item,
                         settings_,
                         capabilities(),
                         beforeFor_ != item->id,
                         modelState_.isReady(),
                         QUuid::createUuid(),
                         newJob(),
                         serves ? session_ : nullptr,
                         serves ? sessionProperties_ : nullptr,
                         rectOf(visibleRegion_)};
    previewToken_ = inputs.token;
    // Two very large pictures are never held at once: on the model path too
    // the old picture goes before the new one is drawn (its stand-in comes
    // first, and what is on screen first of all).
    if (preview_ && preview_->outputPixels() > largePreviewPixels) setPreview(std::nullopt);
    setWorking(0.0);
    previewTask_ = inputs.job;

    if (std::isfinite(delay) && delay > 0) {
        // The wait happens on the main thread's clock, not on a pool thread;
        // a request cancelled meanwhile never starts.
        const auto wait = std::chrono::milliseconds(std::llround(std::min(delay, 86'400.0) * 1000));
        QTimer::singleShot(wait, this, [this, inputs] {
            if (inputs.job->cancelled()) return;
            releaseSessionUnless(inputs.previous);
            startPreviewWork(inputs);
        });
    } else {
        releaseSessionUnless(inputs.previous);
        startPreviewWork(inputs);
    }
}

void AppModel::releaseSessionUnless(const std::shared_ptr<RenderSession>& kept) {
    if (!session_ || session_ == kept) return;
    releaseInBackground(std::exchange(session_, nullptr));
    sessionItem_.reset();
    sessionProperties_.reset();
}

bool AppModel::previewStepIsCurrent(const QUuid& token, const std::shared_ptr<BackgroundJob>& job) const {
    // A cancelled request publishes nothing, even when no newer request took
    // its token (a refused request cancels the running one but keeps it).
    return token == previewToken_ && !job->cancelled();
}

void AppModel::startPreviewWork(const PreviewInputs& inputs) {
    runInBackground([this, inputs, services = services_, channel = channel_] {
        const auto& job = inputs.job;
        const QUuid token = inputs.token;
        if (job->cancelled()) return;
        const auto failure = failureOf([&] {
            // A change of sharpening or AI detail only: the present session
            // goes on with it, and the picture is not loaded again unless its
            // "before" is still to be made.
            std::shared_ptr<RenderSession> session;
            if (inputs.previous && inputs.previous->sameUpstream(inputs.settings))
                session = RenderSession::resharpened(inputs.previous, inputs.settings);
            if (session && inputs.previousProperties && !inputs.needBefore) {
                refineInBackground(this, inputs, std::move(session), inputs.previousProperties, channel);
                return;
            }
            const SourceImage source = services->load(inputs.item.path);
            if (inputs.needBefore) {
                if (auto original = services->originalImage(source)) {
                    auto picture = std::make_shared<const Bitmap>(std::move(*original));
                    channel->post([this, token, job, picture, id = inputs.item.id]() mutable {
                        if (previewStepIsCurrent(token, job))
                            setBefore(BitmapRef(std::move(picture)), id);
                        else
                            releaseInBackground(std::move(picture));
                    });
                }
            }
            if (inputs.beforeOnly) return;
            if (session ||
                (services->openSession &&
                 planRender(source.size, source.hasAlpha, inputs.settings, inputs.caps).engine ==
                     EngineKind::superResolution)) {
                if (!session) session = services->openSession(source, inputs.settings, inputs.caps, inputs.visible);
                refineInBackground(this, inputs, std::move(session),
                                   std::make_shared<const PropertyDictionary>(source.properties), channel);
                return;
            }
            const Enhancer::Progress progress = [this, token, job, channel](double fraction) {
                channel->post([this, token, job, fraction] {
                    if (previewStepIsCurrent(token, job)) setWorking(fraction);
                });
            };
            Enhancer::Result rendered = services->render(source, inputs.settings, inputs.caps, SizeLimits::standard(),
                                                         progress, job->token());
            auto preview = std::make_shared<PreviewResult>(
                makePreview(inputs.item.id, inputs.settings.look(), inputs.caps.preferAI, inputs.modelReady,
                                    std::move(rendered), source.properties));
            channel->post([this, token, job, preview]() mutable {
                if (!previewStepIsCurrent(token, job)) {
                    releaseInBackground(std::move(preview));  // a late result, dropped
                    return;
                }
                setPreview(std::move(*preview));
                setWorking(std::nullopt);
            });
        });
        if (!failure) return;
        // A picture that cannot be opened is marked in the list as well.
        const auto unreadable = failure->unopened() ? std::optional<QUuid>(inputs.item.id) : std::nullopt;
        const bool tooLarge = failure->kind == EnhanceError::Kind::tooLarge;
        channel->post([this, token, job, failure = *failure, unreadable, tooLarge] {
            previewFailed(token, job, failure.message, failure.cancelled(), unreadable, tooLarge);
        });
    });
}

void AppModel::refineInBackground(AppModel* model, const PreviewInputs& inputs, std::shared_ptr<RenderSession> session,
                                  std::shared_ptr<const PropertyDictionary> properties,
                                  const std::shared_ptr<MainThreadChannel>& channel) {
    const auto& job = inputs.job;
    // The session becomes the application model's before any of its updates arrive; one
    // that took over the present session's work replaces it even when it
    // comes too late to be shown, so that the work is not lost.
    channel->post([model, inputs, session, properties] {
        auto& present = model->session_;
        if (!model->previewStepIsCurrent(inputs.token, inputs.job) && !(present && present == inputs.previous)) return;
        if (present != session) releaseInBackground(std::exchange(present, session));
        model->sessionItem_ = inputs.item.id;
        model->sessionProperties_ = properties;
        present->setVisible(rectOf(model->visibleRegion_));
    });
    session->run(
        [model, inputs, session, properties, channel](const RenderSession::Update& update) {
            channel->post([model, inputs, session, properties, update] {
                model->sessionUpdate(inputs, session, update, properties);
            });
        },
        job->token());
}

void AppModel::sessionUpdate(const PreviewInputs& inputs, const std::shared_ptr<RenderSession>& session,
                             const RenderSession::Update& update,
                             const std::shared_ptr<const PropertyDictionary>& properties) {
    if (!previewStepIsCurrent(inputs.token, inputs.job)) return;
    const int done = int(update.tilesDone), total = int(update.tiles);
    if (update.kind == RenderSession::Update::Kind::refined) {
        // A patch over this render's own stand-in, never over another's.
        if (!preview_ || !preview_->isRefining() || preview_->itemID != inputs.item.id ||
            preview_->look != inputs.settings.look() || preview_->picture.bitmap() != update.pixels)
            return;
        PreviewResult next = *preview_;
        auto patches = std::make_shared<std::vector<PreviewResult::Patch>>();
        if (next.patchSet) *patches = *next.patchSet;
        patches->push_back({QRect(int(update.rect.x), int(update.rect.y), int(update.rect.width),
                                  int(update.rect.height)),
                            BitmapRef(update.pixels)});
        next.patchSet = std::move(patches);
        next.pending = qRects(update.pending);
        next.tilesDone = done;
        next.renderSeconds = update.seconds;
        setPreview(std::move(next));
        setWorking(total > 0 ? double(done) / double(total) : 0.0);
        return;
    }
    PreviewResult next;
    next.itemID = inputs.item.id;
    next.look = inputs.settings.look();
    next.preferAI = inputs.caps.preferAI;
    next.modelReady = inputs.modelReady;
    next.picture = BitmapRef(update.pixels);
    next.plan = session->plan();
    next.engine = session->engine();
    next.note = session->engineNote();
    next.renderSeconds = update.seconds;
    next.properties = properties;
    next.tilesDone = done;
    next.tiles = total;
    if (update.kind == RenderSession::Update::Kind::standIn) {
        next.pending = qRects(update.pending);
        // More of the stand-in in the same picture: the regions finished so
        // far stay listed.
        const bool samePicture = preview_ && preview_->picture.bitmap() == update.pixels && preview_->patchSet;
        next.patchSet = samePicture ? preview_->patchSet : std::make_shared<const std::vector<PreviewResult::Patch>>();
    }
    setPreview(std::move(next));
    if (update.kind == RenderSession::Update::Kind::finished)
        setWorking(std::nullopt);
    else
        setWorking(total > 0 ? double(done) / double(total) : 0.0);
}

void AppModel::setVisibleRegion(const QRectF& outputRect) {
    visibleFraction_ = {};
    visibleRegion_ = outputRect;
    if (session_) session_->setVisible(rectOf(outputRect));
}

void AppModel::setVisibleFraction(const QRectF& fraction) {
    const auto item = selectedItem();
    const PixelSize output = item ? plan(*item).plan.output : PixelSize{};
    setVisibleRegion(QRectF(fraction.x() * double(output.width), fraction.y() * double(output.height),
                            fraction.width() * double(output.width), fraction.height() * double(output.height)));
    visibleFraction_ = fraction;
}

void AppModel::previewFailed(const QUuid& token, const std::shared_ptr<BackgroundJob>& job, const QString& message,
                             bool cancelled, std::optional<QUuid> unreadable, bool tooLarge) {
    if (unreadable) {
        if (const auto row = list_->indexOf(*unreadable)) {
            list_->setUnreadable(*row, true, tooLarge);
            Q_EMIT itemsChanged();
        }
    }
    if (!previewStepIsCurrent(token, job)) return;
    setWorking(std::nullopt);
    if (!cancelled) setErrorText(message);
}

}  // namespace velmora
