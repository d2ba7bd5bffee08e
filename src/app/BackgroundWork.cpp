#include "app/BackgroundWork.h"

#include <QThread>

#include <algorithm>

namespace velmora {

QThreadPool& backgroundPool() {
    // Adds, a preview, a save, a batch and the model download may all run at
    // once; some of them block for a long time.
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

}  // namespace velmora
