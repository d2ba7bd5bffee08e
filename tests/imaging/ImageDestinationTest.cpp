// Encoding bitmaps: pixels, colour profile, alpha, the metadata an
// independent reader finds in each format, and files that must not be
// created or must not stay behind.

#include "imaging/codec/ImageDestination.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <stop_token>

#include "core/PropertyKeys.h"
#include "imaging/metadata/MetadataReader.h"
#include "support/MetadataFixtures.h"

namespace velmora {
namespace {

using fixtures::TempFolder;
using Status = ImageDestination::Status;

// A picture read back from disk, its bands interleaved and its rows without padding. In an
// 8-pixel-wide, 4-band picture at(3, 3, 1) reads byte (3 * 8 + 3) * 4 + 1 = 109. There is no
// bounds check, and the index assumes one byte per component.
struct Decoded {
    int width = 0, height = 0, bands = 0;
    std::vector<std::uint8_t> pixels;
    std::string icc;
    std::uint8_t at(int x, int y, int band) const { return pixels[std::size_t((y * width + x) * bands + band)]; }
};

// Reads the file back through libvips instead of the project's own source class, so the pixels are
// judged independently of it. The bytes are copied as stored, without any colour conversion, which
// lets the tests compare them with the bitmap's.
Decoded decode(const std::string& path) {
    Imaging::initialize();
    auto image = vips::VImage::new_from_file(path.c_str());
    Decoded d;
    d.width = image.width();
    d.height = image.height();
    d.bands = image.bands();
    std::size_t size = 0;
    // This runs the whole decoding and returns a buffer that the caller owns, which is why it is
    // copied and then released with g_free.
    void* memory = image.write_to_memory(&size);
    d.pixels.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
    g_free(memory);
    // get_blob throws when the field is absent, so its presence is tested first; a file without a
    // profile leaves icc empty.
    if (image.get_typeof(VIPS_META_ICC_NAME)) {
        std::size_t length = 0;
        auto data = image.get_blob(VIPS_META_ICC_NAME, &length);
        d.icc.assign(static_cast<const char*>(data), length);
    }
    return d;
}

// The largest difference of any colour component between a bitmap and a
// decoded file.
int largestDifference(const Bitmap& expected, const Decoded& actual) {
    // The bitmap has four bytes per pixel, the decoded file as many as it has bands, so the two
    // are indexed differently. Rows of the bitmap are found with row(), which makes padding
    // harmless. The loops follow the decoded size, so the bitmap must be at least as large; a
    // fourth band is not compared.
    int worst = 0;
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(expected.row(y)[x * 4 + c]) - int(actual.at(x, y, c))));
    return worst;
}

TEST(ImageDestination, OffersTheThreeFormatsOfThisBuild) {
    // ElementsAre also fixes the order of the list, not just its content.
    EXPECT_THAT(ImageDestination::writableTypes(), ::testing::ElementsAre("public.jpeg", "public.heic", "public.png"));
}

struct FormatCase {
    const char* type;
    int tolerance;  // largest colour difference the encoding may introduce
};

// Each TEST_P below runs once for each format listed in INSTANTIATE_TEST_SUITE_P.
class EncodedFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EncodedFormat, KeepsPixelsAndEmbedsTheColourProfile) {
    TempFolder folder;
    // A bitmap that brings no profile must still get one in the file, namely sRGB; one that brings
    // its own must find the same bytes there.
    for (bool ownProfile : {false, true}) {
        Bitmap picture = fixtures::gradientBitmap(67, 45);  // odd sizes on purpose
        if (ownProfile) picture.colorSpace.iccProfile = fixtures::vipsProfile("p3");
        // The name has no extension, so the format can come from the type argument alone.
        std::string path = folder.file(ownProfile ? "p3" : "srgb");
        PropertyDictionary properties{{PropertyKey::LossyCompressionQuality, 0.95}};
        ASSERT_EQ(ImageDestination::write(picture, path, GetParam().type, properties), Status::written);

        Decoded decoded = decode(path);
        EXPECT_EQ(decoded.width, 67);
        EXPECT_EQ(decoded.height, 45);
        EXPECT_EQ(decoded.bands, 3);
        EXPECT_LE(largestDifference(picture, decoded), GetParam().tolerance);
        EXPECT_EQ(decoded.icc, ownProfile ? picture.colorSpace.iccProfile : fixtures::vipsProfile("sRGB"));
    }
}

