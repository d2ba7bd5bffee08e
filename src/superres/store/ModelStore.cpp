/*
 * Finds the model store's folder and decides whether the two files in it match their pinned sizes
 * and SHA-256 hashes. isInstalled() goes through fileIsIntact(), which remembers its verdict for
 * each path as long as the file's identity stays the same, so repeated calls need not hash again.
 * readVerified() does not use those verdicts: it hashes the bytes it has read and returns those
 * same bytes. The remembered verdicts are shared by all stores in the process, under verdictMutex.
 */
#include "superres/store/ModelStore.h"

#include "superres/store/Digest.h"
#include "superres/store/ModelPackage.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace velmora {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::filesystem::path homeFolder() {
    const std::string home = environment("HOME");
    // A relative HOME is passed over in favour of the user database.
    if (!home.empty() && home.front() == '/') return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it names no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and leaves found null. pw_dir points
    // into buffer, so it is copied into the returned path before buffer goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// What identifies one version of a file on disk.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    std::int64_t modified;
    // The status change time also moves when a program sets the modification time back, so such an
    // edit is still noticed.
    std::int64_t changed;
    auto key() const { return std::tie(device, inode, size, modified, changed); }
    bool operator==(const FileIdentity& other) const { return key() == other.key(); }
};

std::int64_t nanoseconds(const timespec& t) {
    // One number for both fields: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool identify(const std::filesystem::path& path, FileIdentity& identity) {
    struct stat info {};
    // stat() follows links, so a link to a regular file is judged by its target.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    identity = {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim),
                nanoseconds(info.st_ctim)};
    return true;
}

// Remembered verdicts: path -> (identity when hashed, hash matched).
std::mutex verdictMutex;
std::map<std::string, std::pair<FileIdentity, bool>> verdicts;

bool fileIsIntact(const std::filesystem::path& path, const ModelPackage::ModelFile& pinned) {
    FileIdentity before{};
    // A wrong size settles the matter without reading the file.
    if (!identify(path, before) || before.size != pinned.bytes) return false;
    {
        std::lock_guard lock(verdictMutex);
        auto it = verdicts.find(path.string());
        // A remembered mismatch is reused as well, so a damaged file is not hashed again until it
        // changes.
        if (it != verdicts.end() && it->second.first == before) return it->second.second;
    }
    // Hashed without the mutex, so that a slow read does not hold up other threads. Two threads
    // may both hash the same file, and the later one overwrites the entry.
    const auto hash = Digest::fileSha256Hex(path);
    FileIdentity after{};
    // A file that changed while it was read gets no verdict.
    if (!hash || !identify(path, after) || !(after == before)) return false;
    const bool intact = *hash == pinned.sha256Hex;
    std::lock_guard lock(verdictMutex);
    verdicts[path.string()] = {before, intact};
    return intact;
}

}  // namespace

ModelStore::ModelStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

// Tries VELMORA_MODEL_DIR, then XDG_DATA_HOME, then the home folder. An empty path means that none
// was found; the checks below then report nothing installed.
std::filesystem::path ModelStore::standardFolder() {
    const std::string own = environment("VELMORA_MODEL_DIR");
    if (!own.empty()) {
        std::error_code error;
        // A relative value is resolved against the working directory now, so a later change of
        // directory does not move the store.
        auto absolute = std::filesystem::absolute(own, error);
        return error ? std::filesystem::path(own) : absolute;
    }
    const std::string data = environment("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG specification asks.
    if (!data.empty() && data.front() == '/') return std::filesystem::path(data) / "velmora" / "models";
    const auto home = homeFolder();
    if (home.empty()) return {};
    return home / ".local" / "share" / "velmora" / "models";
}

ModelStore ModelStore::standard() { return ModelStore(standardFolder()); }

std::filesystem::path ModelStore::modelFolder() const {
    return folder_ / ModelPackage::installFolderName;
}

std::filesystem::path ModelStore::paramPath() const {
    return modelFolder() / ModelPackage::paramFile.fileName;
}

std::filesystem::path ModelStore::binPath() const {
    return modelFolder() / ModelPackage::binFile.fileName;
}

namespace {

// The file's bytes when it is a regular file of the pinned size whose
// SHA-256 matches; nothing otherwise.
std::optional<std::string> readPinned(const std::filesystem::path& path, const ModelPackage::ModelFile& pinned) {
    // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO; the regular-file
    // test below then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // Asks the open descriptor rather than the path, so the answer is about the very file that is
    // read next.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || std::uint64_t(info.st_size) != std::uint64_t(pinned.bytes)) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte more than expected, so that a file that grew after fstat() shows: for 5093 pinned
    // bytes, 5094 read means a mismatch.
    std::string bytes(std::size_t(pinned.bytes) + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        // End of file and read errors both stop here; the length test below refuses what came up
        // short.
        if (n <= 0) break;
        filled += std::size_t(n);
    }
    ::close(fd);
    if (filled != std::size_t(pinned.bytes)) return std::nullopt;
    bytes.resize(filled);
    Digest digest(Digest::Algorithm::sha256);
    digest.update(bytes.data(), bytes.size());
    if (Digest::hex(digest.finish()) != pinned.sha256Hex) return std::nullopt;
    return bytes;
}

}  // namespace

bool ModelStore::isDamaged() const {
    if (folder_.empty()) return false;
    std::error_code error;
    // The folder is there but a file in it is absent or does not match; a store without the folder
    // is not damaged, just empty.
    return std::filesystem::exists(modelFolder(), error) && !isInstalled();
}

std::optional<ModelStore::VerifiedFiles> ModelStore::readVerified() const {
    if (folder_.empty()) return std::nullopt;
    try {
        auto param = readPinned(paramPath(), ModelPackage::paramFile);
        if (!param) return std::nullopt;
        auto bin = readPinned(binPath(), ModelPackage::binFile);
        if (!bin) return std::nullopt;
        return VerifiedFiles{std::move(*param), std::move(*bin)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool ModelStore::isInstalled() const {
    if (folder_.empty()) return false;
    try {
        // The small description file is tested first; when it fails, the larger weights are not
        // read.
        return fileIsIntact(paramPath(), ModelPackage::paramFile) &&
               fileIsIntact(binPath(), ModelPackage::binFile);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace velmora
