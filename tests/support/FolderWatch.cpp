/*
 * Waits for inotify events on names in a folder. The watch starts in the constructor, so events
 * between that and waitFor are queued and still seen.
 */
#include "support/FolderWatch.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>

namespace velmora::support {

FolderWatch::FolderWatch(const std::filesystem::path& folder, std::uint32_t events) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), events);
}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool FolderWatch::waitFor(std::string_view prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    alignas(inotify_event) std::array<char, 4096> buf{};
    while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        // Short polls let the loop notice its 60-second deadline.
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf.data() + at);
            if (event->len > 0 && std::string_view(event->name).starts_with(prefix)) return true;
            // One read can return several events, each a fixed header followed by len bytes of
            // padded name.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

}  // namespace velmora::support
