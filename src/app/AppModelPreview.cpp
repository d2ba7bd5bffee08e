// Settings, the engine preference and the debounced, cancellable preview.
#include <QTimer>

#include <chrono>
#include <cmath>
#include <utility>

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/BackgroundWork.h"
#include "app/MainThread.h"
#include "core/EngineSelector.h"
#include "core/EnhanceError.h"
#include "core/SizeMath.h"

namespace velmora {

namespace {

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

// ---------------------------------------------------------------- settings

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

EngineCapabilities AppModel::capabilities() const {
    return EngineCapabilities{modelState_, services_->nativeFactors(), preferAI_};
}

AppModel::Plan AppModel::plan(const PhotoItem& item) const {
    Plan result;
    result.plan = SizeMath::plan(item.size, settings_.factor, SizeLimits::standard());
    const EngineChoice choice = EngineSelector::choose(result.plan, capabilities());
    result.engine = choice.engine;
    result.note = choice.note;
    return result;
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
    };
}

// ---------------------------------------------------------------- fields

void AppModel::setPreview(std::optional<PreviewResult> preview) {
    const bool same = (!preview && !preview_) ||
                      (preview && preview_ && preview->picture == preview_->picture && preview->itemID == preview_->itemID);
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
};

void AppModel::schedulePreview(double delay) {
    if (previewTask_) {
        previewTask_->cancel();
        previewTask_.reset();
    }
    const auto item = selectedItem();
    if (!item || item->unreadable || previewIsCurrent()) {
        setWorking(std::nullopt);
        return;
    }
    if (batchRunning()) {
        previewToken_ = QUuid::createUuid();  // whatever is still under way is thrown away
        setWorking(std::nullopt);
        return;
    }

    PreviewInputs inputs{*item, settings_, capabilities(), beforeFor_ != item->id, modelState_.isReady(),
                         QUuid::createUuid(), newJob()};
    previewToken_ = inputs.token;
    // Two very large pictures are never held at once.
    if (preview_ && preview_->outputPixels() > largePreviewPixels) setPreview(std::nullopt);
    setWorking(0.0);
    previewTask_ = inputs.job;

    if (std::isfinite(delay) && delay > 0) {
        // The wait happens on the main thread's clock, not on a pool thread;
        // a request cancelled meanwhile never starts.
        const auto wait = std::chrono::milliseconds(std::llround(std::min(delay, 86'400.0) * 1000));
        QTimer::singleShot(wait, this, [this, inputs] {
            if (!inputs.job->cancelled()) startPreviewWork(inputs);
        });
    } else {
        startPreviewWork(inputs);
    }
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
        try {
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
        } catch (const EnhanceError& error) {
            const bool cancelled = error.kind() == EnhanceError::Kind::cancelled;
            // A picture that cannot be opened is marked in the list as well.
            const bool unopened =
                error.kind() == EnhanceError::Kind::unreadable || error.kind() == EnhanceError::Kind::tooLarge;
            const auto unreadable = unopened ? std::optional<QUuid>(inputs.item.id) : std::nullopt;
            channel->post([this, token, job, message = QString::fromStdString(error.message()), cancelled, unreadable] {
                previewFailed(token, job, message, cancelled, unreadable);
            });
        } catch (const std::exception& error) {
            channel->post([this, token, job, message = QString::fromUtf8(error.what())] {
                previewFailed(token, job, message, false);
            });
        }
    });
}

void AppModel::previewFailed(const QUuid& token, const std::shared_ptr<BackgroundJob>& job, const QString& message,
                             bool cancelled, std::optional<QUuid> unreadable) {
    if (unreadable) {
        if (const auto row = list_->indexOf(*unreadable)) {
            list_->setUnreadable(*row);
            Q_EMIT itemsChanged();
        }
    }
    if (!previewStepIsCurrent(token, job)) return;
    setWorking(std::nullopt);
    if (!cancelled) setErrorText(message);
}

}  // namespace velmora
