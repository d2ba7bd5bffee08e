// The application model's life, every field setter, the photo list and the
// selection.
#include "app/AppModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "app/AppServices.h"
#include "app/BackgroundWork.h"
#include "app/Failure.h"
#include "app/LocalFile.h"
#include "app/MainThread.h"
#include "app/QSettingsDefaults.h"
#include "app/Support.h"
#include "engine/FolderExpansion.h"
#include "engine/ImageLoader.h"

namespace velmora {

namespace {

// The path a file is known by in the list: absolute, with "." and ".."
// resolved and no trailing separator (symbolic links are not followed).
std::string standardized(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) p = path;
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// "3 files were not a picture this app can open: a.txt, b.pdf and c.doc.";
// past three files the first two are named and the rest counted. Files this
// user may not read are told apart: "1 file could not be read (no
// permission): a.jpg."
QString failureMessage(const QStringList& names, bool noPermission = false) {
    const auto count = names.size();
    QString text = QString::number(count) +
                   (noPermission ? (count == 1 ? QStringLiteral(" file could not be read (no permission): ")
                                               : QStringLiteral(" files could not be read (no permission): "))
                                 : (count == 1 ? QStringLiteral(" file was") : QStringLiteral(" files were")) +
                                       QStringLiteral(" not a picture this app can open: "));
    if (count <= 3) {
        for (qsizetype i = 0; i < count; ++i)
            text += (i == 0 ? QString() : i == count - 1 ? QStringLiteral(" and ") : QStringLiteral(", ")) + names[i];
    } else {
        text += names[0] + QStringLiteral(", ") + names[1] + QStringLiteral(" and ") + QString::number(count - 2) +
                QStringLiteral(" more");
    }
    return text + QLatin1Char('.');
}

}  // namespace

// ---------------------------------------------------------------- life

AppModel::AppModel(UserDefaults& defaults, QObject* parent) : AppModel(defaults, AppServices::standard(), parent) {}

AppModel::AppModel(UserDefaults& defaults, AppServices services, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      services_(std::make_shared<const AppServices>(std::move(services))),
      channel_(MainThreadChannel::to(this)),
      list_(new PhotoListModel(this)),
      previewToken_(QUuid::createUuid()) {
    settings_ = EnhanceSettings::load(defaults_);
    preferAI_ = defaults_.boolean(preferAIKey).value_or(true);
    modelState_ = services_->modelState();
}

AppModel::~AppModel() {
    channel_->close();
    shutdown();
}

AppModel& AppModel::shared() {
    static AppModel* model = [] {
        // Lives as long as the process; the application model goes with the
        // application object, before static destruction.
        static QSettingsDefaults store;
        auto* app = QCoreApplication::instance();
        auto* made = new AppModel(store, AppServices::standard(), app);
        if (app) QObject::connect(app, &QCoreApplication::aboutToQuit, made, &AppModel::shutdown);
        return made;
    }();
    return *model;
}

void AppModel::shutdown() { shutdown_.request_stop(); }

std::shared_ptr<BackgroundJob> AppModel::newJob() const { return BackgroundJob::make(shutdown_.get_token()); }

QUrl AppModel::featureRequestURL() const { return Support::featureRequestURL(); }

// ---------------------------------------------------------------- fields

void AppModel::setErrorText(const QString& text) {
    if (text == errorText_) return;
    errorText_ = text;
    Q_EMIT errorTextChanged();
}

void AppModel::setNotice(const QString& text) { setNotice(text, {}); }

void AppModel::setNotice(const QString& text, const QStringList& files) {
    if (text == notice_ && files == noticeFiles_) return;
    notice_ = text;
    noticeFiles_ = text.isEmpty() ? QStringList() : files;
    Q_EMIT noticeChanged();
}

void AppModel::setAdding(int adding) {
    adding = std::max(0, adding);
    if (adding == adding_) return;
    adding_ = adding;
    Q_EMIT addingChanged();
}

void AppModel::setSaving(bool saving) {
    if (saving == saving_) return;
    saving_ = saving;
    Q_EMIT savingChanged();
}

void AppModel::setBatch(std::optional<BatchState> batch) {
    if (batch == batch_) return;
    batch_ = std::move(batch);
    Q_EMIT batchChanged();
}

QVariant AppModel::batchValue() const { return batch_ ? QVariant::fromValue(*batch_) : QVariant(); }

void AppModel::setPreview(std::optional<PreviewResult> preview) {
    const bool same = (!preview && !preview_) ||
                      (preview && preview_ && preview->picture == preview_->picture && preview->itemID == preview_->itemID &&
                       preview->patchSet == preview_->patchSet && preview->pending == preview_->pending);
    std::optional<PreviewResult> previous = std::exchange(preview_, std::move(preview));
    if (previous) releaseInBackground(std::move(previous));
    if (same) return;
    Q_EMIT previewChanged();
    refreshPreviewIsCurrent();
}

QVariant AppModel::previewValue() const { return preview_ ? QVariant::fromValue(*preview_) : QVariant(); }

void AppModel::setBefore(BitmapRef before, std::optional<QUuid> beforeFor) {
    beforeFor_ = beforeFor;
    if (before == before_) return;
    releaseInBackground(std::exchange(before_, std::move(before)));
    Q_EMIT beforeChanged();
}

void AppModel::setWorking(std::optional<double> working) {
    if (working == working_) return;
    working_ = working;
    Q_EMIT workingChanged();
}

QVariant AppModel::workingValue() const { return working_ ? QVariant(*working_) : QVariant(); }

void AppModel::setModelState(ModelState state) {
    if (state == modelState_) return;
    modelState_ = std::move(state);
    Q_EMIT modelStateChanged();
    refreshPreviewIsCurrent();
}

void AppModel::setSettings(const EnhanceSettings& settings) {
    const EnhanceSettings previous = settings_;
    settings_ = settings;
    if (previous != settings_) {
        Q_EMIT settingsChanged();
        refreshPreviewIsCurrent();
    }
    settings_.save(defaults_);
    if (previous.look() != settings_.look()) schedulePreview(sliderDelay);
}

void AppModel::setPreferAI(bool prefer) {
    defaults_.setBoolean(preferAIKey, prefer);
    if (prefer == preferAI_) return;
    preferAI_ = prefer;
    Q_EMIT preferAIChanged();
    refreshPreviewIsCurrent();
    schedulePreview(0);
}

// ---------------------------------------------------------------- the list

std::optional<PhotoItem> AppModel::selectedItem() const {
    if (!selection_) return std::nullopt;
    for (const auto& item : items())
        if (item.id == *selection_) return item;
    return std::nullopt;
}

QString AppModel::selectionText() const {
    return selection_ ? selection_->toString(QUuid::WithoutBraces) : QString();
}

void AppModel::setSelectionText(const QString& id) {
    const QUuid uuid = QUuid::fromString(id);
    setSelection(uuid.isNull() ? std::nullopt : std::optional<QUuid>(uuid));
}

void AppModel::setSelection(std::optional<QUuid> id) {
    if (id == selection_) return;
    selection_ = id;
    Q_EMIT selectionChanged();
    refreshPreviewIsCurrent();
    selectionDidChange();
}

void AppModel::selectionDidChange() {
    if (preview_ && (!selection_ || preview_->itemID != *selection_)) setPreview(std::nullopt);
    if (beforeFor_ != selection_) setBefore({}, std::nullopt);
    setErrorText({});
    // A picture that could not be opened is tried again each time it is
    // selected: its file may have been mended (or made smaller) meanwhile.
    if (selection_) {
        if (const auto row = list_->indexOf(*selection_); row && items()[size_t(*row)].unreadable) {
            list_->setUnreadable(*row, false);
            Q_EMIT itemsChanged();
        }
    }
    schedulePreview(0);
}

std::vector<std::string> AppModel::expand(const std::vector<std::string>& paths) {
    return FolderExpansion::expand(paths);
}

namespace {

std::vector<std::string> pathsOf(const QList<QUrl>& urls) {
    std::vector<std::string> paths;
    paths.reserve(size_t(urls.size()));
    for (const QUrl& url : urls)
        if (auto path = LocalFile::pathOf(url); !path.empty()) paths.push_back(std::move(path));
    return paths;
}

}  // namespace

void AppModel::add(const QList<QUrl>& urls) { addPaths(pathsOf(urls)); }

void AppModel::addAndSelect(const QList<QUrl>& urls) { addPaths(pathsOf(urls), true); }

struct AppModel::AddOutcome {
    std::vector<PhotoItem> items;
    QStringList failures;  // the file names, in the order given
    QStringList notReadable;  // the same, of files this user may not read
    std::string firstPicture;  // standardized: the first picture named, when asked to select it
};

void AppModel::addPaths(const std::vector<std::string>& paths, bool selectFirst) {
    if (paths.empty()) return;
    setAdding(adding_ + 1);

    std::set<std::string> known;
    for (const auto& item : items()) known.insert(standardized(item.path));

    auto job = newJob();
    runInBackground([this, paths, selectFirst, known = std::move(known), job, services = services_, channel = channel_] {
        std::vector<std::string> files;
        std::string firstListed;  // the first file named that is listed already
        for (auto& file : expand(paths)) {
            if (!known.count(standardized(file)))
                files.push_back(std::move(file));
            else if (files.empty() && firstListed.empty())
                firstListed = standardized(file);
        }

        // Opening, measuring and thumbnailing are independent per file: they
        // run on this thread and on free threads of the shared pool at once,
        // and the results keep the files' order.
        std::vector<std::optional<PhotoItem>> made(files.size());
        std::atomic<size_t> next{0};
        const auto work = [&] {
            for (size_t i = next++; i < files.size() && !job->cancelled(); i = next++) {
                // A file that fails (out of memory, say) is counted as not opened.
                (void)failureOf([&] {
                    const auto measured = services->measure(files[i]);
                    if (!measured || measured->size.width < ImageLoader::smallestSide ||
                        measured->size.height < ImageLoader::smallestSide)
                        return;
                    PhotoItem item;
                    item.id = QUuid::createUuid();
                    item.path = files[i];
                    item.name = PhotoItem::displayName(files[i]);
                    item.size = measured->size;
                    item.hasAlpha = measured->hasAlpha;
                    if (auto thumb = services->thumbnail(files[i], thumbnailSide)) {
                        item.thumb = BitmapRef(std::make_shared<const Bitmap>(std::move(*thumb)));
                    } else {
                        // The header reads but the picture does not (cut
                        // short, damaged, or more pixels than the engine
                        // works on): known now, not only once selected.
                        item.unreadable = true;
                        item.tooLarge = measured->size.width * measured->size.height > ImageLoader::largestPicture;
                    }
                    made[i] = std::move(item);
                });
            }
        };
        const size_t workers = std::min<size_t>(size_t(std::max(1, QThread::idealThreadCount())), files.size());
        runAlongside(workers > 0 ? workers - 1 : 0, work);
        if (job->cancelled()) return;  // the application model is going away

        auto outcome = std::make_shared<AddOutcome>();
        if (selectFirst) outcome->firstPicture = firstListed;
        for (size_t i = 0; i < made.size(); ++i) {
            if (made[i]) {
                if (selectFirst && outcome->firstPicture.empty()) outcome->firstPicture = standardized(made[i]->path);
                outcome->items.push_back(std::move(*made[i]));
            } else {
                const QString name =
                    QFile::decodeName(QByteArray::fromStdString(std::filesystem::path(files[i]).filename().string()));
                if (!services->mayRead(files[i]))
                    outcome->notReadable.push_back(name);
                else
                    outcome->failures.push_back(name);
            }
        }
        channel->post([this, outcome] { finishAdd(std::move(*outcome)); });
    });
}

void AppModel::finishAdd(AddOutcome outcome) {
    if (!outcome.items.empty()) {
        const QUuid first = outcome.items.front().id;
        list_->append(std::move(outcome.items));
        Q_EMIT itemsChanged();
        if (!selection_) setSelection(first);
    }
    if (!outcome.firstPicture.empty())
        for (const auto& item : items())
            if (standardized(item.path) == outcome.firstPicture) {
                setSelection(item.id);
                break;
            }
    QStringList said;
    if (!outcome.failures.isEmpty()) said << failureMessage(outcome.failures);
    if (!outcome.notReadable.isEmpty()) said << failureMessage(outcome.notReadable, true);
    if (!said.isEmpty()) setErrorText(said.join(QLatin1Char(' ')));
    setAdding(adding_ - 1);
}

int AppModel::openableCount() const {
    return int(std::count_if(items().begin(), items().end(), [](const PhotoItem& item) { return !item.unreadable; }));
}

void AppModel::remove(const QString& id) {
    const QUuid uuid = QUuid::fromString(id);
    if (!uuid.isNull()) remove(uuid);
}

void AppModel::remove(const QUuid& id) {
    if (batchRunning() || saving_) return;
    const auto row = list_->indexOf(id);
    if (!row) return;
    list_->removeAt(*row);  // the file itself is never touched
    Q_EMIT itemsChanged();
    if (selection_ != id) return;
    const auto& left = items();
    if (left.empty())
        setSelection(std::nullopt);
    else if (size_t(*row) < left.size())
        setSelection(left[size_t(*row)].id);
    else
        setSelection(left.back().id);
}

void AppModel::removeAll() {
    if (batchRunning()) return;
    std::vector<QUuid> ids;
    for (const auto& item : items()) ids.push_back(item.id);
    for (const auto& id : ids) remove(id);
    // What was said of the pictures that were listed goes with them.
    if (items().empty()) setNotice(QString());
}

// ---------------------------------------------------------------- samples

void AppModel::loadSamples() {
    // Drawing the pictures the first time takes a good part of a second: it
    // happens in the background, and `adding` shows it meanwhile.
    setAdding(adding_ + 1);
    runInBackground([this, services = services_, channel = channel_] {
        auto files = std::make_shared<std::vector<std::string>>(services->sampleFiles());
        channel->post([this, files] {
            std::set<std::string> known;
            for (const auto& item : items()) known.insert(standardized(item.path));
            std::vector<std::string> kept;
            for (const auto& file : *files)
                if (!known.count(standardized(file))) kept.push_back(file);
            addPaths(kept);
            setAdding(adding_ - 1);
        });
    });
}

}  // namespace velmora
