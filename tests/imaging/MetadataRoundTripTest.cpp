// What the metadata writer stores must read back under the same keys, in
// the same form, through every format the destination writes.

#include <gtest/gtest.h>

#include <cmath>

#include "imaging/codec/ImageDestination.h"
#include "imaging/metadata/MetadataReader.h"
#include "imaging/metadata/MetadataWriter.h"
#include "support/MetadataFixtures.h"

namespace velmora {
namespace {

using fixtures::TempFolder;

// Numbers compare with a small relative tolerance (rationals, degrees).
void expectSameValue(const PropertyValue& expected, const PropertyValue& actual, const std::string& where) {
    // Numbers are tried first, then lists, and anything else must be exactly equal. The tolerance
    // is relative above 1 and absolute below it: 46.2 may be off by 4.62e-6, 0.004 by 1e-7.
    if (auto e = expected.number()) {
        auto a = actual.number();
        // A failed assertion leaves this helper only, so *a is not read from an empty value and
        // the caller goes on with its next key.
        ASSERT_TRUE(a) << where << " is not a number";
        EXPECT_NEAR(*a, *e, 1e-7 * std::max(1.0, std::fabs(*e))) << where;
    } else if (auto e = expected.list()) {
        auto a = actual.list();
        ASSERT_TRUE(a) << where << " is not a list";
        ASSERT_EQ(a->size(), e->size()) << where;
        for (std::size_t i = 0; i < e->size(); ++i)
            expectSameValue((*e)[i], (*a)[i], where + "[" + std::to_string(i) + "]");
    } else {
        EXPECT_EQ(actual, expected) << where;
    }
}

// Every entry of `expected` is in `actual` with the same value.
void expectContains(const PropertyDictionary& actual, const PropertyDictionary& expected) {
    // The comparison runs one way: extra entries in actual go unnoticed. Each value in expected
    // must itself be a dictionary, since it is dereferenced without a check.
    for (const auto& [blockName, blockValue] : expected) {
        auto block = Properties::dictionary(actual, blockName);
        for (const auto& [key, value] : *blockValue.dictionary()) {
            auto it = block.find(key);
            if (it == block.end()) {
                // Recorded without ending the test, so one run lists every missing key.
                ADD_FAILURE() << blockName << " " << key << " is missing";
                continue;
            }
            expectSameValue(value, it->second, blockName + " " + key);
        }
    }
}

class MetadataRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(MetadataRoundTrip, EveryBlockReadsBackAsWritten) {
    TempFolder folder;
    // The name has no extension, so the format can't be told from the path.
    std::string path = folder.file("picture");
    auto properties = fixtures::cameraProperties();
    ASSERT_EQ(ImageDestination::write(fixtures::gradientBitmap(64, 48), path, GetParam(), properties),
              ImageDestination::Status::written);

