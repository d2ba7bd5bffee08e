#include "imaging/codec/ImageDestination.h"

#include <fcntl.h>
#include <libheif/heif.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

#include <vips/vips8>

#include "core/PropertyKeys.h"
#include "imaging/Imaging.h"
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

bool hasVipsOperation(const char* nickname) {
    Imaging::initialize();
    return vips_type_find("VipsOperation", nickname) != 0;
}

bool hasHevcEncoder() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

bool isWritable(std::string_view type) {
    const auto& types = writableTypes();
    return std::find(types.begin(), types.end(), type) != types.end();
}

// The ICC profile to embed: the bitmap's own, or libvips' built-in sRGB.
const std::string& srgbProfile() {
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
    if (!q || !std::isfinite(*q)) return defaultQuality;
    return std::clamp(*q, 0.0, 1.0);
}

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
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    ~NewFile() {
        if (fd_ >= 0) ::close(fd_);
        if (fd_ >= 0 && !kept_) ::unlink(path_.c_str());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }


    // Flushes the contents to the disk and keeps the file.
    bool finish() {
        if (::fsync(fd_) != 0 && errno != EINVAL) return false;
        int fd = fd_;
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
    VImage wide = VImage::new_from_memory(const_cast<std::uint8_t*>(pixels), std::size_t(rowBytes * image.height),
                                          int(rowBytes / 4), int(image.height), 4, VIPS_FORMAT_UCHAR);
    VImage picture = wide.crop(0, 0, int(image.width), int(image.height));
    if (bands == 3) picture = picture.extract_band(0, VImage::option()->set("n", 3));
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
    std::vector<std::uint8_t> copy;
    const std::uint8_t* pixels = image.pixels.data();
    std::int64_t rowBytes = image.rowBytes;
    int bands = 3;
    if (png && image.hasAlpha()) {
        bands = 4;
        if (image.alpha == AlphaKind::premultipliedLast) {
            copy = straightPixels(image);
            pixels = copy.data();
            rowBytes = image.width * 4;
        }
    }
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
        try {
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

// ------------------------------------------------------------ HEIC

struct HeifDeleter {
    void operator()(heif_context* p) const { heif_context_free(p); }
    void operator()(heif_encoder* p) const { heif_encoder_release(p); }
    void operator()(heif_image* p) const { heif_image_release(p); }
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
    void operator()(heif_encoding_options* p) const { heif_encoding_options_free(p); }
};
template <class T>
using HeifPtr = std::unique_ptr<T, HeifDeleter>;

// libheif has no way to stop its encoder once it runs (x265 takes seconds
// for a large picture). The encode therefore runs on a thread of its own
// that owns everything it touches and writes into memory, never into the
// file: a stop lets the caller go at once, and the thread's result is
// dropped when it ends. Only the caller writes the file.
// The count's lock and signal are never destroyed: an encoder thread still
// ends (and signals) after its save has returned, possibly while the
// process exits and runs its static destructors.
std::atomic<int> heicThreadsRunning{0};
std::mutex& heicThreadsMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::condition_variable& heicThreadsEnded() {
    static auto* ended = new std::condition_variable;
    return *ended;
}

struct HeicEncode {
    // Declared in the order libheif needs them released in reverse.
    HeifPtr<heif_context> context;
    HeifPtr<heif_encoder> encoder;
    HeifPtr<heif_image> picture;
    std::string exif;
    std::string xmp;

    std::mutex mutex;
    std::condition_variable_any finished;
    bool done = false;       // under mutex
    bool encoded = false;    // under mutex
    std::string bytes;       // the file's bytes, the thread's until done
};

heif_error appendBytes(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// The encoder's thread: encodes, adds the metadata and writes into memory.
void runHeicEncode(const std::shared_ptr<HeicEncode>& job) {
    bool encoded = false;
    std::string bytes;
    try {
        HeifPtr<heif_encoding_options> options(heif_encoding_options_alloc());
        heif_image_handle* rawHandle = nullptr;
        if (heif_context_encode_image(job->context.get(), job->picture.get(), job->encoder.get(), options.get(),
                                      &rawHandle)
                .code == heif_error_Ok) {
            HeifPtr<heif_image_handle> handle(rawHandle);
            // exiv2 cannot write into HEIF files: the Exif block and the
            // XMP packet go in as items of the picture.
            encoded = (job->exif.empty() ||
                       heif_context_add_exif_metadata(job->context.get(), handle.get(), job->exif.data(),
                                                      int(job->exif.size()))
                               .code == heif_error_Ok) &&
                      (job->xmp.empty() || heif_context_add_XMP_metadata(job->context.get(), handle.get(),
                                                                         job->xmp.data(), int(job->xmp.size()))
                                                   .code == heif_error_Ok);
            heif_writer writer{1, appendBytes};
            encoded = encoded && heif_context_write(job->context.get(), &writer, &bytes).code == heif_error_Ok;
        }
    } catch (...) {
        encoded = false;  // out of memory
    }
    std::lock_guard lock(job->mutex);
    job->encoded = encoded;
    job->bytes.swap(bytes);
    job->done = true;
    job->finished.notify_all();
}

bool encodeHeic(const Bitmap& image, int fd, const PropertyDictionary& properties, const std::stop_token& stop,
                int& writeError) {
    auto job = std::make_shared<HeicEncode>();
    job->context.reset(heif_context_alloc());
    if (!job->context) return false;
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(job->context.get(), heif_compression_HEVC, &rawEncoder).code !=
        heif_error_Ok)
        return false;
    job->encoder.reset(rawEncoder);
    // libheif asks x265 for its "slow" preset; "medium" (x265's own default)
    // halves the time of a 12-megapixel picture for files about 6 % larger.
    // An encoder without the parameter keeps its default.
    heif_encoder_set_parameter_string(job->encoder.get(), "preset", "medium");
    int quality = int(std::lround(qualityIn(properties) * 100));
    if (heif_encoder_set_lossy_quality(job->encoder.get(), std::clamp(quality, 0, 100)).code != heif_error_Ok)
        return false;

    const bool alpha = image.hasAlpha();
    const int channels = alpha ? 4 : 3;
    heif_image* rawImage = nullptr;
    if (heif_image_create(int(image.width), int(image.height), heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImage)
            .code != heif_error_Ok)
        return false;
    job->picture.reset(rawImage);
    if (heif_image_add_plane(job->picture.get(), heif_channel_interleaved, int(image.width), int(image.height), 8)
            .code != heif_error_Ok)
        return false;
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(job->picture.get(), heif_channel_interleaved, &stride);
    if (!plane) return false;
    for (std::int64_t y = 0; y < image.height; ++y) {
        if (y % 256 == 0 && stop.stop_requested()) return false;
        const std::uint8_t* src = image.row(y);
        std::uint8_t* dst = plane + y * stride;
        if (alpha) {
            std::memcpy(dst, src, std::size_t(image.width * 4));
        } else {
            for (std::int64_t x = 0; x < image.width; ++x, src += 4, dst += channels) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
        }
    }
    if (alpha && image.alpha == AlphaKind::premultipliedLast) heif_image_set_premultiplied_alpha(job->picture.get(), 1);
    const std::string& profile = profileOf(image);
    if (!profile.empty() &&
        heif_image_set_raw_color_profile(job->picture.get(), "prof", profile.data(), profile.size()).code !=
            heif_error_Ok)
        return false;
    job->exif = Metadata::exifBlock(properties);
    job->xmp = Metadata::xmpPacket(properties);
    if (stop.stop_requested()) return false;

    ++heicThreadsRunning;
    std::thread encoder;
    try {
        encoder = std::thread([job]() mutable {
            runHeicEncode(job);
            // Nothing of the job outlives this thread's last use of it.
            job.reset();
            std::lock_guard lock(heicThreadsMutex());
            --heicThreadsRunning;
            heicThreadsEnded().notify_all();
        });
    } catch (const std::system_error&) {
        --heicThreadsRunning;
        return false;
    }

    std::string bytes;
    bool done = false, encoded = false;
    {
        std::unique_lock lock(job->mutex);
        // Returns at a stop even while the encoder runs on.
        done = job->finished.wait(lock, stop, [&] { return job->done; });
        encoded = done && job->encoded;
        if (encoded) bytes.swap(job->bytes);
    }
    // An encoder that is done is about to end: it is waited for, so that
    // nothing of it (x265's own threads included) outlives the save; a
    // stopped one runs on alone and its result is dropped.
    if (done)
        encoder.join();
    else
        encoder.detach();
    if (!encoded) return false;
    // Written in pieces, so that a stop also takes effect here.
    constexpr std::size_t piece = std::size_t(1) << 20;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        if (stop.stop_requested()) return false;
        if (!detail::WholeFile::writeAll(fd, bytes.data() + at, std::min(piece, bytes.size() - at))) {
            writeError = errno;
            return false;
        }
    }
    return true;
}

}  // namespace

