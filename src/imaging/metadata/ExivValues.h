// Internal to the metadata layer: the value helpers that reading and writing
// share: texts (UTF-8 or Latin-1, NUL-padded), numbers and fractions, the
// values of exiv2's entries as numbers, bytes or text, and where IPTC's dates
// and times stand in XMP. Plain functions; those that take exiv2's values may
// throw exiv2's exceptions, which the public entry points catch.
#pragma once

#include <exiv2/exiv2.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/PropertyValue.h"

namespace velmora::Metadata::detail {

// ---- texts
bool isValidUtf8(std::string_view s);
// Texts in the dictionary are UTF-8; anything else is taken as Latin-1.
std::string asUtf8(std::string s);
// Up to the first NUL: Exif texts are NUL-terminated and sometimes padded.
std::string untilNul(std::string s);
std::string trimmed(std::string_view s);
// Whole numbers without a point, others in the shortest text that reads back
// as the same double.
std::string formatNumber(double x);
// A whole text that is a decimal number or a fraction "a/b".
std::optional<double> parseNumber(std::string_view text);

// ---- numbers
// The closest fraction with a denominator of at most maxDen whose numerator
// stays within maxNum (continued fractions). x must be finite and >= 0.
std::pair<std::int64_t, std::int64_t> closestFraction(double x, std::int64_t maxNum, std::int64_t maxDen);
Exiv2::URational toURational(double x);
Exiv2::Rational toRational(double x);

// ---- exiv2's values
// Component i as a number, when it is one.
std::optional<double> numberAt(const Exiv2::Value& value, long i);
// Every component as a number, or nothing when one is not.
std::optional<std::vector<double>> numbers(const Exiv2::Value& value);
// One number as itself, several as a list.
PropertyValue numberOrList(const std::vector<double>& values);
PropertyValue listOf(const std::vector<double>& values);
// The raw bytes of an undefined or byte value.
std::string bytesOf(const Exiv2::Value& value);
std::string textOf(const Exiv2::Value& value);

// IPTC keeps a date and a time apart; XMP joins them in one ISO 8601 text.
// Pairs: IPTC date, IPTC time, XMP property.
inline constexpr std::tuple<const char*, const char*, const char*> iptcDateTimesInXmp[] = {
    {"Iptc.Application2.DateCreated", "Iptc.Application2.TimeCreated", "Xmp.photoshop.DateCreated"},
    {"Iptc.Application2.DigitizationDate", "Iptc.Application2.DigitizationTime", "Xmp.xmp.CreateDate"},
};

}  // namespace velmora::Metadata::detail