    PropertyDictionary read = Metadata::read(path);
    expectContains(read, properties);
    // Only the nested blocks come back.
    for (const auto& [key, value] : read) EXPECT_TRUE(value.isDictionary()) << key;
}

// The test names drop the first seven characters, the word public and its dot, because googletest
// allows only letters, digits and underscores there; public.jpeg becomes jpeg.
INSTANTIATE_TEST_SUITE_P(Formats, MetadataRoundTrip, ::testing::Values("public.jpeg", "public.png", "public.heic"),
                         [](const auto& info) { return std::string(info.param).substr(7); });

TEST(MetadataWrite, ReplacesEarlierMetadataAndKeepsTheColourProfile) {
    TempFolder folder;
    std::string path = folder.file("old.jpg");
    Bitmap picture = fixtures::gradientBitmap(40, 30);
    picture.colorSpace.iccProfile = fixtures::vipsProfile("p3");
    ASSERT_EQ(ImageDestination::write(picture, path, "public.jpeg", fixtures::cameraProperties()),
              ImageDestination::Status::written);

    PropertyDictionary fresh{{"{TIFF}", PropertyDictionary{{"Software", "Velmora"}}}};
    ASSERT_TRUE(Metadata::write(path, fresh));

    auto read = Metadata::read(path);
    // Full equality, so none of the camera properties written first may be left over.
    EXPECT_EQ(read, fresh);
    auto tags = fixtures::exiftool(path);
    // The profile was embedded by the first write; exiftool must still find its description after
    // the second. A lost profile gives the empty default and fails.
    EXPECT_EQ(tags.value("ICC_Profile:ProfileDescription", ""), "sP3C");
}

// Counts overlapping matches as well, since the search resumes one character after the last hit:
// aa occurs twice in aaa.
std::size_t occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++count;
    return count;
}

// Exif ASCII values end in NUL (strict readers such as libtiff insist), and
// PNG keeps Exif in its standard chunk before the image data, once.
TEST(MetadataWrite, StoresExifInTheFormsStrictReadersExpect) {
    TempFolder folder;
    std::string path = folder.file("strict.png");
    ASSERT_EQ(ImageDestination::write(fixtures::gradientBitmap(16, 16), path, "public.png",
                                      fixtures::cameraProperties()),
              ImageDestination::Status::written);
    PropertyDictionary second{{"{TIFF}", PropertyDictionary{{"Make", "Second"}}}};
    ASSERT_TRUE(Metadata::write(path, second));
    // The same write runs again because a writer that added a chunk instead of replacing it would
    // leave two eXIf chunks for the count below.
    ASSERT_TRUE(Metadata::write(path, second));

    std::string bytes = fixtures::readFile(path);
    EXPECT_EQ(occurrences(bytes, "eXIf"), 1u);
    EXPECT_LT(bytes.find("eXIf"), bytes.find("IDAT"));
    EXPECT_EQ(occurrences(bytes, "Raw profile type exif"), 0u);
    // The length 7 is given because a string built from the bare literal would stop at the NUL,
    // which is the very byte looked for.
    EXPECT_NE(bytes.find(std::string("Second\0", 7)), std::string::npos);
    EXPECT_EQ(Metadata::read(path), second);
    EXPECT_EQ(fixtures::exiftool(path).value("IFD0:Make", ""), "Second");
}

TEST(MetadataWrite, FailsWithoutThrowingOnFilesItCannotWrite) {
    TempFolder folder;
    std::string text = folder.file("notes.txt");
    std::ofstream(text) << "not a picture";
    EXPECT_FALSE(Metadata::write(text, fixtures::cameraProperties()));
    EXPECT_EQ(fixtures::readFile(text), "not a picture");
    EXPECT_FALSE(Metadata::write(folder.file("missing.jpg"), fixtures::cameraProperties()));
}

// GPS positions are stored as positive degrees with their letters; a signed
// value or a lower-case letter still lands on the right side of the globe.
TEST(MetadataWrite, GpsPositionsKeepTheirSide) {
    // A latitudeRef of nullopt leaves the key out, so the sign of the latitude alone decides the
    // side.
    struct Case {
        PropertyValue latitude;
        std::optional<std::string> latitudeRef;
        double expectedLatitude;
        std::string expectedLatitudeRef;
    };
    // -46.2 without a letter comes back as 46.2 S, and a lower-case s as S. 89.99999999 degrees is
    // 89 degrees, 59 minutes and 59.999964 seconds, which would turn into 60 seconds if too few
    // decimals were kept.
    const Case cases[] = {
        {46.2, "N", 46.2, "N"},
        {46.2, "s", 46.2, "S"},
        {-46.2, std::nullopt, 46.2, "S"},
        {46.2, std::nullopt, 46.2, "N"},
        {0.0, "N", 0.0, "N"},
        {89.99999999, "N", 89.99999999, "N"},
    };
    TempFolder folder;
    int index = 0;
    for (const auto& c : cases) {
        PropertyDictionary gps{{"Latitude", c.latitude}, {"Longitude", -0.1278}};
        if (c.latitudeRef) gps["LatitudeRef"] = *c.latitudeRef;
        std::string path = folder.file("gps" + std::to_string(index++) + ".jpg");
        ASSERT_EQ(ImageDestination::write(fixtures::gradientBitmap(16, 16), path, "public.jpeg",
                                          PropertyDictionary{{"{GPS}", gps}}),
                  ImageDestination::Status::written);
        auto read = Properties::dictionary(Metadata::read(path), "{GPS}");
        // The fallback is -1 because 0 is a real latitude in these cases and would hide a missing
        // entry.
        EXPECT_NEAR(Properties::number(read, "Latitude").value_or(-1), c.expectedLatitude, 1e-8);
        EXPECT_EQ(Properties::text(read, "LatitudeRef"), c.expectedLatitudeRef);
        EXPECT_NEAR(Properties::number(read, "Longitude").value_or(-1), 0.1278, 1e-8);
        EXPECT_EQ(Properties::text(read, "LongitudeRef"), "W");
    }
}

TEST(MetadataWrite, ValuesOfTheWrongKindAreLeftOut) {
    // Only the Exif date and the city can be stored. The other entries are text that is no number,
    // time or date, a dictionary in place of a list, and an unknown key, and {TIFF} is not a
    // dictionary at all.
    PropertyDictionary properties{
        {"{Exif}", PropertyDictionary{{"FNumber", "wide open"},
                                      {"ISOSpeedRatings", PropertyDictionary{}},
                                      {"DateTimeOriginal", "2026:06:10 17:30:00"},
                                      {"NotAKey", 12}}},
        {"{GPS}", PropertyDictionary{{"TimeStamp", "noon"}, {"Latitude", "far"}}},
        {"{IPTC}", PropertyDictionary{{"DateCreated", "yesterday"}, {"City", 12}}},
        {"{TIFF}", "not a dictionary"},
    };
    TempFolder folder;
    std::string path = folder.file("odd.png");
    ASSERT_EQ(ImageDestination::write(fixtures::gradientBitmap(16, 16), path, "public.png", properties),
              ImageDestination::Status::written);
    // The number 12 for City is turned into text, not dropped. {GPS} had no usable entry, so the
    // whole block is absent, and the exact comparison below rules out an empty one.
    PropertyDictionary expected{
        {"{Exif}", PropertyDictionary{{"DateTimeOriginal", "2026:06:10 17:30:00"}}},
        {"{IPTC}", PropertyDictionary{{"City", "12"}}},
    };
    EXPECT_EQ(Metadata::read(path), expected);
}

}  // namespace
}  // namespace velmora
