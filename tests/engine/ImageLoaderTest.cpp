// Picture loading: the extension set, the displayed size from properties,
// the size limits checked before decoding, damaged files and the colour and
// alpha of loaded pictures. The pictures are made here with libvips.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>

#include "support/PictureFixtures.h"
#include "core/EnhanceError.h"
#include "core/PropertyKeys.h"
#include "engine/ImageLoader.h"

namespace velmora {
namespace {

using namespace picturefixtures;
using vips::VImage;

// An action that returns normally is recorded as a failure here. Only EnhanceError is caught; an
// exception of another type leaves the helper and GoogleTest fails the test with it.
void expectRaises(const std::function<void()>& action, const EnhanceError& expected) {
    try {
        action();
        ADD_FAILURE() << "expected: " << expected.message();
    } catch (const EnhanceError& error) {
        EXPECT_EQ(error, expected) << error.message();
    }
}

// A PNG that only claims a size: a valid signature, header and end, with a
// few bytes of picture data that cannot fill it.
void writeClaimingPng(const std::string& path, std::uint32_t width, std::uint32_t height) {
    // CRC-32 as PNG requires it, one bit at a time. Subtracting the low bit from zero gives a mask
    // of all ones or all zeros, so the polynomial is mixed in only when that bit was set.
    auto crc = [](const std::string& bytes) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    // PNG stores its numbers with the highest byte first: 20000 is 0x4E20 and becomes 00 00 4E 20.
    // Each cast to char keeps just the low eight bits of the shifted value.
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        // The length counts the data alone, while the checksum covers the type and the data.
        // Mixing these up would make the file fail as damaged before its size is looked at.
        return be32(std::uint32_t(data.size())) + type + data + be32(crc(type + data));
    };
    // The braces build the string from single characters, so the zero bytes are kept; a plain
    // literal would end at the first of them.
    const std::string header = be32(width) + be32(height) + std::string{8, 2, 0, 0, 0};  // 8-bit RGB
    const std::string someData = {0x78, 0x01, 0x01, 0x04, 0x00, char(0xFB), char(0xFF), 0, 0, 0, 0};
    // The additions bind tighter than the stream operator, so the whole file is joined first and
    // written once. The temporary stream closes at the end of the statement, which leaves the file
    // complete for the loader.
    std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", someData) +
                                                 chunk("IEND", "");
}

class ImageLoaderTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture, since both making the pictures and loading them go
    // through libvips.
    void SetUp() override { Imaging::initialize(); }
    TempDir dir;
};

TEST(ImageLoaderExtensions, NineteenLowerCaseExtensionsComparedLowercased) {
    const auto& extensions = ImageLoader::imageExtensions();
    // Together with the nineteen names below, the count also rules out extra entries.
    EXPECT_EQ(extensions.size(), 19u);
    for (const char* ext : {"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "bmp", "gif", "webp", "avif", "dng",
                            "cr2", "cr3", "nef", "arw", "orf", "raf", "rw2"})
        EXPECT_TRUE(extensions.count(ext)) << ext;
    EXPECT_TRUE(ImageLoader::hasImageExtension("/photos/IMG_0001.JPG"));
    EXPECT_TRUE(ImageLoader::hasImageExtension("scan.Tiff"));
    EXPECT_FALSE(ImageLoader::hasImageExtension("/photos/notes.txt"));
    // A name without a dot has no extension, and in the next case only the last one, zip, counts.
    EXPECT_FALSE(ImageLoader::hasImageExtension("/photos/jpg"));
    EXPECT_FALSE(ImageLoader::hasImageExtension("/photos/archive.jpg.zip"));
}

