// Handing work from background threads back to the thread of a QObject (the
// application model, on the main thread), such that nothing runs once that
// object is gone.
//
// A background task keeps the channel by shared_ptr; the owner closes it in
// its destructor. post() queues the function as an event of the receiver, so
// it runs only while the receiver lives (Qt drops a destroyed object's
// pending events); close() makes later posts do nothing. Posts from one
// thread run in the order they were made.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <mutex>
#include <utility>

namespace velmora {

class MainThreadChannel {
public:
    explicit MainThreadChannel(QObject* receiver) : receiver_(receiver) {}

    static std::shared_ptr<MainThreadChannel> to(QObject* receiver) {
        return std::make_shared<MainThreadChannel>(receiver);
    }

    // Any thread: runs fn on the receiver's thread, unless the channel is
    // closed or the receiver is destroyed before the event is delivered.
    template <typename Fn>
    void post(Fn&& fn) {
        std::lock_guard lock(mutex_);
        if (receiver_) QMetaObject::invokeMethod(receiver_, std::forward<Fn>(fn), Qt::QueuedConnection);
    }

    // The receiver's thread, before the receiver goes away.
    void close() {
        std::lock_guard lock(mutex_);
        receiver_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* receiver_;
};

}  // namespace velmora
