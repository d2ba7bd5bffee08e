// Waits for something to happen to an entry of a folder (inotify): for a
// test that must act while another process is at a known step, such as
// opening an input or creating its hidden temporary file.
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velmora::support {

class FolderWatch {
public:
    // Watches `folder` for `events` (IN_OPEN, IN_CREATE, …) from now on.
    FolderWatch(const std::filesystem::path& folder, std::uint32_t events);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // True once an entry whose name starts with `prefix` had one of the
    // events; false after 60 seconds without one.
    bool waitFor(std::string_view prefix);

private:
    int fd_ = -1;
};

}  // namespace velmora::support