TEST_P(EncodedFormat, IndependentReaderFindsTheMetadata) {
    TempFolder folder;
    std::string path = folder.file("tagged");
    auto properties = fixtures::cameraProperties();
    properties["DPIWidth"] = 300;
    ASSERT_EQ(ImageDestination::write(fixtures::gradientBitmap(64, 48), path, GetParam().type, properties),
              Status::written);

    // exiftool shares no code with the writer, so an error made alike in the project's writer and
    // reader would still show here.
    auto tags = fixtures::exiftool(path);
    ASSERT_FALSE(tags.is_null());
    // Signs are kept apart from the numbers: latitude 33.8688 with "S", altitude 12.5 with
    // reference 1, below sea level. The GPS time is UTC, one hour behind the local 17:30 with its
    // offset of +01:00. The image width of 4000 comes from the properties, not from the 64-pixel
    // bitmap.
    const std::pair<const char*, nlohmann::json> expected[] = {
        {"ExifIFD:DateTimeOriginal", "2026:06:10 17:30:00"},
        {"ExifIFD:OffsetTimeOriginal", "+01:00"},
        {"ExifIFD:ExposureTime", 0.004},
        {"ExifIFD:FNumber", 2.8},
        {"ExifIFD:ISO", 200},
        {"ExifIFD:LensModel", "Velmora 35mm F2.8"},
        {"ExifIFD:UserComment", "Grüße aus Zürich"},
        {"ExifIFD:ExifImageWidth", 4000},
        {"IFD0:Make", "Velmora Camera Co."},
        {"IFD0:Orientation", 1},
        {"IFD0:Software", "Velmora"},
        {"IFD0:XResolution", 300},
        {"IFD0:ResolutionUnit", 2},
        {"GPS:GPSLatitude", 33.8688},
        {"GPS:GPSLatitudeRef", "S"},
        {"GPS:GPSLongitude", 151.2093},
        {"GPS:GPSLongitudeRef", "E"},
        {"GPS:GPSAltitude", 12.5},
        {"GPS:GPSAltitudeRef", 1},
        {"GPS:GPSTimeStamp", "16:30:05.25"},
        {"GPS:GPSDateStamp", "2026:06:10"},
        {"XMP-aux:SerialNumber", "SN-998877"},
        {"XMP-aux:Lens", "Velmora 35mm F2.8"},
        {"XMP-aux:LensSerialNumber", "L-4242"},
        {"XMP-aux:ImageNumber", 1234},
        {"XMP-aux:Firmware", "1.0.2"},
        {"ICC_Profile:ProfileDescription", "sRGB"},
    };
    for (const auto& [tag, value] : expected) {
        // Checked first because operator[] on a mutable JSON object would insert a null for a
        // missing tag, and the failure would then look like a wrong value.
        ASSERT_TRUE(tags.contains(tag)) << tag;
        // Exif keeps fractions as rationals and JSON may give 200 or 200.0, so numbers are
        // compared with a small margin and text exactly.
        if (value.is_number())
            EXPECT_NEAR(tags[tag].get<double>(), value.get<double>(), 1e-6) << tag;
        else
            EXPECT_EQ(tags[tag], value) << tag;
    }

    // IPTC: an IIM record in JPEG and PNG; its XMP equivalents in HEIC.
    bool heic = std::string(GetParam().type) == "public.heic";
    // Three strings make a JSON array, so the order of the keywords is compared too.
    nlohmann::json keywords = {"harbour", "dusk", "Sydney"};
    EXPECT_EQ(tags[heic ? "XMP-dc:Subject" : "IPTC:Keywords"], keywords);
    EXPECT_EQ(tags[heic ? "XMP-photoshop:City" : "IPTC:City"], "Sydney");
    EXPECT_EQ(tags[heic ? "XMP-dc:Title" : "IPTC:ObjectName"], "Harbour at dusk");
    EXPECT_EQ(tags[heic ? "XMP-dc:Creator" : "IPTC:By-line"], "Ada Example");
}

// PNG is lossless and is allowed no difference at all. The name generator drops the seven
// characters of "public.", since test names may not contain a dot: "public.jpeg" becomes "jpeg".
INSTANTIATE_TEST_SUITE_P(Formats, EncodedFormat,
                         ::testing::Values(FormatCase{"public.jpeg", 12}, FormatCase{"public.png", 0},
                                           FormatCase{"public.heic", 16}),
                         [](const auto& info) { return std::string(info.param.type).substr(7); });