const std::vector<std::string>& writableTypes() {
    static const std::vector<std::string> types = [] {
        std::vector<std::string> found;
        if (hasVipsOperation("jpegsave_target")) found.emplace_back(jpegType);
        if (hasHevcEncoder()) found.emplace_back(heicType);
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
    if (stop.stop_requested()) return Status::cancelled;
    if (!encoded) return Status::failed;
    return Status::written;
}

}  // namespace

Status writeTo(int fd, const Bitmap& image, std::string_view typeIdentifier, const PropertyDictionary& properties,
               std::stop_token stop, int* writeError) {
    if (!isWritable(typeIdentifier)) return Status::cannotCreate;
    Imaging::initialize();
    int error = 0;
    Status status = encodeInto(fd, image, typeIdentifier, properties, stop, error);
    if (status == Status::written && ::fsync(fd) != 0 && errno != EINVAL) {
        error = errno;
        status = Status::failed;
    }
    if (writeError) *writeError = status == Status::failed ? error : 0;
    return status;
}

int encodersRunning() { return heicThreadsRunning.load(); }

void waitForEncoders() {
    std::unique_lock lock(heicThreadsMutex());
    heicThreadsEnded().wait(lock, [] { return heicThreadsRunning.load() == 0; });
}

Status write(const Bitmap& image, const std::string& path, std::string_view typeIdentifier,
             const PropertyDictionary& properties, std::stop_token stop) {
    if (!isWritable(typeIdentifier)) return Status::cannotCreate;
    Imaging::initialize();
    NewFile file(path);
    if (!file.isOpen()) return Status::cannotCreate;
    int ignored = 0;
    const Status status = encodeInto(file.fd(), image, typeIdentifier, properties, stop, ignored);
    if (status != Status::written) return status;
    if (!file.finish()) return Status::failed;
    return Status::written;
}

}  // namespace velmora::ImageDestination
