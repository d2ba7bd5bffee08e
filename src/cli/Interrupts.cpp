/*
 * Hands the termination signals to a thread that waits for them with sigwait; the destructor wakes
 * that thread with a SIGTERM of its own and joins it.
 */
#include "cli/Interrupts.h"

#include <pthread.h>
#include <unistd.h>

#include "output/TemporaryFiles.h"

namespace velmora::cli {

Interrupts::Interrupts(std::stop_source stop) : stop_(std::move(stop)) {
    std::signal(SIGPIPE, SIG_IGN);
    sigemptyset(&set_);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, sig);
    // Has to precede the thread's start: a new thread inherits this mask, and sigwait needs its
    // signals blocked.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this] { watch(); });
}

Interrupts::~Interrupts() {
    // Set before the signal is sent, or watch would take it for a real one.
    quitting_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

void Interrupts::watch() {
    for (;;) {
        int sig = 0;
        if (sigwait(&set_, &sig) != 0) continue;
        if (quitting_) return;
        int expected = 0;
        if (first_.compare_exchange_strong(expected, sig)) {
            stop_.request_stop();
            continue;
        }
        // A second signal: no waiting for the work to notice.
        TemporaryFiles::removeAll();
        ::_exit(128 + sig);
    }
}

}  // namespace velmora::cli
