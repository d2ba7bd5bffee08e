// The application model's background work: one thread pool for every
// operation (adding, previews, saves, batches, the AI model's download), and
// the stop source each operation carries.
//
// Threads: the pool is shared by the whole process and is created on first
// use; it has room for every kind of operation at once, so that a long
// download or batch never holds up a preview. Waiting happens only when the
// pool itself is destroyed at exit, after every operation has been told to
// stop.
#pragma once

#include <QThreadPool>

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>

namespace velmora {

QThreadPool& backgroundPool();

// One background operation's cancellation. Its stop source is also stopped
// when the owner's shutdown source is (the application model going away), so
// that every running render or download ends at its next check.
class BackgroundJob {
public:
    explicit BackgroundJob(std::stop_token shutdown)
        : link_(std::move(shutdown), [source = stop_]() mutable { source.request_stop(); }) {}

    static std::shared_ptr<BackgroundJob> make(std::stop_token shutdown) {
        return std::make_shared<BackgroundJob>(std::move(shutdown));
    }

    void cancel() { stop_.request_stop(); }
    bool cancelled() const { return stop_.stop_requested(); }
    std::stop_token token() const { return stop_.get_token(); }

private:
    std::stop_source stop_;
    std::stop_callback<std::function<void()>> link_;
};

// Runs fn on the background pool.
void runInBackground(std::function<void()> fn);

// Runs `work` on the calling thread and, at the same time, on up to `helpers`
// threads of the background pool that are free at the moment (none may be);
// returns when every run has returned. `work` takes its pieces from shared
// state and must not throw. Meant for a pool task that splits its own work.
void runAlongside(std::size_t helpers, const std::function<void()>& work);

// Lets go of a value on the background pool: freeing a large picture takes
// the kernel tens of milliseconds that the main thread does not have.
template <typename T>
void releaseInBackground(T&& value) {
    runInBackground([held = std::make_shared<std::decay_t<T>>(std::forward<T>(value))]() mutable { held.reset(); });
}

}  // namespace velmora
