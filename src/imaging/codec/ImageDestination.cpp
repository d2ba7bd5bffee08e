/*
 * Encodes a bitmap as JPEG, PNG or HEIC and writes it to a descriptor or to a newly created path.
 * Both entry points check the type and then share one encoding step, which validates the bitmap,
 * picks the encoder and turns exceptions into a status. JPEG is written to the descriptor as it is
 * encoded, whereas PNG and HEIC are first completed in memory. The stop token is passed down
 * through all of these steps, and a stop takes precedence over success or failure. Contents are
 * synced before success is reported.
 */
#include "imaging/codec/ImageDestination.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>

#include <vips/vips8>

#include "core/PropertyKeys.h"
#include "imaging/Imaging.h"
#include "imaging/codec/HeicEncoder.h"
#include "imaging/codec/JpegMetadataTarget.h"
#include "imaging/detail/ThreadHandOver.h"
#include "imaging/detail/WholeFile.h"
#include "imaging/metadata/MetadataWriter.h"

namespace velmora::ImageDestination {

namespace {

constexpr std::string_view jpegType = "public.jpeg";
constexpr std::string_view heicType = "public.heic";
constexpr std::string_view pngType = "public.png";
constexpr double defaultQuality = 0.9;

// The lookup finds operations by their registered class, so libvips has to be initialised before
// it is asked.
bool hasVipsOperation(const char* nickname) {
    Imaging::initialize();
    return vips_type_find("VipsOperation", nickname) != 0;
}

bool isWritable(std::string_view type) {
    const auto& types = writableTypes();
    return std::find(types.begin(), types.end(), type) != types.end();
}

// The ICC profile to embed: the bitmap's own, or libvips' built-in sRGB.
const std::string& srgbProfile() {
    // Loaded once per process. A failed load is remembered as an empty string too, and pictures
    // are then written without a profile.
    static const std::string profile = [] {
        Imaging::initialize();
        VipsBlob* blob = nullptr;
        if (vips_profile_load("sRGB", &blob, nullptr) != 0 || !blob) {
            vips_error_clear();
            return std::string();
        }
        std::size_t size = 0;
        const void* data = vips_blob_get(blob, &size);
        std::string bytes(static_cast<const char*>(data), size);
        vips_area_unref(VIPS_AREA(blob));
        return bytes;
    }();
    return profile;
}

const std::string& profileOf(const Bitmap& image) {
    return image.colorSpace.isSRGB() ? srgbProfile() : image.colorSpace.iccProfile;
}

double qualityIn(const PropertyDictionary& properties) {
    auto q = Properties::number(properties, PropertyKey::LossyCompressionQuality);
    // A missing, infinite or NaN quality gets the default, while a finite one out of range is
    // clamped: 1.7 becomes 1.
    if (!q || !std::isfinite(*q)) return defaultQuality;
    return std::clamp(*q, 0.0, 1.0);
}

// The row copies and the libvips view rely on these checks: each row holds at least four bytes per
// pixel and the buffer covers all rows, padding included. The limit of 2^24 per side also keeps
// the later narrowing to int within range.
bool isWellFormed(const Bitmap& image) {
    if (image.width <= 0 || image.height <= 0) return false;
    if (image.width > (std::int64_t(1) << 24) || image.height > (std::int64_t(1) << 24)) return false;
    if (image.rowBytes < image.width * 4) return false;
    return std::int64_t(image.pixels.size()) >= image.rowBytes * image.height;
}

// Colour without premultiplication, for formats that store straight alpha.
std::vector<std::uint8_t> straightPixels(const Bitmap& image) {
    std::vector<std::uint8_t> out(std::size_t(image.width * image.height * 4));
    for (std::int64_t y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.row(y);
        std::uint8_t* dst = out.data() + y * image.width * 4;
        for (std::int64_t x = 0; x < image.width; ++x, src += 4, dst += 4) {
            unsigned a = src[3];
            // Adding a / 2 rounds to nearest: a stored 100 at alpha 128 gives (25500 + 64) / 128 =
            // 199. The minimum catches colour larger than its alpha, such as 200 at alpha 100,
            // which would give 510. Alpha 0 is handled apart to avoid dividing by zero.
            for (int c = 0; c < 3; ++c)
                dst[c] = a == 0 ? 0 : std::uint8_t(std::min(255u, (src[c] * 255u + a / 2) / a));
            dst[3] = std::uint8_t(a);
        }
    }
    return out;
}

// A file created exclusively at a path: closed on destruction, and removed
// again unless kept.
class NewFile {
public:
    explicit NewFile(const std::string& path) : path_(path) {
        // O_EXCL makes the open fail when the path already exists, so an existing file is neither
        // overwritten here nor removed by the destructor.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    ~NewFile() {
        if (fd_ >= 0) ::close(fd_);
        // The number in fd_ is still set after the close and serves here as the sign that this
        // object created the file and did not finish it.
        if (fd_ >= 0 && !kept_) ::unlink(path_.c_str());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }


