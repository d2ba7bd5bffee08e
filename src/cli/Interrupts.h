// Termination signals for velmora-cli: Ctrl-C (SIGINT), SIGTERM and SIGHUP.
// The first one requests a stop on the given stop source: the running render
// or save ends at its next check (within about a second), its temporary file
// is removed and the program exits. A second one ends the program at once,
// after removing every temporary file of this process
// (TemporaryFiles::removeAll), so that no partial file stays under any name.
// SIGPIPE is ignored: a reader that goes away shows as failed writes.
//
// Conventions: construct one, in main, before any other thread starts (the
// signals are blocked in every thread and taken by one watcher thread of its
// own); it lives until the program ends. Nothing runs in a signal handler.
#pragma once

#include <atomic>
#include <csignal>
#include <stop_token>
#include <thread>

namespace velmora::cli {

class Interrupts {
public:
    explicit Interrupts(std::stop_source stop);
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // The first signal received, or 0.
    int signal() const { return first_.load(); }
    // The exit status for a run that a signal stopped: 128 + its number.
    int exitStatus() const { return 128 + first_.load(); }

private:
    void watch();

    std::stop_source stop_;
    sigset_t set_{};
    std::atomic<int> first_{0};
    std::atomic<bool> quitting_{false};
    std::thread thread_;
};

}  // namespace velmora::cli
