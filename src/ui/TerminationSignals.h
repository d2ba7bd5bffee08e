// SIGTERM, SIGHUP and Ctrl-C (SIGINT) for the desktop application, as a
// logout or `kill` sends them. The signals are blocked in every thread and
// read from a signalfd on the main thread's event loop: the first one quits
// the application the normal way (the application model cancels its work, and each
// cancelled save removes its temporary file); a second one removes every
// temporary file of this process at once and ends it.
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
    // The first signal: the application should quit.
    void quitRequested();

private:
    void readSignal();

    int fd_ = -1;
    bool received_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace velmora
