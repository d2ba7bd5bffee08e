#include "output/Delivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>

#include "core/EnhanceError.h"
#include "core/OutputName.h"
#include "output/Exporter.h"
#include "output/Uuid.h"

namespace velmora::Delivery {

namespace {

namespace fs = std::filesystem;

enum class MoveResult { moved, targetExists, failed };

// Moves a file to a name that must still be free. renameat2 with
// RENAME_NOREPLACE fails when the target exists; file systems without it get
// a hard link (which fails the same way) and the removal of the old name;
// file systems without hard links get the name reserved by an exclusive
// create, then replaced by a rename that can only hit that reservation.
MoveResult moveWithoutReplacing(const std::string& from, const std::string& to, MoveMethod method, int& error) {
    if (method == MoveMethod::renameNoReplace) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return MoveResult::moved;
        if (errno == EEXIST) return MoveResult::targetExists;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            error = errno;
            return MoveResult::failed;
        }
    }
    if (method != MoveMethod::reserveThenRename) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return MoveResult::moved;
        }
        if (errno == EEXIST) return MoveResult::targetExists;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
            error = errno;
            return MoveResult::failed;
        }
    }
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return MoveResult::targetExists;
        error = errno;
        return MoveResult::failed;
    }
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) == 0) return MoveResult::moved;
    error = errno;
    ::unlink(to.c_str());
    return MoveResult::failed;
}

// Anything at the path, a dangling symbolic link included, takes the name.
// Any error but "no such file" (a name too long, an unreadable folder) is a
// failure with its reason, not a taken name: looking further would not help.
bool nameTaken(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0) return true;
    if (errno == ENOENT) return false;
    throw EnhanceError::write(std::generic_category().message(errno));
}

// The longest file name the folder takes.
std::size_t nameLimit(const fs::path& folder) {
    errno = 0;
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? std::size_t(limit) : 255;
}

// Absolute, with "." and ".." resolved and no trailing slash, lower-cased, so
// that the source is recognised also on a file system that ignores case.
std::string comparable(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The temporary file, removed unless it has been moved into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
};

// Numbered names looked at before giving up: that many taken names in one
// folder means something else is going on.
constexpr std::int64_t maxNumberedNames = 10000;

std::string place(TemporaryFile& temporary, const fs::path& folder,
                  const std::function<std::string(std::int64_t)>& nameFor, const std::string& sourcePath,
                  const DeliveryOptions& options) {
    const std::string source = comparable(sourcePath);
    for (int attempt = 0; attempt < options.maxAttempts; ++attempt) {
        std::string target;
        for (std::int64_t n = 1;; ++n) {
            if (n > maxNumberedNames) throw EnhanceError::write("no free file name");
            target = (folder / nameFor(n)).string();
            if (comparable(target) != source && !nameTaken(target)) break;
        }
        if (options.beforeMove) options.beforeMove(target);
        int error = 0;
        switch (moveWithoutReplacing(temporary.path(), target, options.moveMethod, error)) {
            case MoveResult::moved:
                temporary.release();
                return target;
            case MoveResult::targetExists:
                continue;  // taken since we looked: look again
            case MoveResult::failed:
                throw EnhanceError::write(std::generic_category().message(error));
        }
    }
    throw EnhanceError::write("no free file name");
}

}  // namespace

ExportFormat effectiveFormat(ExportFormat wanted, const DeliveryOptions& options) {
    bool writable = options.canWrite ? options.canWrite(wanted) : Exporter::canWrite(wanted);
    return writable ? wanted : ExportFormat::jpeg;
}

std::string temporaryName(ExportFormat format) {
    return ".vlm-" + makeUuidString() + "." + std::string(fileExtension(format));
}

std::string deliver(const Bitmap& image, const std::string& sourcePath, const PropertyDictionary& sourceProperties,
                    const EnhanceSettings& settings, const std::string& folder, const DeliveryOptions& options) {
    try {
        const ExportFormat format = effectiveFormat(settings.format, options);
        const PropertyDictionary metadata = Exporter::metadata(sourceProperties, PixelSize{image.width, image.height});
        const fs::path directory(folder);
        const std::string temporaryPath = (directory / temporaryName(format)).string();

        // The writer leaves no file behind when it fails.
        Exporter::write(image, temporaryPath, format, settings.quality, metadata);
        TemporaryFile temporary(temporaryPath);

        const std::size_t maxBytes = nameLimit(directory);
        const auto nameFor = [&](std::int64_t n) {
            return Exporter::outputName(sourcePath, settings.factor, format, {.number = n, .maxBytes = maxBytes});
        };
        return place(temporary, directory, nameFor, sourcePath, options);
    } catch (const EnhanceError&) {
        throw;
    } catch (const std::exception& e) {
        throw EnhanceError::write(e.what());
    }
}

}  // namespace velmora::Delivery
