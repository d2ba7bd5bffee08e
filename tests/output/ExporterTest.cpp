// The export writer: the output metadata rules, flattening, and what each
// format's file holds when it is written.

#include "output/Exporter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/EnhanceError.h"
#include "core/PropertyKeys.h"
#include "imaging/metadata/MetadataReader.h"
#include "support/MetadataFixtures.h"

namespace velmora {
namespace {

using fixtures::TempFolder;

TEST(Exporter, CanWriteEveryFormatOfThisBuild) {
    for (ExportFormat format : allExportFormats) EXPECT_TRUE(Exporter::canWrite(format)) << rawValue(format);
}

// ------------------------------------------------------------------ metadata

PropertyDictionary baseOutput(PropertyDictionary tiff = {}, PropertyDictionary exif = {}) {
    // These four entries are written after the caller's, so they win over entries of the same
    // name. The arguments hold just what a case expects to pass through from its source.
    tiff["Orientation"] = 1;
    tiff["Software"] = "Velmora";
    exif["PixelXDimension"] = 800;
    exif["PixelYDimension"] = 600;
    return {{"{TIFF}", tiff}, {"{Exif}", exif}, {"Orientation", 1}};
}

// Each case compares the complete dictionary, so an entry that should have been dropped fails the
// test just as a missing one does.
TEST(ExporterMetadata, FollowsTheOutputRules) {
    struct Case {
        const char* name;
        PropertyDictionary source;
        PropertyDictionary expected;
    };
    PropertyDictionary gps{{"Latitude", 46.2}, {"LatitudeRef", "N"}};
    PropertyDictionary iptc{{"Keywords", PropertyList{"a"}}};
    PropertyDictionary aux{{"SerialNumber", "1"}};

    std::vector<Case> cases;
    cases.push_back({"nothing at all", {}, baseOutput()});
    // The "{Exif}" block is a number here. It is replaced by a fresh dictionary with the two pixel
    // sizes, where an optional block of the wrong type disappears altogether.
    cases.push_back({"empty or mistyped optional blocks are dropped",
                     {{"{GPS}", PropertyDictionary{}},
                      {"{IPTC}", PropertyDictionary{}},
                      {"{ExifAux}", "not a dictionary"},
                      {"{Exif}", 12}},
                     baseOutput()});
    {
        PropertyDictionary expected = baseOutput();
        expected["{GPS}"] = gps;
        expected["{IPTC}"] = iptc;
        expected["{ExifAux}"] = aux;
        cases.push_back({"non-empty optional blocks are copied whole",
                         {{"{GPS}", gps}, {"{IPTC}", iptc}, {"{ExifAux}", aux}},
                         expected});
    }
    // Orientation, Software and the pixel sizes are replaced even though the source has values for
    // them: 4000 × 3000 gives way to the 800 × 600 passed below. Make and the two time entries
    // survive.
    cases.push_back({"orientation 6 becomes 1 at the top and in TIFF; other entries pass through",
                     {{"Orientation", 6},
                      {"{TIFF}", PropertyDictionary{{"Orientation", 6}, {"Make", "Cam"}, {"Software", "Old"}}},
                      {"{Exif}", PropertyDictionary{{"DateTimeOriginal", "2026:06:10 17:30:00"},
                                                    {"OffsetTimeOriginal", "+01:00"},
                                                    {"PixelXDimension", 4000},
                                                    {"PixelYDimension", 3000}}}},
                     baseOutput({{"Make", "Cam"}},
                                {{"DateTimeOriginal", "2026:06:10 17:30:00"}, {"OffsetTimeOriginal", "+01:00"}})});
    {
        // Both values have types that make no sense for a resolution, on purpose: the rule copies
        // them unread, so a text and a list must come out unchanged.
        PropertyDictionary expected = baseOutput();
        expected["DPIWidth"] = "seventy-two";
        expected["DPIHeight"] = PropertyList{300};
        cases.push_back({"DPI is copied whatever its type; other top-level entries are dropped",
                         {{"DPIWidth", "seventy-two"},
                          {"DPIHeight", PropertyList{300}},
                          {"PixelWidth", 4000},
                          {"ColorModel", "RGB"},
                          {"{MakerApple}", PropertyDictionary{{"1", 2}}}},
                         expected});
    }

    for (const auto& c : cases)
        EXPECT_EQ(Exporter::metadata(c.source, PixelSize{800, 600}), c.expected) << c.name;
}

// ------------------------------------------------------------------ flatten

TEST(ExporterFlatten, DrawsThePictureOverWhite) {
    // The same three pixels are given in both alpha layouts and must flatten to the same result,
    // so the expected values below do not depend on the layout.
    for (AlphaKind kind : {AlphaKind::premultipliedLast, AlphaKind::last}) {
        Bitmap picture;
        picture.width = 3;
        picture.height = 1;
        // Three pixels need 12 bytes; the other four are padding, which catches code that takes
        // the row length from the width.
        picture.rowBytes = 16;  // longer rows than the picture
        picture.alpha = kind;
        picture.colorSpace.iccProfile = "profile bytes";
        picture.pixels.assign(16, 0);
        // One colour with alpha 0, 255 and 128: fully transparent, opaque and about half covered.
        const std::uint8_t straight[3][4] = {{200, 100, 0, 0}, {200, 100, 0, 255}, {200, 100, 0, 128}};
        for (int x = 0; x < 3; ++x) {
            // The straight layout stores the colour as it is. The premultiplied one scales it by
            // alpha, with 127 added to round to the nearest value: (200 * 128 + 127) / 255 gives
            // 100.
            for (int c = 0; c < 3; ++c)
                picture.pixels[x * 4 + c] = kind == AlphaKind::last
                                                ? straight[x][c]
                                                : std::uint8_t((straight[x][c] * straight[x][3] + 127) / 255);
            picture.pixels[x * 4 + 3] = straight[x][3];
        }

        auto flat = Exporter::flatten(picture);
        ASSERT_TRUE(flat);
        EXPECT_EQ(flat->alpha, AlphaKind::noneSkipLast);
        EXPECT_EQ(flat->colorSpace, picture.colorSpace);
        EXPECT_EQ(flat->width, 3);
        const std::uint8_t* p = flat->row(0);
        // With alpha 0 the straight layout still holds 200, 100, 0 in its colour bytes; none of it
        // may show through the white. The fourth byte, no longer alpha, is filled with 255.
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{255, 255, 255, 255}));
        EXPECT_EQ((std::vector<int>{p[4], p[5], p[6]}), (std::vector<int>{200, 100, 0}));
        // Half covered: halfway between the colour and white.
        EXPECT_NEAR(p[8], 227, 1);
        // Worked for this channel: 100 * 128 / 255 is 50.2, and the white behind adds 255 * 127 /
        // 255 = 127, together about 177. The tolerance of 1 allows for the rounding already done
        // in the premultiplied layout.
        EXPECT_NEAR(p[9], 177, 1);
        EXPECT_NEAR(p[10], 127, 1);
    }
}

