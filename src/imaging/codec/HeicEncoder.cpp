// The HEIC encoder: libheif with x265, on a thread of its own.
#include "imaging/codec/HeicEncoder.h"

#include <libheif/heif.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "imaging/detail/WholeFile.h"

namespace velmora::HeicEncoder {

namespace {

struct HeifDeleter {
    void operator()(heif_context* p) const { heif_context_free(p); }
    void operator()(heif_encoder* p) const { heif_encoder_release(p); }
    void operator()(heif_image* p) const { heif_image_release(p); }
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
    void operator()(heif_encoding_options* p) const { heif_encoding_options_free(p); }
};
template <class T>
using HeifPtr = std::unique_ptr<T, HeifDeleter>;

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

}  // namespace

bool available() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

bool encode(const Bitmap& image, int fd, const HeicInput& input, const std::stop_token& stop, int& writeError) {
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
    int quality = int(std::lround(input.quality * 100));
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
    const std::string& profile = input.profile;
    if (!profile.empty() &&
        heif_image_set_raw_color_profile(job->picture.get(), "prof", profile.data(), profile.size()).code !=
            heif_error_Ok)
        return false;
    job->exif = input.exif;
    job->xmp = input.xmp;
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


int running() { return heicThreadsRunning.load(); }

void waitUntilNoneRuns() {
    std::unique_lock lock(heicThreadsMutex());
    heicThreadsEnded().wait(lock, [] { return heicThreadsRunning.load() == 0; });
}

}  // namespace velmora::HeicEncoder
