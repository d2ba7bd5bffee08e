// Capture date and place read from a property dictionary. Nothing here fails:
// missing or malformed entries give nothing. Pure functions; the device's time
// zone is the process's local zone (TZ).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/PropertyValue.h"

namespace velmora {

using TimePoint = std::chrono::system_clock::time_point;

// A time zone with a fixed offset from UTC.
struct FixedTimeZone {
    int secondsFromGMT = 0;
    friend bool operator==(const FixedTimeZone&, const FixedTimeZone&) = default;
};

// Where a picture was taken (south, west and below sea level negative).
struct Location {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;            // metres
    double horizontalAccuracy = 10;  // metres
    double verticalAccuracy = 10;    // metres
    TimePoint timestamp;
    friend bool operator==(const Location&, const Location&) = default;
};

namespace Exporter {
std::optional<TimePoint> captureDate(const PropertyDictionary& properties);
// Parses "yyyy:MM:dd HH:mm:ss" in the offset's zone when it is usable,
// otherwise in the device's zone.
std::optional<TimePoint> parseExifDate(const std::string& text, const std::optional<std::string>& offset = {});
// "+01:00", "-05:30": sign, two digits of hours (at most 14), colon, two of minutes.
std::optional<FixedTimeZone> timeZone(const std::string& offset);
std::optional<Location> captureLocation(const PropertyDictionary& properties);
}  // namespace Exporter

}  // namespace velmora
