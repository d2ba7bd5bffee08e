// Arbitrary bytes as a picture file. The first byte picks the file name's
// extension (camera raw extensions send the file to LibRaw first); the rest
// is the file. Loading may fail only with EnhanceError; a thumbnail may only
// be missing. Anything else (another exception, a sanitizer report, an
// abort) is a finding.
#include <array>
#include <cstdint>
#include <string>

#include "FuzzFiles.h"
#include "core/EnhanceError.h"
#include "engine/ImageLoader.h"
#include "imaging/Imaging.h"

namespace {

constexpr std::array<const char*, 11> kExtensions = {
    "", ".jpg", ".png", ".heic", ".tif", ".webp", ".gif", ".bmp", ".dng", ".nef", ".cr2",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One libvips worker and no operation cache: each input is decoded from
    // scratch, and a crash reproduces from its file alone.
    velmora::ImagingOptions options;
    options.concurrency = 1;
    options.cacheMaxOperations = 0;
    velmora::Imaging::initialize(options);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string path =
        velmora::fuzz::writeInput(std::string("picture") + kExtensions[data[0] % kExtensions.size()], data + 1, size - 1);
    try {
        const velmora::SourceImage source = velmora::ImageLoader::load(path);
        // What the loader promises of a picture it accepts.
        if (source.image.width() != source.size.width || source.image.height() != source.size.height ||
            source.size.width < velmora::ImageLoader::smallestSide ||
            source.size.height < velmora::ImageLoader::smallestSide) {
            __builtin_trap();
        }
        // The decoded picture must also render (a corner is enough).
        (void)velmora::Imaging::render(source.image, velmora::Rect{0, 0, 16, 16}, source.colorSpace,
                                       velmora::AlphaKind::premultipliedLast);
    } catch (const velmora::EnhanceError&) {
    }
    (void)velmora::ImageLoader::thumbnail(path, 64);
    return 0;
}
