// Inputs found by fuzzing the capture date and place functions
// (tests/data/fuzz/capture), replayed through the fuzz target's own input
// layout, and the faults they showed: dates beyond the nanosecond clock's
// range and huge altitude references overflowed instead of giving nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "CaptureFields.h"
#include "core/CaptureInfo.h"
#include "core/PropertyKeys.h"
#include "support/FileBytes.h"
#include "support/FuzzInputs.h"

using namespace velmora;

namespace {

using velmora::support::readFile;

TEST(CaptureFuzzRegression, CommittedInputsGiveNothingOrValuesInRange) {
    const auto inputs = support::fuzzInputs("capture");
    ASSERT_FALSE(inputs.empty()) << support::fuzzInputsFolder("capture");
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        const std::string bytes = readFile(input);
        const fuzz::CaptureFields fields(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        (void)Exporter::parseExifDate(fields.lines[0], fields.line(1));
        const PropertyDictionary properties = fields.properties();
        (void)Exporter::captureDate(properties);
        if (const auto location = Exporter::captureLocation(properties)) {
            EXPECT_LE(std::abs(location->latitude), 90);
            EXPECT_LE(std::abs(location->longitude), 180);
        }
    }
}

// Valid Exif dates that the clock (64-bit nanoseconds, about 1677 to 2262)
// cannot hold give nothing; dates inside it still parse.
TEST(CaptureFuzzRegression, DatesBeyondTheClockGiveNothing) {
    using std::chrono::seconds;
    using std::chrono::sys_days;
    struct Case {
        const char* date;
        std::optional<TimePoint> expected;
    };
    const Case cases[] = {
        {"0001:01:01 00:00:00", std::nullopt},
        {"1011:07:14 18:30:05", std::nullopt},
        {"1677:01:01 00:00:00", std::nullopt},
        {"2263:01:01 00:00:00", std::nullopt},
        {"9999:12:31 23:59:59", std::nullopt},
        {"1700:03:01 12:00:00", sys_days{std::chrono::year{1700} / 3 / 1} + std::chrono::hours{12}},
        {"2200:12:31 23:59:59", sys_days{std::chrono::year{2200} / 12 / 31} + seconds{86399}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(Exporter::parseExifDate(c.date, std::string("+00:00")), c.expected);
        if (!c.expected) {
            EXPECT_EQ(Exporter::parseExifDate(c.date), std::nullopt);
        }
    }
}

// The altitude reference counts by its integer part; references far beyond
// any integer type, and non-numbers, leave the altitude as stored.
TEST(CaptureFuzzRegression, HugeAltitudeReferencesLeaveTheAltitude) {
    struct Case {
        double reference;
        double altitude;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {{1, -5},    {1.9, -5}, {1e30, 5}, {-1e30, 5},
                          {inf, 5},   {-inf, 5}, {std::nan(""), 5}, {0.5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        const PropertyDictionary gps = {{PropertyKey::GPSLatitude, 1.0},
                                        {PropertyKey::GPSLongitude, 1.0},
                                        {PropertyKey::GPSAltitude, 5.0},
                                        {PropertyKey::GPSAltitudeRef, c.reference}};
        const auto location = Exporter::captureLocation({{PropertyKey::GPSDictionary, gps}});
        ASSERT_TRUE(location);
        EXPECT_EQ(location->altitude, c.altitude);
    }
}

}  // namespace
