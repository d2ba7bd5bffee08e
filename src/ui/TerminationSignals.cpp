/*
 * Turns termination signals into ordinary event-loop work: a notifier watches a signalfd and calls
 * readSignal(), which asks for a quit the first time and ends the process the second.
 */
#include "ui/TerminationSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "output/TemporaryFiles.h"

namespace velmora {

namespace {

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    return set;
}

}  // namespace

void TerminationSignals::block() {
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    const sigset_t set = terminationSignals();
    fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
}

TerminationSignals::~TerminationSignals() {
    // The notifier must go before the descriptor it watches is closed.
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void TerminationSignals::readSignal() {
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so the read fails once nothing is pending and the loop ends.
    while (::read(fd_, &info, sizeof info) == ssize_t(sizeof info)) {
        if (!received_) {
            received_ = true;
            // SIGTERM is 15, for example, giving status 143.
            Q_EMIT quitRequested(int(info.ssi_signo));
            continue;
        }
        TemporaryFiles::removeAll();
        ::_exit(128 + int(info.ssi_signo));
    }
}

}  // namespace velmora
