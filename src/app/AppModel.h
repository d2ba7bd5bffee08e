// The application model: the one observable object every view reads. It
// holds the photo list and the selection, the user's settings and engine
// preference, the current preview and "before" picture, the state of saving,
// of batch runs and of the on-device model, and the two message-bar texts.
//
// Threads: the application model lives on the main thread. Every property changes there
// and nowhere else; its operations are called there and return at once.
// Heavy work (adding, previews, saves, batches, the AI model's download) runs on
// the background pool (app/BackgroundWork.h) with copies of its inputs and
// comes back through short main-thread steps. A preview's result is published
// only while the token it started with is still the current one.
//
// Cancellation: each background operation carries a stop source that is
// handed to the engine and the download; a stopped batch stops inside the
// render. Destroying the application model stops every operation and does not wait for
// them: they hold what they need themselves, and their main-thread steps are
// dropped once the model is gone.
//
// Errors: no operation throws. Failures of background work become
// `errorText`, confirmations become `notice`; cancellation shows nothing.
//
// Pictures: previews, the "before" picture and thumbnails stay engine
// Bitmaps (this layer has no QtGui), shared through BitmapRef; the
// user-interface layer turns them into textures.
#pragma once

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/BatchState.h"
#include "app/BitmapRef.h"
#include "app/ModelStateValue.h"
#include "app/PhotoItem.h"
#include "app/PhotoListModel.h"
#include "app/PreviewResult.h"
#include "app/SaveDestination.h"
#include "app/SettingsValue.h"
#include "core/EngineCapabilities.h"
#include "core/EngineKind.h"
#include "core/EnhanceSettings.h"
#include "core/ModelState.h"
#include "core/OutputPlan.h"
#include "core/UserDefaults.h"
#include "engine/RenderPlan.h"
#include "engine/RenderSession.h"

namespace velmora {

struct AppServices;
class BackgroundJob;
class RenderSession;
class MainThreadChannel;
struct SourceImage;

class AppModel : public QObject {
    Q_OBJECT

