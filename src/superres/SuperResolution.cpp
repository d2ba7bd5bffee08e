#include "superres/SuperResolution.h"

#include "superres/store/ModelDownload.h"
#include "superres/store/ModelStore.h"
#include "superres/store/ShippedModel.h"
#include "superres/network/SrNetwork.h"

#include <oneapi/dnnl/dnnl.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::SuperResolution {

namespace {

bool runtimeCanRun() {
#if defined(__x86_64__)
    // oneDNN's instruction sets are bit masks, each a superset of the ones below.
    const auto isa = static_cast<unsigned>(dnnl_get_effective_cpu_isa());
    const auto avx2 = static_cast<unsigned>(dnnl_cpu_isa_avx2);
    return (isa & avx2) == avx2;
#else
    return false;
#endif
}

// One caller's progress function. The download calls it under its own mutex
// only while the caller waits, so it never outlives the caller.
struct Listener {
    std::mutex mutex;
    bool active = true;
    const Progress* progress = nullptr;

    void call(double fraction) {
        std::lock_guard lock(mutex);
        if (!active || !progress || !*progress) return;
        try {
            (*progress)(fraction);
        } catch (...) {
            // A listener's own trouble does not stop the download.
        }
    }
    void leave() {
        std::lock_guard lock(mutex);
        active = false;
    }
};

// A download running in this process.
struct Run {
    double fraction = 0;
    std::optional<ModelState> result;
    std::vector<std::shared_ptr<Listener>> listeners;
};

// What this process knows about one store folder beyond its files.
struct Slot {
    std::shared_ptr<Run> running;
    std::optional<std::string> failure;
};

std::mutex stateMutex;
std::condition_variable_any finished;
std::map<std::string, Slot> slots;  // by store folder

ModelState waitFor(const std::shared_ptr<Run>& run, const std::shared_ptr<Listener>& listener,
                   std::unique_lock<std::mutex>& lock, std::stop_token stop) {
    finished.wait(lock, stop, [&] { return run->result.has_value(); });
    ModelState state = run->result ? *run->result : ModelState::downloading(run->fraction);
    std::erase(run->listeners, listener);
    lock.unlock();
    listener->leave();
    return state;
}

ModelState download(const Progress& progress, std::stop_token stop) {
    const ModelStore store = ModelStore::standard();
    if (store.isInstalled()) return ModelState::ready();

    auto listener = std::make_shared<Listener>();
    listener->progress = &progress;
    std::unique_lock lock(stateMutex);
    Slot& slot = slots[store.folder().string()];
    if (slot.running) {
        auto run = slot.running;
        run->listeners.push_back(listener);
        return waitFor(run, listener, lock, stop);
    }

    auto run = std::make_shared<Run>();
    run->listeners.push_back(listener);
    slot.running = run;
    slot.failure.reset();
    lock.unlock();

    auto report = [&run](double fraction) {
        std::vector<std::shared_ptr<Listener>> listeners;
        {
            std::lock_guard guard(stateMutex);
            run->fraction = fraction;
            listeners = run->listeners;
        }
        for (const auto& each : listeners) each->call(fraction);
    };
    ModelDownload::Result result{ModelDownload::Outcome::failed, "the download did not finish"};
    try {
        result = ModelDownload::install(store, {}, report, stop);
    } catch (...) {
        // install() reports its failures itself; this keeps the run from hanging.
    }

    ModelState state;
    switch (result.outcome) {
    case ModelDownload::Outcome::installed: state = ModelState::ready(); break;
    case ModelDownload::Outcome::cancelled: state = ModelState::downloadNeeded(); break;
    case ModelDownload::Outcome::failed: state = ModelState::failed(result.message); break;
    }
    lock.lock();
    Slot& same = slots[store.folder().string()];
    if (result.outcome == ModelDownload::Outcome::failed) same.failure = result.message;
    same.running.reset();
    run->result = state;
    std::erase(run->listeners, listener);
    lock.unlock();
    finished.notify_all();
    listener->leave();
    return state;
}

}  // namespace

std::vector<std::int64_t> nativeFactors() {
    static const bool canRun = runtimeCanRun();
    if (canRun) return {4};
    return {};
}

std::string networkPrecision() {
    const ModelStore store = ModelStore::standard();
    if (nativeFactors().empty() || !store.isInstalled()) return {};
    try {
        return SrNetwork::choosePrecision(ncnn::NcnnModel::load(store.paramPath(), store.binPath())).reason;
    } catch (const std::exception&) {
        return {};
    }
}

ModelState modelState() {
    try {
        if (nativeFactors().empty()) return ModelState::unsupported();
        const ModelStore store = ModelStore::standard();
        std::optional<std::string> failure;
        {
            std::lock_guard lock(stateMutex);
            auto it = slots.find(store.folder().string());
            if (it != slots.end()) {
                if (it->second.running) return ModelState::downloading(it->second.running->fraction);
                failure = it->second.failure;
            }
        }
        if (store.isInstalled()) return ModelState::ready();
        if (failure) return ModelState::failed(*failure);
        return ModelState::downloadNeeded();
    } catch (const std::exception&) {
        return ModelState::downloadNeeded();
    }
}

bool modelShipped() {
    const char* source = std::getenv("VELMORA_MODEL_SOURCE");
    if (source && *source) return false;
    const auto shipped = ShippedModel::forThisProgram();
    return shipped.kind == ShippedModel::Source::Kind::folder && !shipped.path.empty() &&
           ShippedModel::missingFile(shipped.path).empty();
}

ModelState downloadModel(const Progress& progress, std::stop_token stop) {
    try {
        if (nativeFactors().empty()) return ModelState::unsupported();
        return download(progress, stop);
    } catch (const std::bad_alloc&) {
        return ModelState::failed("there was not enough memory for the download");
    } catch (const std::exception& error) {
        return ModelState::failed(std::string("the download failed (") + error.what() + ")");
    }
}

}  // namespace velmora::SuperResolution
