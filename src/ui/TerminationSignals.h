// SIGTERM, SIGHUP and Ctrl-C (SIGINT) for the desktop application, as a
// logout or `kill` sends them. The signals are blocked in every thread and
// read from a signalfd on the main thread's event loop: the first one ends
// the application's event loop with 128 + the signal's number, without the
// question the quit guard asks before a person's own Quit (a logout does not
// wait for an answer): the application model then cancels its work, each
// cancelled save removes its temporary file, and the process exits with that
// status. A second one removes every temporary file of this process at once
// and ends it.
//
// Conventions: call block() first thing in main, before any thread starts;
// make one object after the application object, on the main thread.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace velmora {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Blocks the signals for the calling thread and all threads it starts.
    static void block();

    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    // The first signal: the application ends with 128 + `signal` as its
    // status, saving or not.
    void quitRequested(int signal);

private:
    void readSignal();

    int fd_ = -1;
    bool received_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace velmora
