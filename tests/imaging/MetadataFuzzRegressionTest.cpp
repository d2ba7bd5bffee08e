// Files found by fuzzing the metadata reader (tests/data/fuzz/metadata),
// replayed as the fuzz target runs them: read into the property dictionary,
// then the capture date and place: a HEIC file whose capture date (year 1011)
// overflowed the clock, and a JPEG whose GPS time stamp hour (4e9) overflowed
// an int, instead of giving nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "core/CaptureInfo.h"
#include "core/PropertyKeys.h"
#include "imaging/metadata/MetadataReader.h"
#include "support/FuzzInputs.h"

using namespace velmora;

namespace {

const std::filesystem::path kInputs = support::fuzzInputsFolder("metadata");

TEST(MetadataFuzzRegression, CommittedFilesReadWithoutFault) {
    const auto inputs = support::fuzzInputs("metadata");
    ASSERT_FALSE(inputs.empty()) << kInputs;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        const PropertyDictionary properties = Metadata::read(input.string());
        (void)Exporter::captureDate(properties);
        if (const auto location = Exporter::captureLocation(properties)) {
            EXPECT_LE(std::abs(location->latitude), 90);
            EXPECT_LE(std::abs(location->longitude), 180);
        }
    }
}

// The date is read as written but lies outside the clock's range: no capture
// date, and the place keeps the time of the call as its timestamp.
TEST(MetadataFuzzRegression, DateBeyondTheClockGivesNoCaptureDate) {
    const PropertyDictionary properties = Metadata::read((kInputs / "heic-date-year-1011").string());
    const auto exif = Properties::dictionary(properties, PropertyKey::ExifDictionary);
    EXPECT_EQ(Properties::text(exif, PropertyKey::ExifDateTimeOriginal), "1011:07:14 18:30:05");
    EXPECT_EQ(Exporter::captureDate(properties), std::nullopt);

    const auto before = std::chrono::system_clock::now();
    const auto location = Exporter::captureLocation(properties);
    ASSERT_TRUE(location);
    EXPECT_NEAR(location->latitude, 48.8584, 1e-4);
    EXPECT_NEAR(location->longitude, 2.2945, 1e-4);
    EXPECT_GE(location->timestamp, before);
}

// A GPS time stamp that is not a time of day is a malformed entry: left out,
// while the rest of the GPS block is read.
TEST(MetadataFuzzRegression, GpsTimeStampBeyondADayIsLeftOut) {
    const PropertyDictionary properties = Metadata::read((kInputs / "jpeg-gps-hour-4e9").string());
    const auto gps = Properties::dictionary(properties, PropertyKey::GPSDictionary);
    EXPECT_FALSE(gps.empty());
    EXPECT_EQ(gps.count(PropertyKey::GPSTimeStamp), 0u);
}

}  // namespace
