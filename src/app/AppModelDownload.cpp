// The on-device model: starting its download and following it to the end.
#include <QTimer>

#include <chrono>

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/BackgroundWork.h"
#include "app/MainThread.h"

namespace velmora {

void AppModel::downloadModelIfNeeded() {
    if (modelState_.isReady() || std::holds_alternative<ModelState::Unsupported>(modelState_.value)) return;
    if (modelTaskRunning_) return;
    modelTaskRunning_ = true;
    if (!modelState_.isDownloading()) setModelState(ModelState::downloading(0));

    auto job = newJob();
    modelTask_ = job;
    // The download call blocks until it ends: it waits on a pool thread, and
    // everything it reports comes back as main-thread steps.
    runInBackground([this, job, services = services_, channel = channel_] {
        const std::function<void(double)> progress = [this, channel](double fraction) {
            channel->post([this, fraction] {
                if (modelState_.isDownloading()) setModelState(ModelState::downloading(fraction));
            });
        };
        const ModelState end = services->downloadModel(progress, job->token());
        channel->post([this, end] { downloadReturned(end); });
    });
}

void AppModel::downloadReturned(const ModelState& state) {
    modelTask_.reset();
    if (state.isDownloading()) {
        // Someone else's download goes on: follow it by asking once a second.
        setModelState(state);
        pollDownload(downloadPolls);
        return;
    }
    modelTaskRunning_ = false;
    setModelState(state);
    if (modelState_.isReady()) schedulePreview(0);
}

void AppModel::pollDownload(int pollsLeft) {
    QTimer::singleShot(std::chrono::seconds(1), this, [this, pollsLeft] {
        const ModelState now = services_->modelState();
        if (now.isDownloading()) {
            setModelState(now);
            if (pollsLeft <= 1) {
                modelTaskRunning_ = false;  // a later call starts following again
                return;
            }
            pollDownload(pollsLeft - 1);
            return;
        }
        modelTaskRunning_ = false;
        setModelState(now);
        if (modelState_.isReady()) schedulePreview(0);
    });
}

}  // namespace velmora
