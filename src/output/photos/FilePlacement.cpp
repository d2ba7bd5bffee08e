#include "output/photos/FilePlacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace velmora::FilePlacement {

namespace {

[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }

std::string randomHex() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t value = generator();
    std::string text(16, '0');
    for (auto& c : text) {
        c = digits[value & 15];
        value >>= 4;
    }
    return text;
}

// A name clash has to end at some point; this many taken names in one folder
// means something else is going on.
constexpr int maxCandidates = 100000;

}  // namespace

std::string hiddenName(std::string_view suffix) { return ".vlm-" + randomHex() + std::string(suffix); }

TempFile createHidden(const std::filesystem::path& folder, std::string_view suffix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto path = folder / hiddenName(suffix);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) return {fd, std::move(path)};
        if (errno != EEXIST) throwErrno(errno);
    }
    throwErrno(EEXIST);
}

std::string candidateName(const std::string& wanted, int n) {
    if (n <= 1) return wanted;
    std::filesystem::path name(wanted);
    std::string stem = name.stem().string();
    std::string extension = name.extension().string();  // with its dot, or empty
    return stem + " " + std::to_string(n) + extension;
}

bool moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int error = errno;
    if (error == EEXIST) return false;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) throwErrno(error);
    // File systems without an atomic no-replace rename: a hard link fails
    // when the name exists, which gives the same guarantee.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throwErrno(errno);
    }
    ::unlink(from.c_str());
    return true;
}

std::filesystem::path placeUnderFreeName(const std::filesystem::path& from, const std::filesystem::path& folder,
                                         const std::string& wanted) {
    for (int n = 1; n <= maxCandidates; ++n) {
        auto target = folder / candidateName(wanted, n);
        if (moveNoReplace(from, target)) return target;
    }
    throwErrno(EEXIST);
}

}  // namespace velmora::FilePlacement