// Half-transparent colour: premultiplied in memory, straight in the file.
TEST(ImageDestination, AlphaIsStoredStraightInPngAndKeptInHeic) {
    TempFolder folder;
    for (AlphaKind kind : {AlphaKind::premultipliedLast, AlphaKind::last}) {
        Bitmap picture;
        picture.width = 8;
        picture.height = 8;
        picture.rowBytes = 32;
        picture.alpha = kind;
        picture.pixels.resize(256);
        for (std::size_t i = 0; i < 256; i += 4) {
            const std::uint8_t straight[4] = {200, 100, 50, 128};
            // Premultiplying 200 gives (200 * 128 + 127) / 255 = 100, and likewise 100 gives 50
            // and 50 gives 25, each rounded down.
            for (int c = 0; c < 3; ++c)
                picture.pixels[i + c] =
                    kind == AlphaKind::last ? straight[c] : std::uint8_t((straight[c] * 128 + 127) / 255);
            picture.pixels[i + 3] = 128;
        }
        std::string png = folder.file(kind == AlphaKind::last ? "straight.png" : "premultiplied.png");
        ASSERT_EQ(ImageDestination::write(picture, png, "public.png", {}), Status::written);
        Decoded decoded = decode(png);
        ASSERT_EQ(decoded.bands, 4);
        // Undoing the multiplication cannot restore what rounding lost: 100 * 255 / 128 is 199.2
        // and 25 * 255 / 128 is 49.8. Hence the small tolerances, while alpha itself must be
        // exact.
        EXPECT_NEAR(decoded.at(3, 3, 0), 200, 1);
        EXPECT_NEAR(decoded.at(3, 3, 1), 100, 1);
        EXPECT_NEAR(decoded.at(3, 3, 2), 50, 2);
        EXPECT_EQ(decoded.at(3, 3, 3), 128);

        std::string heic = folder.file(kind == AlphaKind::last ? "straight.heic" : "premultiplied.heic");
        ASSERT_EQ(ImageDestination::write(picture, heic, "public.heic", {}), Status::written);
        // For HEIC just the presence of the alpha band is checked, not the colours.
        EXPECT_EQ(decode(heic).bands, 4);
    }
}

TEST(ImageDestination, RowsLongerThanThePictureAreHonoured) {
    TempFolder folder;
    Bitmap packed = fixtures::gradientBitmap(21, 13);
    for (std::int64_t padding : {12, 3}) {
        // Both bitmaps hold the same gradient. A writer that stepped by 21 * 4 = 84 bytes instead
        // of rowBytes would slip further with each row, and lossless PNG would show it as a
        // difference above 0.
        Bitmap padded = fixtures::gradientBitmap(21, 13, AlphaKind::noneSkipLast, padding);
        std::string path = folder.file("padded" + std::to_string(padding) + ".png");
        ASSERT_EQ(ImageDestination::write(padded, path, "public.png", {}), Status::written);
        EXPECT_EQ(largestDifference(packed, decode(path)), 0) << padding;
    }
}

TEST(ImageDestination, NeverReplacesAFileAndLeavesNothingWhenItCannotCreate) {
    TempFolder folder;
    Bitmap picture = fixtures::gradientBitmap(16, 16);

    std::string existing = folder.file("existing.jpg");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // first write is tried.
    std::ofstream(existing) << "precious";
    for (const char* type : {"public.jpeg", "public.heic", "public.png"})
        EXPECT_EQ(ImageDestination::write(picture, existing, type, {}), Status::cannotCreate) << type;
    EXPECT_EQ(fixtures::readFile(existing), "precious");

    EXPECT_EQ(ImageDestination::write(picture, folder.file("missing/x.jpg"), "public.jpeg", {}), Status::cannotCreate);
    EXPECT_FALSE(std::filesystem::exists(folder.file("missing")));

    // An unsupported type is turned down before a file of that name appears.
    EXPECT_EQ(ImageDestination::write(picture, folder.file("x.tiff"), "public.tiff", {}), Status::cannotCreate);
    EXPECT_FALSE(std::filesystem::exists(folder.file("x.tiff")));
}