    // The thirteen observable fields.
    Q_PROPERTY(velmora::PhotoListModel* items READ itemList NOTIFY itemsChanged)
    Q_PROPERTY(QString selection READ selectionText WRITE setSelectionText NOTIFY selectionChanged)
    // The listed pictures a batch run takes: all but those found unopenable.
    Q_PROPERTY(int openableCount READ openableCount NOTIFY itemsChanged)
    Q_PROPERTY(velmora::SettingsValue settings READ settingsValue WRITE setSettingsValue NOTIFY settingsChanged)
    Q_PROPERTY(bool preferAI READ preferAI WRITE setPreferAI NOTIFY preferAIChanged)
    Q_PROPERTY(velmora::ModelStateValue modelState READ modelStateValue NOTIFY modelStateChanged)
    Q_PROPERTY(QVariant preview READ previewValue NOTIFY previewChanged)
    Q_PROPERTY(velmora::BitmapRef before READ before NOTIFY beforeChanged)
    Q_PROPERTY(QVariant working READ workingValue NOTIFY workingChanged)
    Q_PROPERTY(QString errorText READ errorText WRITE setErrorText NOTIFY errorTextChanged)
    Q_PROPERTY(QString notice READ notice WRITE setNotice NOTIFY noticeChanged)
    Q_PROPERTY(QStringList noticeFiles READ noticeFiles NOTIFY noticeChanged)
    Q_PROPERTY(QVariant batch READ batchValue NOTIFY batchChanged)
    Q_PROPERTY(int adding READ adding NOTIFY addingChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

    // Derived values the views read.
    Q_PROPERTY(bool previewIsCurrent READ previewIsCurrent NOTIFY previewIsCurrentChanged)
    Q_PROPERTY(bool batchRunning READ batchRunning NOTIFY batchChanged)
    Q_PROPERTY(QUrl featureRequestURL READ featureRequestURL CONSTANT)

public:
    // What saving an item with the present settings would make.
    using Plan = RenderPlan;

    static constexpr double sliderDelay = 0.45;                      // seconds
    static constexpr std::int64_t largePreviewPixels = 24'000'000;  // released before a new render
    static constexpr int thumbnailSide = 160;
    static constexpr int downloadPolls = 3600;  // one a second: about an hour
    static constexpr const char* preferAIKey = "preferAI";

    // The application model over a user-defaults store (which must outlive
    // it), calling the real engine, output and AI model service, or the services given.
    explicit AppModel(UserDefaults& defaults, QObject* parent = nullptr);
    AppModel(UserDefaults& defaults, AppServices services, QObject* parent = nullptr);
    ~AppModel() override;

    // The application's one model over the standard store (QSettings), made
    // on first use (a QCoreApplication must exist) and kept until the
    // application object goes away.
    static AppModel& shared();

    // Stops every background operation now (also done by the destructor).
    void shutdown();

    // ---- the photo list
    const std::vector<PhotoItem>& items() const { return list_->items(); }
    PhotoListModel* itemList() const { return list_; }
    const std::optional<QUuid>& selection() const { return selection_; }
    void setSelection(std::optional<QUuid> id);
    QString selectionText() const;
    void setSelectionText(const QString& id);  // empty for none
    std::optional<PhotoItem> selectedItem() const;
    int adding() const { return adding_; }
    int openableCount() const;

    // Adds files and folders (file URLs) in place; the work runs in the
    // background. URLs that name no local file (a web address) are passed
    // over: they are no file of this computer, and nothing is said of them.
    Q_INVOKABLE void add(const QList<QUrl>& urls);
    // The same, then selects the first picture named (added now or listed
    // before): files opened from another launch are shown at once.
    void addAndSelect(const QList<QUrl>& urls);
    void addPaths(const std::vector<std::string>& paths, bool selectFirst = false);
    // Each folder replaced, at its place, by the pictures inside it.
    static std::vector<std::string> expand(const std::vector<std::string>& paths);
    void remove(const QUuid& id);
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void removeAll();

    // ---- settings and preferences
    const EnhanceSettings& settings() const { return settings_; }
    void setSettings(const EnhanceSettings& settings);
    SettingsValue settingsValue() const { return {settings_}; }
    void setSettingsValue(const SettingsValue& value) { setSettings(value.value); }
    bool preferAI() const { return preferAI_; }
    void setPreferAI(bool prefer);

    // ---- previews
    const std::optional<PreviewResult>& preview() const { return preview_; }
    QVariant previewValue() const;
    BitmapRef before() const { return before_; }
    // The picture whose "before" is held, if any.
    const std::optional<QUuid>& beforeFor() const { return beforeFor_; }
    std::optional<double> working() const { return working_; }
    QVariant workingValue() const;
    Q_INVOKABLE void schedulePreview(double delay);
    bool previewIsCurrent() const;
    // The part of the output the comparison view shows, in output pixels
    // (empty: all of it, as at fit). On the model path the preview refines
    // that part first; a change while it runs re-orders what remains.
    Q_INVOKABLE void setVisibleRegion(const QRectF& outputRect);
    // The same as fractions of the picture's width and height (what the
    // view knows), kept across changes of the output size.
    Q_INVOKABLE void setVisibleFraction(const QRectF& fraction);
    // The render session of the present preview on the model path (tests,
    // tools); nothing on the other paths.
    const std::shared_ptr<RenderSession>& previewSession() const { return session_; }
    Plan plan(const PhotoItem& item) const;
    // The plan as a map for the views: "input", "output" (QSize),
    // "requested", "effectiveScale", "limited", "engine", "note"; empty when
    // no item has that id.
    Q_INVOKABLE QVariantMap planFor(const QString& id) const;
    // The capabilities handed to the engine, from the present state.
    EngineCapabilities capabilities() const;

    // ---- messages
    QString errorText() const { return errorText_; }
    void setErrorText(const QString& text);  // empty for none
    QString notice() const { return notice_; }
    void setNotice(const QString& text);  // empty for none
    // A notice about saved files, which the window offers to show.
    void setNotice(const QString& text, const QStringList& files);
    // The saved files the notice is about (full paths); empty for none.
    QStringList noticeFiles() const { return noticeFiles_; }

    // ---- saving one picture
    bool saving() const { return saving_; }
    void saveSelected(const SaveDestination& destination);
    Q_INVOKABLE void saveSelectedToFolder(const QUrl& folder);
    Q_INVOKABLE void saveSelectedToPhotos();
    // Writes a finished picture for an item; the final path for a folder,
    // nothing for the picture library. Background threads; throws
    // (EnhanceError::cancelled when `stop` is requested while encoding).
    static std::optional<std::string> deliver(const Bitmap& image, const PhotoItem& item, const SourceImage& source,
                                              const EnhanceSettings& settings, const SaveDestination& destination,
                                              const AppServices& services, std::stop_token stop = {});

    // ---- batch runs
    const std::optional<BatchState>& batch() const { return batch_; }
    QVariant batchValue() const;
    bool batchRunning() const { return batch_ && batch_->running; }
    void startBatch(const SaveDestination& destination);
    Q_INVOKABLE void startBatchToFolder(const QUrl& folder);
    Q_INVOKABLE void startBatchToPhotos();
    Q_INVOKABLE void dismissBatch();
    // The stop action of the batch panel.
    Q_INVOKABLE void stopBatch();
    // The picture already made for a save (a current preview, or the
    // refining session's finished picture), or null to render it.
    using FinishedPicture = std::function<std::shared_ptr<const Bitmap>()>;
    // Loads, renders (unless `finished` gives the picture) and delivers one
    // picture: the one routine of a save and of each picture of a batch.
    // Background threads; throws (EnhanceError::cancelled once `stop` is
    // requested: a picture stopped after rendering is not saved).
    static std::optional<std::string> processOne(const PhotoItem& item, const EnhanceSettings& settings,
                                                 const EngineCapabilities& caps, const SaveDestination& destination,
                                                 const std::function<void(double)>& progress, std::stop_token stop,
                                                 const AppServices& services, const FinishedPicture& finished = {});

    // ---- the on-device model
    const ModelState& modelState() const { return modelState_; }
    ModelStateValue modelStateValue() const { return {modelState_}; }
    Q_INVOKABLE void downloadModelIfNeeded();

    // ---- samples and support
    // Adds the three sample pictures (made in the temporary folder "Samples"
    // on first use) that are not in the list yet; returns at once.
    Q_INVOKABLE void loadSamples();
    QUrl featureRequestURL() const;

Q_SIGNALS:
    void itemsChanged();
    void selectionChanged();
    void settingsChanged();
    void preferAIChanged();
    void modelStateChanged();
    void previewChanged();
    void beforeChanged();
    void workingChanged();
    void errorTextChanged();
    void noticeChanged();
    void batchChanged();
    void addingChanged();
    void savingChanged();
    void previewIsCurrentChanged();

private:
    struct AddOutcome;
    struct PreviewInputs;

    // Field changes, each announced when the value differs.
    void setPreview(std::optional<PreviewResult> preview);
    void setBefore(BitmapRef before, std::optional<QUuid> beforeFor);
    void setWorking(std::optional<double> working);
    void setBatch(std::optional<BatchState> batch);
    void setAdding(int adding);
    void setSaving(bool saving);
    void setModelState(ModelState state);
    // Announces previewIsCurrent when it flipped since the last call.
    void refreshPreviewIsCurrent();

    void selectionDidChange();
    void finishAdd(AddOutcome outcome);
    void startPreviewWork(const PreviewInputs& inputs);
    // Lets the present session go unless it is `kept` (the one a starting
    // request goes on with).
    void releaseSessionUnless(const std::shared_ptr<RenderSession>& kept);
    // The AI model's path of a preview, on the background thread.
    // Runs on a pool thread: touches the application model only in the steps
    // it posts to the channel (the model may be gone meanwhile; they are
    // dropped then), never through a call of its own.
    static void refineInBackground(AppModel* model, const PreviewInputs& inputs, std::shared_ptr<RenderSession> session,
                                   std::shared_ptr<const PropertyDictionary> properties,
                                   const std::shared_ptr<MainThreadChannel>& channel);
    void sessionUpdate(const PreviewInputs& inputs, const std::shared_ptr<RenderSession>& session,
                       const RenderSession::Update& update, const std::shared_ptr<const PropertyDictionary>& properties);
    void previewFailed(const QUuid& token, const std::shared_ptr<BackgroundJob>& job, const QString& message,
                       bool cancelled, std::optional<QUuid> unreadable = std::nullopt, bool tooLarge = false);
    bool previewStepIsCurrent(const QUuid& token, const std::shared_ptr<BackgroundJob>& job) const;
    void startRun(const SaveDestination& destination);
    void batchBegin(const QUuid& id);
    void batchProgress(const QUuid& id, double fraction);
    void batchFinished(const QUuid& id, bool ok, const QString& message, const QString& placed);
    void batchEnded();
    void downloadReturned(const ModelState& state);
    void pollDownload(int pollsLeft);
    std::shared_ptr<BackgroundJob> newJob() const;

    UserDefaults& defaults_;
    const std::shared_ptr<const AppServices> services_;
    const std::shared_ptr<MainThreadChannel> channel_;
    std::stop_source shutdown_;

    PhotoListModel* list_;
    std::optional<QUuid> selection_;
    EnhanceSettings settings_;
    bool preferAI_ = true;
    ModelState modelState_ = ModelState::unsupported();
    std::optional<PreviewResult> preview_;
    BitmapRef before_;
    std::optional<double> working_;
    QString errorText_;
    QString notice_;
    QStringList noticeFiles_;
    std::optional<BatchState> batch_;
    int adding_ = 0;
    bool saving_ = false;

    std::shared_ptr<BackgroundJob> previewTask_;
    QUuid previewToken_;
    std::shared_ptr<RenderSession> session_;
    std::optional<QUuid> sessionItem_;
    std::shared_ptr<const PropertyDictionary> sessionProperties_;  // the session's picture's
    QRectF visibleRegion_;
    QRectF visibleFraction_;
    std::shared_ptr<BackgroundJob> batchTask_;
    std::optional<QUuid> beforeFor_;
    bool modelTaskRunning_ = false;
    std::shared_ptr<BackgroundJob> modelTask_;
    bool lastPreviewIsCurrent_ = false;
};

}  // namespace velmora
