// Small file-system steps of the model store, on POSIX calls, with failures
// turned into StoreFailure ("the model could not be saved (…)").
//
// Ownership: File owns its descriptor and closes it when destroyed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace velmora::FileOps {

class File {
public:
    File() = default;
    File(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    void write(const void* data, std::size_t size);
    void sync();
    void close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// Creates a new file (never an existing one, never through a link), mode 0644.
File createNew(const std::filesystem::path& path);

// Creates the folder and its parents when missing.
void makeFolders(const std::filesystem::path& folder);

// Creates a fresh folder "<parent>/<prefix>XXXXXX" with a random suffix.
std::filesystem::path makeTempFolder(const std::filesystem::path& parent, const std::string& prefix);

// Flushes a folder's entries to disk (after a rename or a new file in it).
void syncFolder(const std::filesystem::path& folder);

// Puts `from` (a folder) in place of `to` at once: when `to` exists, the two
// are exchanged and the previous `to` is left at `from`; returns whether it was.
// Where the file system cannot exchange, the old `to` is first moved to
// `from` + ".old", a short moment in which neither exists.
bool replaceFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file or a folder tree; never throws.
void removeAll(const std::filesystem::path& path) noexcept;

// "the model could not be saved (reason)" for errno.
[[noreturn]] void failSaving(int error);

}  // namespace velmora::FileOps
