/*
 * Turns the text and numbers of a property dictionary into a time point and a place. Dates are
 * checked field by field before any C time function sees them, then converted through the
 * picture's own UTC offset or, without a usable one, through the process's local zone. The place
 * takes its timestamp from the same date lookup. Bad input ends in an empty optional at each
 * stage, so a caller can move on to the next candidate.
 */
#include "core/CaptureInfo.h"

#include <cctype>
#include <cmath>
#include <ctime>
#include <vector>

#include "core/PropertyKeys.h"

namespace velmora::Exporter {

namespace {

std::string trimSpacesAndTabs(const std::string& s) {
    auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// Empty text counts as not numeric, which keeps std::stoi from throwing on it in timeZone.
bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

// Reads `count` digits at `pos`.
bool digits(const std::string& s, size_t pos, size_t count, int& out) {
    if (pos + count > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        unsigned char c = s[i];
        if (!std::isdigit(c)) return false;
        v = v * 10 + (c - '0');
    }
    // Written only once all digits are read; on failure the caller's variable stays untouched.
    out = v;
    return true;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    // m must be 1 to 12, since it indexes the table directly.
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && isLeap(y)) ? 29 : days[m - 1];
}

// A TimePoint counts nanoseconds in 64 bits: about 1677 to 2262. Seconds
// outside that range (a year 0001 or 9999 is valid Exif) give nothing rather
// than an overflowing conversion.
std::optional<TimePoint> timePointFromSeconds(std::time_t t) {
    using Seconds = std::chrono::seconds;
    // duration_cast truncates toward zero, so both limits lie just inside the nanosecond range and
    // converting back cannot overflow.
    constexpr auto earliest = std::chrono::duration_cast<Seconds>(TimePoint::duration::min()).count();
    constexpr auto latest = std::chrono::duration_cast<Seconds>(TimePoint::duration::max()).count();
    if (t < earliest || t > latest) return std::nullopt;
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(Seconds(t)));
}

}  // namespace

std::optional<FixedTimeZone> timeZone(const std::string& offset) {
    const std::string s = trimSpacesAndTabs(offset);
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-')) return std::nullopt;
    std::vector<std::string> pieces;
    std::string piece;
    // Runs one step past the last character so that the final piece, which no colon follows, is
    // stored too.
    for (size_t i = 1; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == ':') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += s[i];
        }
    }
    if (pieces.size() != 2 || !allDigits(pieces[0]) || !allDigits(pieces[1])) return std::nullopt;
    // Cannot throw: both pieces are non-empty, all digits, and at most a few characters long
    // because the whole text has six.
    const int hours = std::stoi(pieces[0]);
    const int minutes = std::stoi(pieces[1]);
    if (hours > 14 || minutes > 59) return std::nullopt;
    const int seconds = hours * 3600 + minutes * 60;
    // "-05:30" gives 5 * 3600 + 30 * 60 = 19800, returned as -19800.
    return FixedTimeZone{s[0] == '-' ? -seconds : seconds};
}

std::optional<TimePoint> parseExifDate(const std::string& text, const std::optional<std::string>& offset) {
    const std::string s = trimSpacesAndTabs(text);
    // yyyy:MM:dd HH:mm:ss, exactly.
    if (s.size() != 19 || s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    int y, mo, d, h, mi, se;
    if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
        !digits(s, 14, 2, mi) || !digits(s, 17, 2, se))
        return std::nullopt;
    // The month is checked before daysInMonth uses it as an index; the short-circuit order
    // matters. A leap second (60) is refused.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || se > 59)
        return std::nullopt;

    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;

    std::optional<FixedTimeZone> zone;
    if (offset) zone = timeZone(*offset);
    std::time_t t;
    if (zone) {
        // timegm reads the fields as UTC, so the offset is taken off: 12:00:00 at +01:00 becomes
        // 11:00:00 UTC.
        t = timegm(&tm) - zone->secondsFromGMT;
    } else {
        // A negative value makes mktime work out itself whether daylight saving time applies on
        // that date.
        tm.tm_isdst = -1;
        t = std::mktime(&tm);
        // -1 is both mktime's error value and the last second before 1970 in UTC, so it is
        // accepted as a time only for 31 December 1969.
        if (t == static_cast<std::time_t>(-1) && !(y == 1969 && mo == 12 && d == 31)) return std::nullopt;
    }
    return timePointFromSeconds(t);
}

std::optional<TimePoint> captureDate(const PropertyDictionary& properties) {
    using namespace PropertyKey;
    const auto exif = Properties::dictionary(properties, ExifDictionary);
    const auto tiff = Properties::dictionary(properties, TIFFDictionary);
    struct Candidate {
        std::optional<std::string> date, offset;
    };
    // In order of preference: original, digitized, then the TIFF date, whose offset is
    // nevertheless looked up in the Exif dictionary.
    const Candidate candidates[] = {
        {Properties::text(exif, ExifDateTimeOriginal), Properties::text(exif, ExifOffsetTimeOriginal)},
        {Properties::text(exif, ExifDateTimeDigitized), Properties::text(exif, ExifOffsetTimeDigitized)},
        {Properties::text(tiff, TIFFDateTime), Properties::text(exif, ExifOffsetTime)},
    };
    for (const auto& c : candidates) {
        if (!c.date) continue;
        // A date that is present but malformed does not end the search; the next candidate is
        // tried.
        if (auto t = parseExifDate(*c.date, c.offset)) return t;
    }
    return std::nullopt;
}

std::optional<Location> captureLocation(const PropertyDictionary& properties) {
    using namespace PropertyKey;
    auto it = properties.find(GPSDictionary);
    if (it == properties.end() || !it->second.dictionary()) return std::nullopt;
    const auto& gps = *it->second.dictionary();

    auto lat = Properties::number(gps, GPSLatitude);
    auto lon = Properties::number(gps, GPSLongitude);
    // Both coordinates are required, while a missing altitude further down counts as 0.
    if (!lat || !lon) return std::nullopt;
    auto upper = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    // The sign comes from the reference letter in either case: 33.9 with "s" becomes -33.9.
    // Without a reference the number keeps its own sign.
    if (auto ref = Properties::text(gps, GPSLatitudeRef); ref && upper(*ref) == "S") *lat = -*lat;
    if (auto ref = Properties::text(gps, GPSLongitudeRef); ref && upper(*ref) == "W") *lon = -*lon;
    // NaN fails both comparisons and is refused with the out-of-range values.
    if (!(*lat >= -90 && *lat <= 90) || !(*lon >= -180 && *lon <= 180)) return std::nullopt;

    double altitude = Properties::number(gps, GPSAltitude).value_or(0);
    // The integer part, without converting a huge reference to an integer type.
    if (auto ref = Properties::number(gps, GPSAltitudeRef); ref && std::trunc(*ref) == 1) altitude = -altitude;

    Location loc;
    loc.latitude = *lat;
    loc.longitude = *lon;
    loc.altitude = altitude;
    // A place without a usable capture date is still returned, stamped with the current time.
    loc.timestamp = captureDate(properties).value_or(std::chrono::system_clock::now());
    return loc;
}

}  // namespace velmora::Exporter