// Each bitmap breaks one rule: 100 bytes where 16 * 16 * 4 = 1024 are needed, rows of 40 bytes
// where 64 are needed, and no size at all. The answer is failed, not cannotCreate, because the
// path itself is fine.
TEST(ImageDestination, MalformedBitmapFailsAndLeavesNoFile) {
    TempFolder folder;
    Bitmap shortPixels = fixtures::gradientBitmap(16, 16);
    shortPixels.pixels.resize(100);
    Bitmap narrowRows = fixtures::gradientBitmap(16, 16);
    narrowRows.rowBytes = 40;
    Bitmap empty;
    for (const char* type : {"public.jpeg", "public.heic", "public.png"}) {
        for (const Bitmap* bad : {&shortPixels, &narrowRows, &empty}) {
            // The same name serves all nine rounds. A file left behind by one would make the next
            // answer cannotCreate.
            std::string path = folder.file("bad");
            EXPECT_EQ(ImageDestination::write(*bad, path, type, {}), Status::failed) << type;
            EXPECT_FALSE(std::filesystem::exists(path)) << type;
        }
    }
}

TEST(ImageDestination, QualityChangesTheLossyFormatsOnly) {
    TempFolder folder;
    Bitmap picture = fixtures::gradientBitmap(96, 64);
    auto sizeAt = [&](const char* type, double quality) {
        // Type and quality are both part of the name because write refuses a path that exists.
        std::string path = folder.file(std::string(type) + std::to_string(quality));
        PropertyDictionary properties{{PropertyKey::LossyCompressionQuality, quality}};
        EXPECT_EQ(ImageDestination::write(picture, path, type, properties), Status::written);
        return std::filesystem::file_size(path);
    };
    EXPECT_LT(sizeAt("public.jpeg", 0.1), sizeAt("public.jpeg", 1.0));
    EXPECT_LT(sizeAt("public.heic", 0.1), sizeAt("public.heic", 1.0));
    EXPECT_EQ(sizeAt("public.png", 0.1), sizeAt("public.png", 1.0));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Opens of one file of a folder, as inotify reports them.
int opensOf(int inotifyFd, const std::string& name) {
    int opens = 0;
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(inotify_event) std::array<char, 4096> buf{};
    // Reads until the queue is empty. The descriptor must be non-blocking: then the last read
    // returns -1 and ends the loop instead of waiting. Events are consumed, so a second call would
    // count just later opens.
    for (ssize_t n; (n = ::read(inotifyFd, buf.data(), buf.size())) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf.data() + at);
            // Events on the folder itself carry no name and have len 0. Names are padded with
            // NULs, which the comparison with a C string ignores.
            if (event->len > 0 && name == event->name && (event->mask & IN_OPEN)) ++opens;
            // Events vary in length: the fixed part is followed by len bytes of name, padding
            // included.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    return opens;
}

// The file is created once and written only through that descriptor, with
// its metadata: in a shared folder nobody can swap the name for a link to
// another file between two opens.
TEST(ImageDestination, WritesThroughTheOneDescriptorItCreated) {
    TempFolder folder;
    const PropertyDictionary properties = fixtures::cameraProperties();
    for (const char* type : {"public.jpeg", "public.heic", "public.png"}) {
        SCOPED_TRACE(type);
        // A fresh watch for each type starts the count at zero. It has to be in place before the
        // write, since earlier opens are not reported.
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ::inotify_add_watch(watch, folder.path().c_str(), IN_OPEN);
        const std::string name = std::string("picture.") + type;
        ASSERT_EQ(ImageDestination::write(fixtures::gradientBitmap(32, 24), folder.file(name), type, properties),
                  Status::written);
        // The open that creates the file is reported as well, so 1 means there was no second one.
        // This must come before Metadata::read below opens the file again.
        EXPECT_EQ(opensOf(watch, name), 1);
        ::close(watch);
        if (std::string(type) == "public.heic") continue;  // its metadata is checked by exiftool above
        auto exif = Properties::dictionary(Metadata::read(folder.file(name)), "{Exif}");
        EXPECT_EQ(Properties::text(exif, "DateTimeOriginal"), "2026:06:10 17:30:00");
    }
}

TEST(ImageDestination, AStopEndsTheEncodingAndLeavesNoFile) {
    TempFolder folder;
    std::stop_source stop;
    // Requested before the call, so the writer meets the stop however quickly it could finish so
    // small a picture.
    stop.request_stop();
    for (const char* type : {"public.jpeg", "public.heic", "public.png"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(ImageDestination::write(fixtures::gradientBitmap(32, 24), folder.file("stopped"), type, {},
                                          stop.get_token()),
                  Status::cancelled);
        EXPECT_FALSE(std::filesystem::exists(folder.file("stopped")));
    }
}

}  // namespace
}  // namespace velmora