TEST(ImageLoaderOrientedSize, SwapsForQuarterTurnsAndNeedsPositiveNumbers) {
    using P = PropertyDictionary;
    struct Case {
        P properties;
        std::optional<PixelSize> size;
    };
    // Orientations 5, 6 and 8 lie on their side and swap 4000 × 3000 to 3000 × 4000. Orientation
    // 4, the out-of-range 9 and the text "6" leave the size alone. A side that is missing, given
    // as text, zero, negative or not a number yields no size at all.
    const Case cases[] = {
        {P{{"PixelWidth", 4000}, {"PixelHeight", 3000}, {"Orientation", 6}}, PixelSize{3000, 4000}},
        {P{{"PixelWidth", 4000}, {"PixelHeight", 3000}, {"Orientation", 5}}, PixelSize{3000, 4000}},
        {P{{"PixelWidth", 4000}, {"PixelHeight", 3000}, {"Orientation", 8}}, PixelSize{3000, 4000}},
        {P{{"PixelWidth", 4000}, {"PixelHeight", 3000}, {"Orientation", 4}}, PixelSize{4000, 3000}},
        {P{{"PixelWidth", 4000}, {"PixelHeight", 3000}, {"Orientation", 9}}, PixelSize{4000, 3000}},
        {P{{"PixelWidth", 4000}, {"PixelHeight", 3000}, {"Orientation", "6"}}, PixelSize{4000, 3000}},
        {P{{"PixelWidth", 4000}, {"PixelHeight", 3000}}, PixelSize{4000, 3000}},
        {P{{"PixelHeight", 3000}}, std::nullopt},
        {P{{"PixelWidth", "4000"}, {"PixelHeight", 3000}}, std::nullopt},
        {P{{"PixelWidth", 0}, {"PixelHeight", 3000}}, std::nullopt},
        {P{{"PixelWidth", 4000}, {"PixelHeight", -3}}, std::nullopt},
        {P{{"PixelWidth", std::nan("")}, {"PixelHeight", 3}}, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(ImageLoader::orientedSize(cases[i].properties), cases[i].size);
    }
}

TEST_F(ImageLoaderTest, LoadsAnUprightPictureWithItsPropertiesUnchanged) {
    const std::string path = dir.file("turned.jpg");
    // The pixels are stored turned and the tag says how to turn them back. An upright 40 × 30
    // picture is therefore stored as 30 × 40, which is why PixelWidth is 30 below while the loaded
    // size is 40 × 30.
    save(storedFor(quadrants(40, 30), 6), path);
    exiftool({{"-Orientation#=6", path}});

    const SourceImage source = ImageLoader::load(path);
    EXPECT_EQ(source.url, path);
    EXPECT_EQ(source.size, (PixelSize{40, 30}));
    EXPECT_EQ(source.image.extent(), (Rect{0, 0, 40, 30}));
    // The size alone would not show an upside-down or mirrored result, which is also 40 × 30; the
    // order of the colours does.
    EXPECT_EQ(quadrantColours(source.image), "RGBW");
    // The properties still describe the stored file, so this orientation must not be applied again
    // to the image, which is already upright.
    EXPECT_EQ(Properties::number(source.properties, PropertyKey::Orientation), 6);
    EXPECT_EQ(Properties::number(source.properties, PropertyKey::PixelWidth), 30);
    EXPECT_FALSE(source.hasAlpha);
    EXPECT_TRUE(source.colorSpace.isSRGB());
}

TEST_F(ImageLoaderTest, TheSmallestSideIsEightPixels) {
    // Each side is too short once, so a check of the width or the height alone would not pass.
    const std::pair<int, int> refused[] = {{7, 100}, {100, 7}};
    for (auto [w, h] : refused) {
        const std::string path = dir.file("small.png");
        save(quadrants(w, h), path);
        expectRaises([&] { ImageLoader::load(path); }, EnhanceError::tooSmall());
    }
    save(quadrants(8, 8), dir.file("eight.png"));
    EXPECT_EQ(ImageLoader::load(dir.file("eight.png")).size, (PixelSize{8, 8}));
}

TEST_F(ImageLoaderTest, TheLargestPictureIsRefusedFromItsHeaderBeforeDecoding) {
    const auto start = std::chrono::steady_clock::now();
    // 20000 × 12501 is 250,020,000 pixels, 20,000 over the limit, and is reported as 250
    // megapixels. The turned size below shows that the product counts, not one side.
    writeClaimingPng(dir.file("huge.png"), 20000, 12501);
    expectRaises([&] { ImageLoader::load(dir.file("huge.png")); }, EnhanceError::tooLarge("huge.png", 250));
    writeClaimingPng(dir.file("tall.png"), 12501, 20000);
    expectRaises([&] { ImageLoader::load(dir.file("tall.png")); }, EnhanceError::tooLarge("tall.png", 250));
    // Exactly 250,000,000 pixels passes the limit; this file then fails only
    // because its picture data is missing.
    writeClaimingPng(dir.file("limit.png"), 20000, 12500);
    expectRaises([&] { ImageLoader::load(dir.file("limit.png")); }, EnhanceError::unreadable("limit.png"));
    // Nothing of the claimed size was decoded.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ImageLoaderTest, FilesThatCannotBeDecodedWholeAreUnreadable) {
    // Noise hardly compresses, so the cut falls well inside the picture data. The header survives
    // it, and the failure has to come from the pixels.
    save(noisy(256, 256), dir.file("whole.jpg"));
    truncateFile(dir.file("whole.jpg"), dir.file("cut.jpg"), 0.5);
    expectRaises([&] { ImageLoader::load(dir.file("cut.jpg")); }, EnhanceError::unreadable("cut.jpg"));

    save(noisy(256, 256), dir.file("whole.png"));
    truncateFile(dir.file("whole.png"), dir.file("cut.png"), 0.7);
    expectRaises([&] { ImageLoader::load(dir.file("cut.png")); }, EnhanceError::unreadable("cut.png"));

    writeText(dir.file("letter.jpeg"), "Dear reader, this is not a picture.\n");
    // The content decides, not the picture extension in the name. A file that does not exist gives
    // the same error.
    expectRaises([&] { ImageLoader::load(dir.file("letter.jpeg")); }, EnhanceError::unreadable("letter.jpeg"));
    expectRaises([&] { ImageLoader::load(dir.file("absent.jpg")); }, EnhanceError::unreadable("absent.jpg"));
    // The uncut file loads, so the refusals above come from the cut and not from the noise.
    EXPECT_EQ(ImageLoader::load(dir.file("whole.jpg")).size, (PixelSize{256, 256}));
}

TEST_F(ImageLoaderTest, ColourSpaceAndAlphaFollowTheFile) {
    save(quadrants().colourspace(VIPS_INTERPRETATION_B_W), dir.file("grey.jpg"));
    const SourceImage grey = ImageLoader::load(dir.file("grey.jpg"));
    EXPECT_TRUE(grey.colorSpace.isSRGB());
    // A single grey band is widened to three, so later steps can count on colour bands.
    EXPECT_EQ(grey.image.vips().bands(), 3);

    const VImage p3 = quadrants().icc_transform("p3");
    save(p3, dir.file("wide.png"));
    size_t length = 0;
    // The pointer belongs to p3, which must outlive the comparison. The explicit length matters
    // there because a profile contains zero bytes.
    const void* profile = p3.get_blob("icc-profile-data", &length);
    EXPECT_EQ(ImageLoader::load(dir.file("wide.png")).colorSpace.iccProfile,
              std::string(static_cast<const char*>(profile), length));

    save(quadrants().bandjoin_const({200}), dir.file("alpha.png"));
    const SourceImage alpha = ImageLoader::load(dir.file("alpha.png"));
    EXPECT_TRUE(alpha.hasAlpha);
    // The flag on the source and the image's own answer have to agree.
    EXPECT_TRUE(alpha.image.hasAlpha());
    EXPECT_FALSE(grey.hasAlpha);
}

TEST_F(ImageLoaderTest, ThumbnailsForTheList) {
    save(quadrants(480, 320), dir.file("photo.jpg"));
    const auto thumb = ImageLoader::thumbnail(dir.file("photo.jpg"), 160);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 160);
    // The longer side becomes 160 and the other follows: 320 × 160 / 480 = 106.67, rounded to 107.
    EXPECT_EQ(thumb->height, 107);
    // Unlike load, which throws for a missing file, a thumbnail simply comes back empty.
    EXPECT_FALSE(ImageLoader::thumbnail(dir.file("absent.jpg"), 160));
}

}  // namespace
}  // namespace velmora