    // Flushes the contents to the disk and keeps the file.
    bool finish() {
        // EINVAL means that the descriptor does not support syncing, which is accepted. After any
        // other error fd_ stays set, so the destructor closes and removes the file.
        if (::fsync(fd_) != 0 && errno != EINVAL) return false;
        int fd = fd_;
        // Cleared before the close so that the destructor cannot close the same number twice. The
        // destructor then no longer removes the file either, which is why a failed close unlinks
        // it right here.
        fd_ = -1;
        if (::close(fd) != 0) {
            ::unlink(path_.c_str());
            return false;
        }
        kept_ = true;
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
};

// ------------------------------------------------------------ JPEG and PNG

// The bitmap as a libvips image over its own memory (no copy when rows are
// whole pixels), with the colour profile and the resolution attached.
vips::VImage vipsImage(const Bitmap& image, const std::uint8_t* pixels, std::int64_t rowBytes, int bands,
                       const PropertyDictionary& properties) {
    using vips::VImage;
    // The memory is borrowed, so the pixels must outlive the picture. Row padding is treated as
    // extra columns and cropped away: 448 bytes per row make 112 columns, cut back to a width of
    // 100.
    VImage wide = VImage::new_from_memory(const_cast<std::uint8_t*>(pixels), std::size_t(rowBytes * image.height),
                                          int(rowBytes / 4), int(image.height), 4, VIPS_FORMAT_UCHAR);
    VImage picture = wide.crop(0, 0, int(image.width), int(image.height));
    if (bands == 3) picture = picture.extract_band(0, VImage::option()->set("n", 3));
    // libvips keeps resolution in pixels per millimetre, so the default of 72 dpi is stored as 72
    // / 25.4, about 2.83.
    auto dpi = Metadata::dotsPerInch(properties).value_or(std::pair{72.0, 72.0});
    picture = picture.copy(VImage::option()
                               ->set("interpretation", VIPS_INTERPRETATION_sRGB)
                               ->set("xres", dpi.first / 25.4)
                               ->set("yres", dpi.second / 25.4));
    const std::string& profile = profileOf(image);
    if (!profile.empty())
        vips_image_set_blob_copy(picture.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
    return picture;
}

// Collects an encoder's output in memory, failing the encoder once a stop is
// requested (checked with every block it writes).
class MemoryTarget {
public:
    explicit MemoryTarget(std::stop_token stop) : stop_(std::move(stop)) {}
    ~MemoryTarget() { detail::ThreadHandOver::receive(); }
    MemoryTarget(const MemoryTarget&) = delete;
    MemoryTarget& operator=(const MemoryTarget&) = delete;

    // The signal holds a bare pointer to this object, so it must stay in place and outlive the
    // writing; the deleted copy operations help to keep that so.
    vips::VTarget target() {
        VipsTargetCustom* custom = vips_target_custom_new();
        g_signal_connect(custom, "write", G_CALLBACK(onWrite), this);
        detail::ThreadHandOver::publish();  // this object goes to libvips' writing thread
        return vips::VTarget(VIPS_TARGET(custom));
    }
    std::string& bytes() {
        detail::ThreadHandOver::receive();
        return bytes_;
    }

private:
    static gint64 onWrite(VipsTargetCustom*, const void* data, gint64 length, void* self) {
        detail::ThreadHandOver::receive();
        auto* target = static_cast<MemoryTarget*>(self);
        // Returning -1 makes the write fail, which ends the save with a VError; this is how a stop
        // reaches the running encoder.
        const bool ok = length >= 0 && !target->stop_.stop_requested();
        if (ok) target->bytes_.append(static_cast<const char*>(data), std::size_t(length));
        detail::ThreadHandOver::publish();
        return ok ? length : -1;
    }

    std::stop_token stop_;
    std::string bytes_;
};

bool encodeWithVips(const Bitmap& image, int fd, bool png, const PropertyDictionary& properties,
                    const std::stop_token& stop, int& writeError) {
    using vips::VImage;
    // Declared outside the try block because libvips computes lazily: the picture reads these
    // bytes during the save, long after they were filled.
    std::vector<std::uint8_t> copy;
    const std::uint8_t* pixels = image.pixels.data();
    std::int64_t rowBytes = image.rowBytes;
    // JPEG always takes three bands, dropping alpha and leaving the colour as it is stored. Four
    // bands are used for PNG with alpha, which needs straight colour.
    int bands = 3;
    if (png && image.hasAlpha()) {
        bands = 4;
        if (image.alpha == AlphaKind::premultipliedLast) {
            copy = straightPixels(image);
            pixels = copy.data();
            rowBytes = image.width * 4;
        }
    }
    // The libvips view counts a row in whole pixels, so other row lengths are repacked: width 5
    // with 22 bytes per row becomes 20 bytes.
    if (rowBytes % 4 != 0) {
        copy.assign(std::size_t(image.width * image.height * 4), 0);
        for (std::int64_t y = 0; y < image.height; ++y)
            std::memcpy(copy.data() + y * image.width * 4, image.row(y), std::size_t(image.width * 4));
        pixels = copy.data();
        rowBytes = image.width * 4;
    }

    try {
        VImage picture = vipsImage(image, pixels, rowBytes, bands, properties);
        if (png) {
            // Encoded into memory, its metadata edited there, then written
            // through the descriptor: the file is never reopened by name.
            std::string encoded;
            {
                MemoryTarget target(stop);
                picture.pngsave_target(target.target());
                encoded.swap(target.bytes());
            }
            if (stop.stop_requested()) return false;
            const auto withMetadata = Metadata::rewrite(encoded, properties);
            // Frees the first encoding before writing, as the version with metadata is now a
            // separate string.
            std::string().swap(encoded);
            if (!withMetadata) return false;
            if (detail::WholeFile::writeAll(fd, withMetadata->data(), withMetadata->size())) return true;
            writeError = errno;
            return false;
        }
        // The metadata goes into the head as it is written; libvips' own
        // Exif block is replaced there.
        JpegMetadataTarget target(fd, properties, stop);
        // Single-pass Huffman coding: optimised tables would make libjpeg
        // hold every coefficient of the picture (288 MB at 8000 × 6000)
        // for a file only a few percent smaller.
        int q = int(std::lround(qualityIn(properties) * 100));
        bool saved = true;
        // Caught here and not by the outer handler, so that the target's write error is still read
        // after a failed save.
        try {
            // The lower bound is 1 because libvips accepts no smaller Q: a quality of 0.004 rounds
            // to 0 and is raised to 1.
            picture.jpegsave_target(target.target(), VImage::option()->set("Q", std::clamp(q, 1, 100)));
        } catch (const vips::VError&) {
            vips_error_clear();
            saved = false;
        }
        writeError = target.writeError();
        return saved && target.succeeded();
    } catch (const vips::VError&) {
        vips_error_clear();
        return false;
    }
}

bool encodeHeic(const Bitmap& image, int fd, const PropertyDictionary& properties, const std::stop_token& stop,
                int& writeError) {
    const HeicEncoder::HeicInput input{qualityIn(properties), profileOf(image), Metadata::exifBlock(properties),
                                       Metadata::xmpPacket(properties)};
    // Building the metadata can take a while, so a stop is looked for again before the encoder
    // starts.
    if (stop.stop_requested()) return false;
    return HeicEncoder::encode(image, fd, input, stop, writeError);
}

}  // namespace

const std::vector<std::string>& writableTypes() {
    // Probed once, on the first call; a type is listed when the libraries at hand can encode it.
    static const std::vector<std::string> types = [] {
        std::vector<std::string> found;
        if (hasVipsOperation("jpegsave_target")) found.emplace_back(jpegType);
        if (HeicEncoder::available()) found.emplace_back(heicType);
        if (hasVipsOperation("pngsave_target")) found.emplace_back(pngType);
        return found;
    }();
    return types;
}

namespace {

// Encodes into an open file; the file's contents are flushed on success.
Status encodeInto(int fd, const Bitmap& image, std::string_view typeIdentifier, const PropertyDictionary& properties,
                  const std::stop_token& stop, int& writeError) {
    bool encoded = false;
    if (isWellFormed(image) && !stop.stop_requested()) {
        try {
            if (typeIdentifier == heicType)
                encoded = encodeHeic(image, fd, properties, stop, writeError);
            else
                encoded = encodeWithVips(image, fd, typeIdentifier == pngType, properties, stop, writeError);
        } catch (...) {
            // Out of memory, or any library error that escaped: not encoded.
            vips_error_clear();
            encoded = false;
        }
    }
    // Asked before the result, so a stop that arrives after a complete encode still counts as
    // cancelled.
    if (stop.stop_requested()) return Status::cancelled;
    if (!encoded) return Status::failed;
    return Status::written;
}

}  // namespace

Status writeTo(int fd, const Bitmap& image, std::string_view typeIdentifier, const PropertyDictionary& properties,
               std::stop_token stop, int* writeError) {
    // Tested before anything is written, so the descriptor is untouched when the type is refused.
    if (!isWritable(typeIdentifier)) return Status::cannotCreate;
    Imaging::initialize();
    int error = 0;
    Status status = encodeInto(fd, image, typeIdentifier, properties, stop, error);
    if (status == Status::written && ::fsync(fd) != 0 && errno != EINVAL) {
        error = errno;
        status = Status::failed;
    }
    // An error number is passed on with a failure alone, and it is 0 when the encoding failed
    // without a write or sync error.
    if (writeError) *writeError = status == Status::failed ? error : 0;
    return status;
}

int encodersRunning() { return HeicEncoder::running(); }

// HEIC encoders can outlive a stopped save, and this waits for those as well.
void waitForEncoders() { HeicEncoder::waitUntilNoneRuns(); }

Status write(const Bitmap& image, const std::string& path, std::string_view typeIdentifier,
             const PropertyDictionary& properties, std::stop_token stop) {
    if (!isWritable(typeIdentifier)) return Status::cannotCreate;
    Imaging::initialize();
    NewFile file(path);
    if (!file.isOpen()) return Status::cannotCreate;
    int ignored = 0;
    const Status status = encodeInto(file.fd(), image, typeIdentifier, properties, stop, ignored);
    // Leaving early lets the destructor of the file object remove the partial file, so a failed or
    // cancelled save leaves nothing at the path.
    if (status != Status::written) return status;
    if (!file.finish()) return Status::failed;
    return Status::written;
}

}  // namespace velmora::ImageDestination
