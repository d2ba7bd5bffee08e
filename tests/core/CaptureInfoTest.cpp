/*
 * Checks how the capture date, the time zone offset and the GPS place are read from a picture's
 * property dictionaries. The tests build small dictionaries, pass them to the Exporter functions
 * and compare the results with times given in UTC. They share one fixture, which sets the
 * process's local zone to +05:30 and puts it back afterwards, so a time read without a usable
 * offset differs visibly from one read as UTC. Its two aliases, CaptureDate and CaptureLocation,
 * only group the tests by name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "core/CaptureInfo.h"
#include "core/PropertyKeys.h"

using namespace velmora;
using namespace std::chrono;

namespace {

// Runs the suite in a fixed, non-UTC local zone so that "the device's zone"
// is observable.
class LocalZone : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied into a string at once, because the pointer from getenv may no longer
        // hold after setenv. An unset TZ is kept as nullopt, apart from one that is set but empty,
        // so that TearDown can restore either case.
        const char* tz = std::getenv("TZ");
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "Asia/Kolkata", 1);  // +05:30, no daylight saving
        tzset();
    }
    void TearDown() override {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        // The C library is told to read TZ again; otherwise it could go on using the test's zone
        // after the variable is restored.
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// Builds the expected moment from UTC calendar fields. Nothing is checked here, so the tests must
// pass a real date.
TimePoint utc(int y, int mo, int d, int h, int mi, int s) {
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

// Wraps the blocks the way captureDate looks them up. An empty TIFF block is left out entirely, so
// those tests run with no TIFF dictionary at all.
PropertyDictionary withExif(PropertyDictionary exif, PropertyDictionary tiff = {}) {
    PropertyDictionary p;
    p[PropertyKey::ExifDictionary] = std::move(exif);
    if (!tiff.empty()) p[PropertyKey::TIFFDictionary] = std::move(tiff);
    return p;
}

}  // namespace

using CaptureDate = LocalZone;

TEST_F(CaptureDate, OffsetTimeZones) {
    struct Case {
        const char* text;
        std::optional<int> seconds;
    };
    // An empty optional marks a text that must be refused. " -05:30\t" loses its blanks and gives
    // -(5 * 3600 + 30 * 60) = -19800. +14:00 is accepted and +15:00 is not, and minutes have to
    // stay below 60. "+1::00" is expected to give one hour, although "+5:30" gives nothing.
    const Case cases[] = {{"+01:00", 3600},  {"+05:30", 19800}, {"-08:00", -28800}, {"+14:00", 50400},
                          {" -05:30\t", -19800}, {"+5:30", {}}, {"+0530", {}}, {"Z", {}}, {"+15:00", {}},
                          {"+01:60", {}},  {"01:00", {}},    {"+1::00", 3600},   {"+-1:00", {}}, {"", {}}};
    for (const auto& c : cases) {
        auto zone = Exporter::timeZone(c.text);
        if (c.seconds) {
            ASSERT_TRUE(zone) << c.text;
            EXPECT_EQ(zone->secondsFromGMT, *c.seconds) << c.text;
        } else {
            EXPECT_FALSE(zone) << c.text;
        }
    }
}

TEST_F(CaptureDate, ParsesWithOffsetOrInTheDeviceZone) {
    EXPECT_EQ(Exporter::parseExifDate("2026:06:10 17:30:00", "+01:00"), utc(2026, 6, 10, 16, 30, 0));
    // No offset is given, so the local zone applies: 17:30 less 5:30 is 12:00 UTC.
    EXPECT_EQ(Exporter::parseExifDate("2026:06:10 17:30:00"), utc(2026, 6, 10, 12, 0, 0));
    // An unusable offset does not spoil the date; it counts as no offset, so the result is the
    // same 12:00 UTC.
    for (const char* bad : {"+5:30", "+0530", "Z", "+15:00", "+01:60"})
        EXPECT_EQ(Exporter::parseExifDate("2026:06:10 17:30:00", std::string(bad)), utc(2026, 6, 10, 12, 0, 0)) << bad;
    EXPECT_EQ(Exporter::parseExifDate(" \t2026:06:10 17:30:00 ", "+00:00"), utc(2026, 6, 10, 17, 30, 0));
    // Spaces and tabs around the date are dropped, as above, but a trailing newline is not. Fields
    // are checked against the calendar and the clock, so month 13, 30 February and hour 24 give
    // nothing.
    for (const char* bad : {"2026-06-10 17:30:00", "2026:06:10", "2026:13:10 17:30:00", "2026:02:30 10:00:00",
                            "2026:06:10 24:00:00", "2026:06:10 17:30:00\n", "  ", "2026:06:10T17:30:00",
                            "2026:6:10 17:30:00x"})
        EXPECT_FALSE(Exporter::parseExifDate(bad, "+00:00")) << bad;
}

// The expected times show which offset was used. In the third case 08:00 in the local zone is
// 02:30 UTC; borrowing the first row's +01:00 would give 07:00. In the TIFF case 03:04:05 at
// -05:00 becomes 08:04:05.
TEST_F(CaptureDate, CandidatesInOrderEachWithItsOwnOffset) {
    using namespace PropertyKey;
    // Row 1 wins with its own offset.
    EXPECT_EQ(Exporter::captureDate(withExif({{ExifDateTimeOriginal, "2026:06:10 17:30:00"},
                                              {ExifOffsetTimeOriginal, "+01:00"},
                                              {ExifDateTimeDigitized, "2020:01:01 00:00:00"}})),
              utc(2026, 6, 10, 16, 30, 0));
    // A malformed row 1 falls through to row 2, read with row 2's offset.
    EXPECT_EQ(Exporter::captureDate(withExif({{ExifDateTimeOriginal, "2026-06-10 17:30:00"},
                                              {ExifOffsetTimeOriginal, "+01:00"},
                                              {ExifDateTimeDigitized, "2026:06:11 08:00:00"},
                                              {ExifOffsetTimeDigitized, "-02:00"}})),
              utc(2026, 6, 11, 10, 0, 0));
    // Row 2 with an unusable offset uses the device's zone, never row 1's offset.
    EXPECT_EQ(Exporter::captureDate(withExif({{ExifOffsetTimeOriginal, "+01:00"},
                                              {ExifDateTimeDigitized, "2026:06:11 08:00:00"},
                                              {ExifOffsetTimeDigitized, "+0100"}})),
              utc(2026, 6, 11, 2, 30, 0));
    // Only a TIFF date: paired with the general Exif offset.
    EXPECT_EQ(Exporter::captureDate(withExif({{ExifOffsetTime, "-05:00"}}, {{TIFFDateTime, "2026:01:02 03:04:05"}})),
              utc(2026, 1, 2, 8, 4, 5));
    // Dates that are not texts, blocks that are not dictionaries, nothing at all.
    EXPECT_FALSE(Exporter::captureDate(withExif({{ExifDateTimeOriginal, 20260610}})));
    // Both blocks are present but of the wrong type, one a text and one a number. They have to
    // count as missing and must not raise an error.
    PropertyDictionary notDict{{ExifDictionary, "x"}, {TIFFDictionary, 5}};
    EXPECT_FALSE(Exporter::captureDate(notDict));
    EXPECT_FALSE(Exporter::captureDate({}));
}

using CaptureLocation = LocalZone;

TEST_F(CaptureLocation, ReadsGpsWithReferences) {
    using namespace PropertyKey;
    // South, west and an altitude reference of 1 each turn the sign, and the lower-case "s" must
    // work like "S". The altitude is given as a whole number, which has to be accepted like a
    // fraction.
    PropertyDictionary props{{GPSDictionary, PropertyDictionary{{GPSLatitude, 46.2},
                                                                {GPSLatitudeRef, "s"},
                                                                {GPSLongitude, 6.1},
                                                                {GPSLongitudeRef, "W"},
                                                                {GPSAltitude, 12},
                                                                {GPSAltitudeRef, 1}}},
                             {ExifDictionary, PropertyDictionary{{ExifDateTimeOriginal, "2026:06:10 17:30:00"},
                                                                 {ExifOffsetTimeOriginal, "+01:00"}}}};
    auto loc = Exporter::captureLocation(props);
    ASSERT_TRUE(loc);
    EXPECT_DOUBLE_EQ(loc->latitude, -46.2);
    EXPECT_DOUBLE_EQ(loc->longitude, -6.1);
    EXPECT_DOUBLE_EQ(loc->altitude, -12);
    // The properties hold no accuracy, so both values are a fixed 10.
    EXPECT_EQ(loc->horizontalAccuracy, 10);
    EXPECT_EQ(loc->verticalAccuracy, 10);
    // The time comes from the Exif date in the same properties, 17:30 at +01:00, and not from the
    // GPS block.
    EXPECT_EQ(loc->timestamp, utc(2026, 6, 10, 16, 30, 0));
}

TEST_F(CaptureLocation, MissingOrInvalidGiveNothingOrDefaults) {
    using namespace PropertyKey;
    auto gps = [](PropertyDictionary d) { return PropertyDictionary{{GPSDictionary, std::move(d)}}; };
    EXPECT_FALSE(Exporter::captureLocation(gps({{GPSLatitude, 10}})));
    EXPECT_FALSE(Exporter::captureLocation(gps({{GPSLatitude, 91}, {GPSLongitude, 0}})));
    EXPECT_FALSE(Exporter::captureLocation(gps({{GPSLatitude, 0}, {GPSLongitude, 180.5}})));
    EXPECT_FALSE(Exporter::captureLocation(gps({{GPSLatitude, "10"}, {GPSLongitude, 0}})));
    // NaN needs a row of its own: it compares false with every limit, so a check such as "greater
    // than 90" would let it through.
    EXPECT_FALSE(Exporter::captureLocation(gps({{GPSLatitude, NAN}, {GPSLongitude, 0}})));
    EXPECT_FALSE(Exporter::captureLocation(PropertyDictionary{{GPSDictionary, "x"}}));
    EXPECT_FALSE(Exporter::captureLocation({}));

    // These properties hold no date, so the timestamp falls back to the current time. It is
    // checked to lie between a clock reading before the call and one after it.
    const auto before = system_clock::now();
    // 90 and -180 are the outermost values allowed. With no longitude reference the stored sign
    // stays, and the missing altitude becomes 0.
    auto loc = Exporter::captureLocation(gps({{GPSLatitude, 90}, {GPSLongitude, -180}, {GPSLatitudeRef, "N"}}));
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->latitude, 90);
    EXPECT_EQ(loc->longitude, -180);
    EXPECT_EQ(loc->altitude, 0);
    EXPECT_GE(loc->timestamp, before);
    EXPECT_LE(loc->timestamp, system_clock::now());
}
