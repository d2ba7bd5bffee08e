#include "app/BackgroundWork.h"

#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace velmora {

QThreadPool& backgroundPool() {
    // Adds, a preview, a save, a batch and the AI model's download may all
    // run at once; some of them block for a long time.
    // Destroyed at exit, where it waits for the operations still running;
    // by then their owners have stopped them.
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(std::max(8, QThread::idealThreadCount() + 4));
        return true;
    }();
    (void)sized;
    return pool;
}

void runInBackground(std::function<void()> fn) { backgroundPool().start(std::move(fn)); }

void runAlongside(std::size_t helpers, const std::function<void()>& work) {
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;
    for (std::size_t i = 0; i < helpers; ++i) {
        std::lock_guard lock(mutex);
        const bool started = backgroundPool().tryStart([&] {
            work();
            std::lock_guard done(mutex);
            --running;
            finished.notify_all();
        });
        if (!started) break;
        ++running;
    }
    work();
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return running == 0; });
}

}  // namespace velmora