TEST(ExporterFlatten, GivesNothingForAMalformedBitmap) {
    Bitmap picture = fixtures::gradientBitmap(4, 4, AlphaKind::last);
    // A 4 × 4 picture needs 64 bytes, so 20 end inside the second row. Such a bitmap, like a
    // default-constructed one, yields an empty result and not an exception, which callers have to
    // check before use.
    picture.pixels.resize(20);
    EXPECT_FALSE(Exporter::flatten(picture));
    EXPECT_FALSE(Exporter::flatten(Bitmap{}));
}

// ------------------------------------------------------------------ write

class ExporterWrite : public ::testing::TestWithParam<ExportFormat> {
protected:
    // Gives a path and creates nothing. That matters because Exporter::write refuses a name that
    // already exists, so each write in these tests needs a new one.
    std::string path(const std::string& name) const {
        return folder.file(name + "." + std::string(fileExtension(GetParam())));
    }
    TempFolder folder;
};

// A rotated camera picture, enhanced to 64 × 48: what an independent reader
// finds in the written file.
TEST_P(ExporterWrite, TheFileCarriesTheOutputMetadata) {
    PropertyDictionary source = fixtures::cameraProperties();
    source["Orientation"] = 6;
    source["DPIWidth"] = 300;
    source["DPIHeight"] = 300;
    (*source["{TIFF}"].dictionary())["Orientation"] = 6;
    (*source["{TIFF}"].dictionary())["Software"] = "Camera firmware";
    // Without these two entries the 300 read back below can come only from DPIWidth and DPIHeight,
    // which shows that the top-level values reach the resolution tags.
    source["{TIFF}"].dictionary()->erase("XResolution");
    source["{TIFF}"].dictionary()->erase("YResolution");

    std::string file = path("out");
    Exporter::write(fixtures::gradientBitmap(64, 48), file, GetParam(), 0.9,
                    Exporter::metadata(source, PixelSize{64, 48}));

    auto tags = fixtures::exiftool(file);
    EXPECT_EQ(tags["IFD0:Orientation"], 1);
    EXPECT_EQ(tags["IFD0:Software"], "Velmora");
    EXPECT_EQ(tags["IFD0:XResolution"], 300);
    EXPECT_EQ(tags["IFD0:YResolution"], 300);
    EXPECT_EQ(tags["ExifIFD:ExifImageWidth"], 64);
    EXPECT_EQ(tags["ExifIFD:ExifImageHeight"], 48);
    EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"], "2026:06:10 17:30:00");
    EXPECT_EQ(tags["ExifIFD:OffsetTimeOriginal"], "+01:00");
    // Compared with a tolerance because EXIF stores coordinates as fractions. The values are
    // magnitudes without a sign; the reference letters beside them carry south and east.
    EXPECT_NEAR(tags.value("GPS:GPSLatitude", 0.0), 33.8688, 1e-6);
    EXPECT_EQ(tags["GPS:GPSLatitudeRef"], "S");
    EXPECT_NEAR(tags.value("GPS:GPSLongitude", 0.0), 151.2093, 1e-6);
    EXPECT_EQ(tags["GPS:GPSLongitudeRef"], "E");
    EXPECT_EQ(tags["XMP-aux:SerialNumber"], "SN-998877");
    EXPECT_EQ(tags["ExifIFD:LensModel"], "Velmora 35mm F2.8");
    bool heic = GetParam() == ExportFormat::heic;
    // The keywords are looked up in XMP for HEIC and in IPTC for JPEG and PNG; the list itself
    // must be the same, in the same order.
    EXPECT_EQ(tags[heic ? "XMP-dc:Subject" : "IPTC:Keywords"], (nlohmann::json{"harbour", "dusk", "Sydney"}));
    EXPECT_EQ(tags["ICC_Profile:ProfileDescription"], "sRGB");
    EXPECT_EQ(tags[GetParam() == ExportFormat::png ? "PNG:ImageWidth" : "File:ImageWidth"], 64);
}

