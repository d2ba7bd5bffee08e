// File-system faults for tests: a file-size limit that makes writes fail half
// way as on a full disk, a folder that cannot be written (also when the tests
// run as root, where permission bits stop nothing), and a listing of a folder
// with a fingerprint of each file to show that nothing in it changed.
//
// Header-only; used by the output, application-model and command-line tests.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace velmora::faults {

namespace fs = std::filesystem;

inline constexpr uid_t nobodyId = 65534;

inline bool runningAsRoot() { return ::geteuid() == 0; }

// Name → size and FNV-1a hash of each entry (folders marked as such); empty
// when the folder does not exist. Compared before and after a failure.
inline std::map<std::string, std::string> listing(const fs::path& folder) {
    std::map<std::string, std::string> result;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory(ec)) {
            result[name] = "folder";
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::uint64_t hash = 1469598103934665603ull;
        for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
        result[name] = std::to_string(bytes.size()) + " bytes #" + std::to_string(hash);
    }
    return result;
}

inline bool hasHiddenEntries(const fs::path& folder) {
    const auto names = listing(folder);
    return std::any_of(names.begin(), names.end(), [](const auto& entry) { return entry.first.starts_with("."); });
}

// Lowers the process's file-size limit (RLIMIT_FSIZE, soft limit only) for
// the life of the object. SIGXFSZ is ignored meanwhile, so that a write past
// the limit fails with EFBIG, as on a full disk, instead of ending the
// process. The limit holds for every thread of the process: keep the window
// short and write nothing else in it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &previousAction_);
        rlimit lowered = previous_;
        lowered.rlim_cur = std::min<rlim_t>(rlim_t(bytes), previous_.rlim_max);
        active_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::sigaction(SIGXFSZ, &previousAction_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return active_; }

private:
    rlimit previous_{};
    struct sigaction previousAction_ {};
    bool active_ = false;
};

// For a forked child before exec: the same limit, inherited by the program
// (an ignored signal stays ignored across exec). Async-signal-safe.
inline void limitFileSizeInChild(std::uint64_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered{};
    ::getrlimit(RLIMIT_FSIZE, &lowered);
    lowered.rlim_cur = rlim_t(bytes);
    ::setrlimit(RLIMIT_FSIZE, &lowered);
}

// For a forked child before exec: as root, become nobody, so that permission
// bits hold for the program; other users stay who they are. Async-signal-safe.
inline bool becomeUnprivilegedInChild() {
    if (!runningAsRoot()) return true;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(nobodyId, nobodyId, nobodyId) == 0 &&
           ::setresuid(nobodyId, nobodyId, nobodyId) == 0;
}

// Whether a new file can be made in the folder by the calling thread.
inline bool canCreateIn(const fs::path& folder) {
    const fs::path probe = folder / ".probe-write";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// Makes a folder read-only (0555) for the life of the object. Root writes
// through permission bits, so as root the calling thread also takes nobody's
// file-system identity (setfsuid: the kernel then drops the capabilities that
// override permissions) until the object goes. Threads started meanwhile
// inherit that identity and keep it, so nothing in the window may start one
// (libvips starts workers when it encodes: only failing writes belong
// there). The folder's ancestors must let others pass (0755 or so). Check
// refuses() before relying on it.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
        ::chmod(folder_.c_str(), 0555);
        if (runningAsRoot()) {
            ::setfsgid(nobodyId);
            ::setfsuid(nobodyId);
            switched_ = true;
        }
    }
    ~ReadOnlyFolder() {
        if (switched_) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
        ::chmod(folder_.c_str(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // True when the calling thread really cannot make a file in the folder.
    bool refuses() const { return !canCreateIn(folder_); }

private:
    fs::path folder_;
    bool switched_ = false;
};

}  // namespace velmora::faults
