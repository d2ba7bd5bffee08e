// Reading metadata written by an independent tool (exiftool) into the codec
// service's form, and never failing on files that are not what they seem.

#include "imaging/metadata/MetadataReader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/codec/ImageDestination.h"
#include "support/MetadataFixtures.h"

namespace velmora {
namespace {

using fixtures::TempFolder;

// Passed to exiftool as arguments. The # after Orientation and GPSAltitudeRef makes exiftool take
// the raw number instead of its printed name. Latitude and longitude carry no sign, so their side
// lies in the S and W letters alone. A value changed here must be changed in expectIndependentTags
// too.
const char* const independentTags =
    "-DateTimeOriginal='2026:06:10 17:30:00' -OffsetTimeOriginal=+01:00 -ExposureTime=1/250 -FNumber=4 "
    "-ISO=400 -ExifVersion=0231 -Make=Cam -Orientation#=6 -UserComment='hello' "
    "-GPSLatitude=46.2 -GPSLatitudeRef=S -GPSLongitude=7.25 -GPSLongitudeRef=W "
    "-GPSAltitude=100 -GPSAltitudeRef#=1 -GPSTimeStamp=16:30:05 -GPSDateStamp=2026:06:10 "
    "-XMP-aux:SerialNumber=SN1 -XMP-aux:Lens='Lens One' -XMP-aux:LensInfo='24 70 2.8 4'";

// The forms the reader must give for the tags above, in any container.
void expectIndependentTags(const PropertyDictionary& read) {
    auto exif = Properties::dictionary(read, "{Exif}");
    EXPECT_EQ(Properties::text(exif, "DateTimeOriginal"), "2026:06:10 17:30:00");
    EXPECT_EQ(Properties::text(exif, "OffsetTimeOriginal"), "+01:00");
    // 1/250 is 0.004. A missing entry turns into 0, which is outside the tolerance, so the check
    // fails instead of reading an empty optional.
    EXPECT_NEAR(Properties::number(exif, "ExposureTime").value_or(0), 0.004, 1e-12);
    EXPECT_EQ(Properties::number(exif, "FNumber"), 4.0);
    EXPECT_EQ(exif["ISOSpeedRatings"], PropertyValue(PropertyList{400}));
    // The four characters 0231 become the numbers 2, 3, 1, so the leading zero is gone.
    EXPECT_EQ(exif["ExifVersion"], PropertyValue(PropertyList{2, 3, 1}));
    EXPECT_EQ(Properties::text(exif, "UserComment"), "hello");

    auto tiff = Properties::dictionary(read, "{TIFF}");
    EXPECT_EQ(Properties::text(tiff, "Make"), "Cam");
    EXPECT_EQ(Properties::number(tiff, "Orientation"), 6.0);

    auto gps = Properties::dictionary(read, "{GPS}");
    // The degrees stay positive for a southern latitude; the side is reported only by LatitudeRef,
    // and likewise for the longitude.
    EXPECT_NEAR(Properties::number(gps, "Latitude").value_or(0), 46.2, 1e-9);
    EXPECT_EQ(Properties::text(gps, "LatitudeRef"), "S");
    EXPECT_NEAR(Properties::number(gps, "Longitude").value_or(0), 7.25, 1e-9);
    EXPECT_EQ(Properties::text(gps, "LongitudeRef"), "W");
    EXPECT_EQ(Properties::number(gps, "Altitude"), 100.0);
    EXPECT_EQ(Properties::number(gps, "AltitudeRef"), 1.0);
    // Seconds gain two decimals: 16:30:05 goes in and 16:30:05.00 comes out.
    EXPECT_EQ(Properties::text(gps, "TimeStamp"), "16:30:05.00");
    EXPECT_EQ(Properties::text(gps, "DateStamp"), "2026:06:10");

    auto aux = Properties::dictionary(read, "{ExifAux}");
    EXPECT_EQ(Properties::text(aux, "SerialNumber"), "SN1");
    // Lens from the XMP aux namespace is filed under LensModel, and the LensInfo text 24 70 2.8 4
    // is split into four numbers.
    EXPECT_EQ(Properties::text(aux, "LensModel"), "Lens One");
    EXPECT_EQ(aux["LensInfo"], PropertyValue(PropertyList{24, 70, 2.8, 4}));
}

TEST(MetadataRead, JpegTaggedByAnIndependentWriter) {
    TempFolder folder;
    std::string path = folder.file("tagged.jpg");
    fixtures::writePlainJpeg(path);
    // Each repeated Keywords option adds one more item to the list. The charset option governs how
    // exiftool stores the IPTC text, so the reader has to convert the ü in the city.
    ASSERT_TRUE(fixtures::exiftoolWrite(
        path, std::string(independentTags) +
                  " -IPTC:Keywords=alpha -IPTC:Keywords=beta -IPTC:By-line=Ada -charset iptc=Latin -IPTC:City=Zürich"));

    auto read = Metadata::read(path);
    expectIndependentTags(read);
    auto iptc = Properties::dictionary(read, "{IPTC}");
    EXPECT_EQ(iptc["Keywords"], PropertyValue(PropertyList{"alpha", "beta"}));
    EXPECT_EQ(Properties::text(iptc, "By-line"), "Ada");
    EXPECT_EQ(Properties::text(iptc, "City"), "Zürich");  // Latin-1 in the file, UTF-8 here
}

// HEIC goes through its own container reader (Exif and XMP items).
TEST(MetadataRead, HeicTaggedByAnIndependentWriter) {
    TempFolder folder;
    std::string path = folder.file("tagged.heic");
    ASSERT_EQ(ImageDestination::write(fixtures::gradientBitmap(32, 24), path, "public.heic", {}),
              ImageDestination::Status::written);
    // Nothing is found before exiftool has run, so the entries checked further down must come from
    // exiftool and not from the destination.
    EXPECT_TRUE(Metadata::read(path).empty());
    // No IPTC record is written here: Keywords must be built from dc:Subject and City from
    // photoshop:City.
    ASSERT_TRUE(fixtures::exiftoolWrite(path, std::string(independentTags) +
                                                  " -XMP-dc:Subject=alpha -XMP-dc:Subject=beta"
                                                  " -XMP-photoshop:City=Bern"));
    auto read = Metadata::read(path);
    expectIndependentTags(read);
    auto iptc = Properties::dictionary(read, "{IPTC}");
    EXPECT_EQ(iptc["Keywords"], PropertyValue(PropertyList{"alpha", "beta"}));
    EXPECT_EQ(Properties::text(iptc, "City"), "Bern");
}

// Without an IPTC-IIM record, the IPTC entries come from their XMP form.
TEST(MetadataRead, IptcFromXmpWhenTheFileHasNoIptcRecord) {
    TempFolder folder;
    std::string path = folder.file("xmp.jpg");
    fixtures::writePlainJpeg(path);
    ASSERT_TRUE(fixtures::exiftoolWrite(path,
                                        "-XMP-dc:Title=Dusk -XMP-dc:Subject=one -XMP-photoshop:Country=Chile "
                                        "-XMP-photoshop:DateCreated='2026:06:10 17:30:00-04:00'"));
    auto iptc = Properties::dictionary(Metadata::read(path), "{IPTC}");
    EXPECT_EQ(Properties::text(iptc, "ObjectName"), "Dusk");
    EXPECT_EQ(iptc["Keywords"], PropertyValue(PropertyList{"one"}));
    EXPECT_EQ(Properties::text(iptc, "Country/PrimaryLocationName"), "Chile");
    // One XMP date fills two IPTC keys: 2026:06:10 17:30:00-04:00 gives the date 20260610 and the
    // time 173000-0400, with the zone kept.
    EXPECT_EQ(Properties::text(iptc, "DateCreated"), "20260610");
    EXPECT_EQ(Properties::text(iptc, "TimeCreated"), "173000-0400");
}

TEST(MetadataRead, NeverFailsOnFilesThatAreNotPictures) {
    TempFolder folder;
    std::string tagged = folder.file("tagged.jpg");
    fixtures::writePlainJpeg(tagged, 64, 48);
    ASSERT_TRUE(fixtures::exiftoolWrite(tagged, independentTags));
    std::string bytes = fixtures::readFile(tagged);

    std::string heic = folder.file("tagged.heic");
    ASSERT_EQ(ImageDestination::write(fixtures::gradientBitmap(32, 24), heic, "public.heic",
                                      fixtures::cameraProperties()),
              ImageDestination::Status::written);
    std::string heicBytes = fixtures::readFile(heic);

    // The header-only entry announces a segment of 0x7FFF bytes, 32767, yet ends after the four
    // letters of Exif; its literal is split because the E would otherwise be read as part of the
    // \xFF escape. The truncated-exif entry stops 30 bytes after the start of the word Exif.
    const std::pair<const char*, std::string> files[] = {
        {"empty.jpg", ""},
        {"text.jpg", "just some text"},
        {"header-only.jpg", "\xFF\xD8\xFF\xE1\x7F\xFF" "Exif"},
        {"truncated.jpg", bytes.substr(0, 40)},
        {"truncated-exif.jpg", bytes.substr(0, bytes.find("Exif") + 30)},
        {"truncated.heic", heicBytes.substr(0, heicBytes.size() / 3)},
        {"exif-only-header.heic", heicBytes.substr(0, 64)},
    };
    for (const auto& [name, content] : files) {
        std::string path = folder.file(name);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is read.
        std::ofstream(path, std::ios::binary) << content;
        PropertyDictionary read;
        EXPECT_NO_THROW(read = Metadata::read(path)) << name;
        // Partial results are allowed, but whatever is recovered must still sit in named blocks.
        // An empty result passes.
        for (const auto& [key, value] : read) EXPECT_TRUE(value.isDictionary()) << name << " " << key;
    }
    // A path that does not exist and a path that is a folder both give an empty dictionary.
    EXPECT_TRUE(Metadata::read(folder.file("missing.jpg")).empty());
    EXPECT_TRUE(Metadata::read(folder.path().string()).empty());
}

}  // namespace
}  // namespace velmora
