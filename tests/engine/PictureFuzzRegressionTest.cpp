// Files found by fuzzing picture loading (tests/data/fuzz/picture), replayed
// as the fuzz target runs them: the first byte picks the file name's
// extension, the rest is the file; loading may only fail with EnhanceError,
// and no file may make the loader take hundreds of megabytes: a PNG of
// 1.4 KB whose text chunk declares 1.6 GB (libpng sized a buffer from the
// declaration), and a GIF whose one frame lies far outside its 16 × 12
// screen (the decoder held the grown 1.4-gigapixel screen for a thumbnail).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/FuzzInputs.h"
#include "support/PictureFixtures.h"
#include "core/EnhanceError.h"
#include "engine/ImageLoader.h"

namespace velmora {
namespace {

using namespace picturefixtures;

// As fuzz/picture_fuzz.cpp picks them.
constexpr std::array<const char*, 11> kExtensions = {
    "", ".jpg", ".png", ".heic", ".tif", ".webp", ".gif", ".bmp", ".dng", ".nef", ".cr2",
};

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(PictureFuzzRegression, CommittedFilesLoadOrFailCleanlyInLittleMemory) {
    Imaging::initialize();
    const auto inputs = support::fuzzInputs("picture");
    ASSERT_FALSE(inputs.empty()) << support::fuzzInputsFolder("picture");
    TempDir dir;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        const std::string bytes = readBytes(input.string());
        ASSERT_FALSE(bytes.empty());
        const std::string path =
            dir.file("picture" + std::string(kExtensions[std::uint8_t(bytes[0]) % kExtensions.size()]));
        writeText(path, bytes.substr(1));

        const long before = peakKilobytes();
        try {
            (void)ImageLoader::load(path);
        } catch (const EnhanceError&) {
        }
        (void)ImageLoader::thumbnail(path, 64);
        EXPECT_LT(peakKilobytes() - before, 256 * 1024) << "peak memory grew by " << peakKilobytes() - before << " KB";
    }
}

}  // namespace
}  // namespace velmora