TEST_P(ExporterWrite, QualityIsClampedAndIgnoredForPng) {
    Bitmap picture = fixtures::gradientBitmap(48, 32);
    int written = 0;
    // The counter gives each call its own file name, since a second write to the same name would
    // be refused. Returning the whole content lets the qualities be compared byte for byte.
    auto bytesAt = [&](double quality) {
        std::string file = path("q" + std::to_string(++written));
        Exporter::write(picture, file, GetParam(), quality, {});
        return fixtures::readFile(file);
    };
    // Values outside 0.1 to 1.0 are moved to the nearer end: 0.05 must give the file of 0.1, and
    // 1.5 that of 1.0. This also relies on equal input giving equal bytes, whatever the file is
    // called.
    EXPECT_EQ(bytesAt(0.05), bytesAt(0.1));
    EXPECT_EQ(bytesAt(1.5), bytesAt(1.0));
    if (GetParam() == ExportFormat::png)
        EXPECT_EQ(bytesAt(0.1), bytesAt(1.0));
    else
        EXPECT_NE(bytesAt(0.1), bytesAt(1.0));
}

// Left half transparent, right half opaque.
TEST_P(ExporterWrite, TransparencyBecomesWhiteUnlessPngKeepsIt) {
    std::string file = path("alpha");
    Bitmap picture = fixtures::gradientBitmap(32, 16, AlphaKind::premultipliedLast);
    Exporter::write(picture, file, GetParam(), 1.0, {});

    auto decoded = vips::VImage::new_from_file(file.c_str());
    if (GetParam() == ExportFormat::png) {
        ASSERT_EQ(decoded.bands(), 4);
        // Columns 2 and 29 lie well inside the two halves, which meet at column 16. Near that edge
        // a lossy format could mix the white with the colour and blur the result.
        EXPECT_EQ(decoded.getpoint(2, 8)[3], 0);
        EXPECT_EQ(decoded.getpoint(29, 8)[3], 255);
        return;
    }
    ASSERT_EQ(decoded.bands(), 3);
    for (double v : decoded.getpoint(2, 8)) EXPECT_GE(v, 245) << "transparent part is white";
    auto opaque = decoded.getpoint(29, 8);
    // An opaque pixel has the same bytes with or without premultiplied alpha, so the source row
    // can be compared directly. The tolerance of 12 covers the loss of compression.
    EXPECT_NEAR(opaque[0], picture.row(8)[29 * 4 + 0], 12);
    EXPECT_NEAR(opaque[2], picture.row(8)[29 * 4 + 2], 12);
}

TEST_P(ExporterWrite, FailuresAreEncodeErrorsAndLeaveNoFile) {
    // The namespace is spelled out because the new variable already hides the function of the same
    // name within its own initialiser.
    const std::string label(velmora::label(GetParam()));
    auto expectEncodeError = [&](auto&& action) {
        try {
            action();
            ADD_FAILURE() << "no error";
        } catch (const EnhanceError& e) {
            EXPECT_EQ(e, EnhanceError::encode(label));
            EXPECT_EQ(e.message(), "The picture could not be saved as " + label + ".");
        }
    };
    Bitmap picture = fixtures::gradientBitmap(16, 16);

    std::string missing = folder.file("no such folder/out");
    expectEncodeError([&] { Exporter::write(picture, missing, GetParam(), 0.9, {}); });
    // The writer does not create missing parent folders on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(folder.file("no such folder")));

    Bitmap broken = picture;
    broken.pixels.resize(10);
    std::string partial = path("broken");
    expectEncodeError([&] { Exporter::write(broken, partial, GetParam(), 0.9, {}); });
    // The picture is broken but the path is good, so this is the case where a half-written file
    // could remain under the final name.
    EXPECT_FALSE(std::filesystem::exists(partial));

    std::string existing = path("existing");
    std::ofstream(existing) << "keep me";
    // An existing file counts as a failure too. The clean-up after a failed write must not remove
    // it: only a file that the writer made itself may go.
    expectEncodeError([&] { Exporter::write(picture, existing, GetParam(), 0.9, {}); });
    EXPECT_EQ(fixtures::readFile(existing), "keep me");
}

INSTANTIATE_TEST_SUITE_P(Formats, ExporterWrite,
                         ::testing::Values(ExportFormat::jpeg, ExportFormat::heic, ExportFormat::png),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

}  // namespace
}  // namespace velmora
