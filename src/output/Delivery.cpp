/*
 * Saves a picture by encoding it into a locked temporary file in the target folder and then moving
 * that file to a free name. deliver() settles the format first, since both names and the encoding
 * depend on it, and compares each candidate target with the source path. A TemporaryFile object
 * owns the descriptor and the cleanup, so leaving deliver() early removes the unfinished file.
 */
#include "output/Delivery.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/EnhanceError.h"
#include "core/OutputName.h"
#include "output/Exporter.h"
#include "output/TemporaryFiles.h"
#include "output/Uuid.h"

namespace velmora::Delivery {

namespace {

namespace fs = std::filesystem;

// Absolute, with "." and ".." resolved and no trailing slash, lower-cased, so
// that the source is recognised also on a file system that ignores case.
std::string comparable(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    // Works on the text alone, without following links: /Pics/a/../B.JPG and /pics/b.jpg both give
    // /pics/b.jpg.
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The temporary file, open and locked while it is written, removed unless
// it has been moved into place.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {
        fd_ = TemporaryFiles::create(path_);
        // A throwing constructor skips the destructor, so nothing is unlinked or forgotten for a
        // file that was not created.
        if (fd_ < 0 && errno == ECANCELED) throw EnhanceError::cancelled();  // the process is ending
        if (fd_ < 0) throw EnhanceError::write(Exporter::writeFailureReason(errno));
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!placed_) ::unlink(path_.c_str());
        // Forgotten last, so that the path stays recorded until the file has been dealt with.
        TemporaryFiles::forget(path_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    void placed() { placed_ = true; }

private:
    fs::path path_;
    int fd_ = -1;
    bool placed_ = false;
};

std::string systemText(const std::system_error& e) {
    return e.code().value() == EEXIST ? std::string("no free file name") : Exporter::writeFailureReason(e.code().value());
}

}  // namespace

ExportFormat effectiveFormat(ExportFormat wanted, const DeliveryOptions& options) {
    bool writable = options.canWrite ? options.canWrite(wanted) : Exporter::canWrite(wanted);
    return writable ? wanted : ExportFormat::jpeg;
}

std::string temporaryName(ExportFormat format) {
    return TemporaryFiles::temporaryName(fileExtension(format));
}

std::string deliver(const Bitmap& image, const std::string& sourcePath, const PropertyDictionary& sourceProperties,
                    const EnhanceSettings& settings, const std::string& folder, const DeliveryOptions& options) {
    try {
        // The names and the encoder both use this result, so the extension still fits after a
        // fall-back to JPEG.
        const ExportFormat format = effectiveFormat(settings.format, options);
        const PropertyDictionary metadata = Exporter::metadata(sourceProperties, PixelSize{image.width, image.height});
        const fs::path directory(folder);
        TemporaryFiles::removeStale(directory);

        TemporaryFile temporary(directory / temporaryName(format));
        Exporter::writeTo(temporary.fd(), image, format, settings.quality, metadata, options.stop);

        const std::string source = comparable(sourcePath);
        FilePlacement::PlaceOptions place;
        place.maxAttempts = options.maxAttempts;
        place.moveMethod = options.moveMethod;
        place.beforeMove = options.beforeMove;
        place.avoid = [&](const fs::path& target) { return comparable(target.string()) == source; };
        const auto nameFor = [&](std::int64_t n, std::size_t maxBytes) {
            return Exporter::outputName(sourcePath, settings.factor, format, {.number = n, .maxBytes = maxBytes});
        };
        const fs::path placed = FilePlacement::placeUnderFreeName(temporary.path(), directory, nameFor, place);
        // Until this call the destructor unlinks the temporary path, which covers a throw from
        // encoding or moving.
        temporary.placed();
        return placed.string();
    } catch (const EnhanceError&) {
        // Caught first, so that a stop or an encode error is not wrapped as a write error by the
        // handlers below.
        throw;
    } catch (const std::system_error& e) {
        throw EnhanceError::write(systemText(e));
    } catch (const std::exception& e) {
        throw EnhanceError::write(e.what());
    }
}

}  // namespace velmora::Delivery
