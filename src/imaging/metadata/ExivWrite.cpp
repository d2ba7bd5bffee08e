// Writing: the property dictionary into exiv2's Exif, IPTC and XMP entries.
#include "imaging/metadata/ExivConversion.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "imaging/metadata/ExivValues.h"
#include "imaging/metadata/MetadataTags.h"

namespace velmora::Metadata::detail {

namespace {

// ---------------------------------------------------------------- writing

template <typename ValueType, typename Convert>
void addNumbers(Exiv2::ExifData& exif, const Exiv2::ExifKey& key, const std::vector<double>& values, Convert convert) {
    // ValueType is one of exiv2's value classes with a public vector value_, and convert turns a
    // double into its element type. add() stores a copy, so a local value is enough here and in
    // the other functions that add entries.
    ValueType value;
    for (double x : values) value.value_.push_back(convert(x));
    exif.add(key, &value);
}

// Rounds to the nearest integer, halves away from zero, and holds the result within T's range: for
// an unsigned 16-bit type 2.5 gives 3, -3 gives 0 and 70000 gives 65535. The clamp comes before
// the rounding because llround has no defined result for values beyond its own range. NaN would
// pass through the clamp, so it is replaced by 0 first.
template <typename T>
T clampedInteger(double x) {
    if (!std::isfinite(x)) return T(0);
    double lo = double(std::numeric_limits<T>::min());
    double hi = double(std::numeric_limits<T>::max());
    return T(std::llround(std::clamp(x, lo, hi)));
}

// Takes a number, a numeric text such as "28/10", or a list mixing both. A result always has at
// least one element and only finite ones, so callers may read the first without a check.
std::optional<std::vector<double>> numbersIn(const PropertyValue& value) {
    if (auto n = value.number()) {
        if (!std::isfinite(*n)) return std::nullopt;
        return std::vector<double>{*n};
    }
    if (auto t = value.text()) {
        if (auto n = parseNumber(*t)) return std::vector<double>{*n};
        return std::nullopt;
    }
    if (auto list = value.list()) {
        std::vector<double> out;
        for (const auto& item : *list) {
            auto n = item.number();
            if (n && std::isfinite(*n))
                out.push_back(*n);
            else if (auto t = item.text(); t && parseNumber(*t))
                out.push_back(*parseNumber(*t));
            else
                return std::nullopt;
        }
        if (out.empty()) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

// A number is accepted where a text is wanted: 5.0 becomes "5". Lists, dictionaries and numbers
// that are not finite give nothing.
std::optional<std::string> textIn(const PropertyValue& value) {
    if (auto t = value.text()) return *t;
    if (auto n = value.number(); n && std::isfinite(*n)) return formatNumber(*n);
    return std::nullopt;
}

// One text per item to write. Unlike numbersIn it skips unusable items and keeps the rest, as
// entries such as keywords don't depend on each other. An empty result means there is nothing to
// write.
std::vector<std::string> textsIn(const PropertyValue& value) {
    std::vector<std::string> out;
    if (auto list = value.list()) {
        for (const auto& item : *list)
            if (auto t = textIn(item)) out.push_back(*t);
    } else if (auto t = textIn(value)) {
        out.push_back(*t);
    }
    return out;
}

// The type comes from exiv2's own definition of the tag, not from the value, so that other
// programs find the type the tag is meant to have. 72 becomes the fraction 72/1 for a resolution
// and a 16-bit integer for an orientation. A tag with a type not handled here gets no entry.
void addNumbersOfType(Exiv2::ExifData& exif, const Exiv2::ExifKey& key, const std::vector<double>& values) {
    switch (key.defaultTypeId()) {
        case Exiv2::unsignedShort:
            addNumbers<Exiv2::UShortValue>(exif, key, values, clampedInteger<std::uint16_t>);
            break;
        case Exiv2::signedShort:
            addNumbers<Exiv2::ShortValue>(exif, key, values, clampedInteger<std::int16_t>);
            break;
        case Exiv2::unsignedLong:
            addNumbers<Exiv2::ULongValue>(exif, key, values, clampedInteger<std::uint32_t>);
            break;
        case Exiv2::signedLong:
            addNumbers<Exiv2::LongValue>(exif, key, values, clampedInteger<std::int32_t>);
            break;
        case Exiv2::unsignedRational:
            addNumbers<Exiv2::URationalValue>(exif, key, values, toURational);
            break;
        case Exiv2::signedRational:
            addNumbers<Exiv2::RationalValue>(exif, key, values, toRational);
            break;
        case Exiv2::unsignedByte:
        case Exiv2::undefined: {
            std::vector<Exiv2::byte> bytes;
            for (double x : values) bytes.push_back(clampedInteger<std::uint8_t>(x));
            // DataValue keeps the tag's own type, byte or undefined, and bytes need no byte order.
            Exiv2::DataValue value(bytes.data(), long(bytes.size()), Exiv2::invalidByteOrder, key.defaultTypeId());
            exif.add(key, &value);
            break;
        }
        default:
            break;
    }
}

void addText(Exiv2::ExifData& exif, const Exiv2::ExifKey& key, const std::string& text) {
    // read() adds the terminating NUL that Exif ASCII requires; the
    // constructor taking a string does not.
    Exiv2::AsciiValue value;
    value.read(text);
    exif.add(key, &value);
}

void addComment(Exiv2::ExifData& exif, const Exiv2::ExifKey& key, const std::string& text) {
    // Plain ASCII keeps the simpler character code. A single byte from 0x80 up means UTF-8 beyond
    // ASCII, and the whole text is then stored as Unicode.
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    Exiv2::CommentValue value;
    value.byteOrder_ = Exiv2::littleEndian;  // the order every block we write uses
    // read() takes the "charset=" prefix off, and for Unicode converts the text at once, in the
    // order that byteOrder_ holds. The order must therefore be set before this call.
    value.read(std::string(ascii ? "charset=Ascii " : "charset=Unicode ") + text);
    exif.add(key, &value);
}

// Positive decimal degrees as degrees, minutes and seconds (to a millionth
// of a second), with no carry error at the boundaries.
void addCoordinate(Exiv2::ExifData& exif, const Exiv2::ExifKey& key, double degrees) {
    // Rounding happens once, on the total in millionths of a second; all that follows is integer
    // division. Seconds rounded on their own could come out as 60. 48.8583 degrees gives
    // 175889880000, which splits into 48 degrees, 51 minutes and 29880000 millionths. The sign is
    // dropped here, so the caller must store it as a letter.
    auto micro = std::int64_t(std::llround(std::fabs(degrees) * 3600.0 * 1e6));
    std::int64_t perDegree = std::int64_t(3600) * 1000000;
    std::int64_t perMinute = std::int64_t(60) * 1000000;
    auto d = micro / perDegree;
    auto m = (micro % perDegree) / perMinute;
    auto us = micro % perMinute;
    // Reduces the seconds: 29880000 and 1000000 share 40000, which leaves 747/25 = 29.88. For
    // whole minutes us is 0, the divisor is 1000000 and the fraction is 0/1.
    auto g = std::gcd(us, std::int64_t(1000000));
    if (g == 0) g = 1000000;
    Exiv2::URationalValue value;
    value.value_.push_back({std::uint32_t(d), 1});
    value.value_.push_back({std::uint32_t(m), 1});
    value.value_.push_back({std::uint32_t(us / g), std::uint32_t(1000000 / g)});
    exif.add(key, &value);
}

// "HH:mm:ss" with optional fraction of a second.
bool addGpsTime(Exiv2::ExifData& exif, const Exiv2::ExifKey& key, const std::string& text) {
    int h = 0, m = 0;
    double s = 0;
    char tail = 0;
    // Exactly three items must be read. The %c catches anything after the seconds, so "12:30:15Z"
    // yields four and is refused.
    if (std::sscanf(text.c_str(), "%d:%d:%lf%c", &h, &m, &s, &tail) != 3) return false;
    // %lf also reads "nan"; the negated form of the last test refuses it.
    if (h < 0 || h > 24 || m < 0 || m > 59 || !(s >= 0 && s < 61)) return false;
    Exiv2::URationalValue value;
    value.value_.push_back({std::uint32_t(h), 1});
    value.value_.push_back({std::uint32_t(m), 1});
    // Seconds are kept to a hundredth: 15.25 becomes 1525/100, while 15 becomes 15/1.
    auto hundredths = std::uint32_t(std::llround(s * 100));
    if (hundredths % 100 == 0)
        value.value_.push_back({hundredths / 100, 1});
    else
        value.value_.push_back({hundredths, 100});
    exif.add(key, &value);
    return true;
}

// The counterpart of readExif, with the same forms. A value that can't be converted adds no entry,
// and the other entries are not affected.
void writeExif(Exiv2::ExifData& exif, const TagEntry& entry, const PropertyValue& value) {
    Exiv2::ExifKey key(entry.tag);
    switch (entry.form) {
        case TagForm::text:
            if (auto t = textIn(value)) addText(exif, key, *t);
            break;
        // One path serves all three forms because the tag's type, not the form, decides how the
        // numbers are stored.
        case TagForm::number:
        case TagForm::numberList:
        case TagForm::byteList:
            if (auto v = numbersIn(value)) addNumbersOfType(exif, key, *v);
            break;
        case TagForm::version: {
            std::string digits;
            // A text is taken as it stands and must have four characters. Numbers are put together
            // from their parts: [2, 3, 2] gives "0232" and [2, 3] gives "0230".
            if (auto t = value.text()) {
                digits = *t;
            } else if (auto v = numbersIn(value)) {
                int major = clampedInteger<int>((*v)[0]);
                int minor = v->size() > 1 ? clampedInteger<int>((*v)[1]) : 0;
                int patch = v->size() > 2 ? clampedInteger<int>((*v)[2]) : 0;
                char buf[16];
                // The clamps keep each part to its width, so the result has exactly four digits.
                std::snprintf(buf, sizeof buf, "%02d%d%d", std::clamp(major, 0, 99), std::clamp(minor, 0, 9),
                              std::clamp(patch, 0, 9));
                digits = buf;
            }
            if (digits.size() != 4) break;
            // Stored as four undefined bytes without a terminating NUL, the layout that readExif
            // expects.
            Exiv2::DataValue data(reinterpret_cast<const Exiv2::byte*>(digits.data()), 4, Exiv2::invalidByteOrder,
                                  Exiv2::undefined);
            exif.add(key, &data);
            break;
        }
        case TagForm::comment:
            if (auto t = textIn(value)) addComment(exif, key, *t);
            break;
        case TagForm::gpsCoordinate:
            // Only a single number of decimal degrees is accepted, not a list of degrees, minutes
            // and seconds.
            if (auto v = numbersIn(value); v && v->size() == 1) addCoordinate(exif, key, (*v)[0]);
            break;
        case TagForm::gpsTime:
            if (auto t = value.text()) addGpsTime(exif, key, *t);
            break;
        default:
            break;
    }
}

// Builds the property's text first and adds it only if there is one, so a value of the wrong kind
// leaves no empty property behind.
void writeXmp(Exiv2::XmpData& xmp, const TagEntry& entry, const PropertyValue& value) {
    std::optional<std::string> text;
    switch (entry.form) {
        case TagForm::text:
            text = textIn(value);
            break;
        case TagForm::number:
            if (auto v = numbersIn(value); v && v->size() == 1) {
                double x = (*v)[0];
                // Whole numbers are written plainly and others as a fraction: 3 gives "3" and 2.5
                // gives "5/2". parseNumber reads both forms back.
                if (x == std::floor(x)) {
                    text = formatNumber(x);
                } else {
                    auto r = toRational(x);
                    text = std::to_string(r.first) + "/" + std::to_string(r.second);
                }
            }
            break;
        // Here whole numbers are fractions too: [24, 70, 2.5] gives "24/1 70/1 5/2". The blank
        // between them is what readXmp splits at. Negative values become 0/1 in toURational.
        case TagForm::rationalText:
            if (auto v = numbersIn(value)) {
                std::string joined;
                for (double x : *v) {
                    auto r = toURational(x);
                    if (!joined.empty()) joined += ' ';
                    joined += std::to_string(r.first) + "/" + std::to_string(r.second);
                }
                text = joined;
            }
            break;
        default:
            break;
    }
    if (!text) return;
    Exiv2::XmpTextValue xmpValue(*text);
    xmp.add(Exiv2::XmpKey(entry.tag), &xmpValue);
}

// "yyyyMMdd", "yyyy-MM-dd" or "yyyy:MM:dd".
std::optional<Exiv2::DateValue> iptcDate(const std::string& text) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // The patterns are tried in turn, and the tail character makes a wrong one fail. "2024-03-05"
    // read with the first gives 2024, -0 and 3, then "-" as a fourth item, so the second pattern
    // gets its chance.
    if (std::sscanf(text.c_str(), "%4d%2d%2d%c", &y, &m, &d, &tail) != 3 &&
        std::sscanf(text.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) != 3 &&
        std::sscanf(text.c_str(), "%d:%d:%d%c", &y, &m, &d, &tail) != 3)
        return std::nullopt;
    if (y < 0 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    return Exiv2::DateValue(y, m, d);
}

// "HHmmss±HHmm" or "HH:mm:ss±HH:mm"; the zone may be missing.
std::optional<Exiv2::TimeValue> iptcTime(const std::string& text) {
    // Dropping the colons makes both notations alike: "14:07:09-03:30" gives the digits 140709,
    // the sign "-" and the zone 0330.
    std::string digits;
    char sign = '+';
    bool seenSign = false;
    std::string zone;
    for (char c : text) {
        if (c == ':') continue;
        // Only the first sign starts the zone. A second one falls through to the digit test and
        // rejects the text, as does a letter such as "Z".
        if ((c == '+' || c == '-') && !seenSign) {
            seenSign = true;
            sign = c;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        (seenSign ? zone : digits) += c;
    }
    // With the lengths fixed and only digits collected, the substr and stoi calls below can't
    // throw.
    if (digits.size() != 6 || !(zone.empty() || zone.size() == 4)) return std::nullopt;
    int h = std::stoi(digits.substr(0, 2)), m = std::stoi(digits.substr(2, 2)), s = std::stoi(digits.substr(4, 2));
    int zh = zone.empty() ? 0 : std::stoi(zone.substr(0, 2)), zm = zone.empty() ? 0 : std::stoi(zone.substr(2, 2));
    if (h > 23 || m > 59 || s > 60 || zh > 14 || zm > 59) return std::nullopt;
    // The sign goes on hour and minute alike, -3 and -30 in the example, because exiv2 keeps no
    // separate sign and iptcTimeText tests both.
    if (sign == '-') {
        zh = -zh;
        zm = -zm;
    }
    return Exiv2::TimeValue(h, m, s, zh, zm);
}

// A list becomes one entry per text, in order, which readIptc gathers into a list again. Dates and
// times that can't be parsed are skipped one by one.
void writeIptc(Exiv2::IptcData& iptc, const TagEntry& entry, const PropertyValue& value) {
    Exiv2::IptcKey key(entry.tag);
    auto texts = textsIn(value);
    if (texts.empty()) return;
    // A dataset that may occur only once keeps the first text. The list isn't empty here, so
    // resize never has to make up an empty one.
    if (!Exiv2::IptcDataSets::dataSetRepeatable(key.tag(), key.record())) texts.resize(1);
    for (const auto& text : texts) {
        if (entry.form == TagForm::iptcDate) {
            if (auto date = iptcDate(text)) iptc.add(key, &*date);
        } else if (entry.form == TagForm::iptcTime) {
            if (auto time = iptcTime(text)) iptc.add(key, &*time);
        } else {
            Exiv2::StringValue string(text);
            iptc.add(key, &string);
        }
    }
}

// The reverse of copyXmpDatesToIptc: joins a date and its time into one text such as
// "2024-03-05T14:07:09-03:30". Without a time the date stands alone; a time without a date is left
// out, as the joined text has to begin with a date.
void copyIptcDatesToXmp(const Exiv2::IptcData& iptc, Exiv2::XmpData& xmp) {
    for (auto [dateTag, timeTag, xmpTag] : iptcDateTimesInXmp) {
        auto date = iptc.findKey(Exiv2::IptcKey(dateTag));
        if (date == iptc.end()) continue;
        auto* dateValue = dynamic_cast<const Exiv2::DateValue*>(&date->value());
        if (!dateValue) continue;
        auto d = dateValue->getDate();
        char text[64];
        // length is where the date ends, so the time is appended at that point and gets only the
        // room that is left.
        int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
        auto time = iptc.findKey(Exiv2::IptcKey(timeTag));
        if (time != iptc.end())
            if (auto* timeValue = dynamic_cast<const Exiv2::TimeValue*>(&time->value())) {
                auto t = timeValue->getTime();
                bool negative = t.tzHour < 0 || t.tzMinute < 0;
                std::snprintf(text + length, sizeof text - std::size_t(length), "T%02d:%02d:%02d%c%02d:%02d", t.hour,
                              t.minute, t.second, negative ? '-' : '+', std::abs(t.tzHour), std::abs(t.tzMinute));
            }
        Exiv2::XmpTextValue value(text);
        xmp.add(Exiv2::XmpKey(xmpTag), &value);
    }
}

// Accepts a null block, so the result of blockIn can be passed on unchecked. The pointer returned
// refers into the dictionary and holds only as long as that entry does.
const PropertyValue* entryIn(const PropertyDictionary* block, const char* key) {
    if (!block) return nullptr;
    auto it = block->find(key);
    return it == block->end() ? nullptr : &it->second;
}

// A block that isn't there gives null, which entryIn takes as having no entries.
const PropertyDictionary* blockIn(const PropertyDictionary& properties, std::string_view name) {
    auto it = properties.find(name);
    return it == properties.end() ? nullptr : it->second.dictionary();
}

// A reference letter and a signed value as one signed value: the letter for
// the negative side ("S", "W") negates what is stored.
double signedByReference(double value, const PropertyValue* ref, const char* negativeLetter) {
    if (ref) {
        // Upper and lower case count alike, so negativeLetter itself must be a capital. 33.5 with
        // "S" or "s" gives -33.5; with another letter, or none, the value keeps its own sign.
        if (auto t = ref->text(); t && t->size() == 1 && std::toupper(static_cast<unsigned char>((*t)[0])) ==
                                                             negativeLetter[0])
            return -value;
    }
    return value;
}

// Latitude and longitude are stored as positive degrees with their letters.
void writeGpsPosition(Exiv2::ExifData& exif, const PropertyDictionary& gps, const char* valueKey,
                      const char* refKey, const char* valueTag, const char* refTag, const char* positive,
                      const char* negative) {
    auto value = entryIn(&gps, valueKey);
    if (!value) return;
    auto v = numbersIn(*value);
    if (!v || v->size() != 1) return;
    // The letter written comes from the combined sign and is not copied from the dictionary. -33.5
    // without a letter is stored as 33.5 with "S", and 0 gets the positive letter. The stored
    // degrees and their letter can't contradict each other this way.
    double signedValue = signedByReference((*v)[0], entryIn(&gps, refKey), negative);
    addCoordinate(exif, Exiv2::ExifKey(valueTag), signedValue);
    addText(exif, Exiv2::ExifKey(refTag), signedValue < 0 ? negative : positive);
}

// The altitude is stored without a sign, like the coordinates, but its reference is a number: 1
// marks the negative side.
void writeGpsAltitude(Exiv2::ExifData& exif, const PropertyDictionary& gps) {
    auto value = entryIn(&gps, "Altitude");
    auto ref = entryIn(&gps, "AltitudeRef");
    std::optional<double> refNumber;
    if (ref)
        if (auto r = numbersIn(*ref); r && r->size() == 1) refNumber = (*r)[0];
    // A reference without an altitude is written as it was given.
    if (!value) {
        if (refNumber) addNumbersOfType(exif, Exiv2::ExifKey("Exif.GPSInfo.GPSAltitudeRef"), {*refNumber});
        return;
    }
    auto v = numbersIn(*value);
    if (!v || v->size() != 1) return;
    // A reference of 1 negates the value: 12 with 1 means -12 and is stored as 12 with 1. -12
    // without a reference is stored the same way.
    double signedValue = (refNumber && std::llround(*refNumber) == 1) ? -(*v)[0] : (*v)[0];
    addNumbersOfType(exif, Exiv2::ExifKey("Exif.GPSInfo.GPSAltitude"), {std::fabs(signedValue)});
    // A positive altitude given without a reference gets none. In the other cases the reference is
    // worked out from the sign, so it agrees with the value above.
    if (refNumber || signedValue < 0)
        addNumbersOfType(exif, Exiv2::ExifKey("Exif.GPSInfo.GPSAltitudeRef"), {signedValue < 0 ? 1.0 : 0.0});
}

// The keys that fromProperties takes out of its table loop because value and reference must be
// written together. The list has to match the calls of writeGpsPosition and writeGpsAltitude: a
// key listed here without such a call would be lost, and one missing here would be written by both
// paths.
bool isGpsSignedEntry(std::string_view key) {
    return key == "Latitude" || key == "LatitudeRef" || key == "Longitude" || key == "LongitudeRef" ||
           key == "DestLatitude" || key == "DestLatitudeRef" || key == "DestLongitude" ||
           key == "DestLongitudeRef" || key == "Altitude" || key == "AltitudeRef";
}

// A resolution in dots per inch from a number or a numeric text.
std::optional<double> dpiValue(const PropertyValue* value) {
    if (!value) return std::nullopt;
    auto v = numbersIn(*value);
    // The negated comparison refuses zero and negative values; a resolution must be positive to be
    // of use.
    if (!v || v->size() != 1 || !((*v)[0] > 0)) return std::nullopt;
    return (*v)[0];
}

}  // namespace

// Works in stages that build on each other. The tag table places the plain entries, then the GPS
// values that depend on a reference are added, then top-level values fill gaps in the main
// directory, and last the IPTC entries are moved or marked for the chosen storage. Each stage
// looks at what the earlier ones left in data, so their order matters.
ExivData fromProperties(const PropertyDictionary& properties, IptcStorage iptcStorage) {
    ExivData data;
    for (const auto& entry : tagTable()) {
        const PropertyDictionary* block = blockIn(properties, entry.block);
        const PropertyValue* value = entryIn(block, entry.key);
        if (!value) continue;
        std::string_view tag(entry.tag);
        // Written one at a time, a negative latitude would lose its sign, since addCoordinate
        // stores the magnitude only.
        if (std::string_view(entry.block) == "{GPS}" && isGpsSignedEntry(entry.key)) continue;
        if (tag.starts_with("Exif."))
            writeExif(data.exif, entry, *value);
        else if (tag.starts_with("Iptc."))
            writeIptc(data.iptc, entry, *value);
        else if (tag.starts_with("Xmp."))
            writeXmp(data.xmp, entry, *value);
    }

    if (auto gps = blockIn(properties, "{GPS}")) {
        writeGpsPosition(data.exif, *gps, "Latitude", "LatitudeRef", "Exif.GPSInfo.GPSLatitude",
                         "Exif.GPSInfo.GPSLatitudeRef", "N", "S");
        writeGpsPosition(data.exif, *gps, "Longitude", "LongitudeRef", "Exif.GPSInfo.GPSLongitude",
                         "Exif.GPSInfo.GPSLongitudeRef", "E", "W");
        writeGpsPosition(data.exif, *gps, "DestLatitude", "DestLatitudeRef", "Exif.GPSInfo.GPSDestLatitude",
                         "Exif.GPSInfo.GPSDestLatitudeRef", "N", "S");
        writeGpsPosition(data.exif, *gps, "DestLongitude", "DestLongitudeRef", "Exif.GPSInfo.GPSDestLongitude",
                         "Exif.GPSInfo.GPSDestLongitudeRef", "E", "W");
        writeGpsAltitude(data.exif, *gps);
        // A reference letter without its value still travels as it was.
        for (auto [valueKey, refKey, refTag] :
             {std::tuple{"Latitude", "LatitudeRef", "Exif.GPSInfo.GPSLatitudeRef"},
              std::tuple{"Longitude", "LongitudeRef", "Exif.GPSInfo.GPSLongitudeRef"},
              std::tuple{"DestLatitude", "DestLatitudeRef", "Exif.GPSInfo.GPSDestLatitudeRef"},
              std::tuple{"DestLongitude", "DestLongitudeRef", "Exif.GPSInfo.GPSDestLongitudeRef"}}) {
            auto ref = entryIn(gps, refKey);
            // Where the value's key exists, writeGpsPosition has dealt with the letter. If that
            // value was unusable, neither of the two is written.
            if (ref && !entryIn(gps, valueKey))
                if (auto t = ref->text()) addText(data.exif, Exiv2::ExifKey(refTag), *t);
        }
    }

    // Top-level entries fill what the main directory does not say itself.
    auto missing = [&](const char* tag) { return data.exif.findKey(Exiv2::ExifKey(tag)) == data.exif.end(); };
    // Must follow the table loop, as missing() looks at what has been written so far. Only
    // orientations from 1 to 8, the range Exif defines, are taken over.
    if (missing("Exif.Image.Orientation"))
        if (auto v = entryIn(&properties, "Orientation"))
            if (auto n = numbersIn(*v); n && n->size() == 1 && (*n)[0] >= 1 && (*n)[0] <= 8)
                addNumbersOfType(data.exif, Exiv2::ExifKey("Exif.Image.Orientation"), *n);
    auto dpiX = dpiValue(entryIn(&properties, "DPIWidth"));
    auto dpiY = dpiValue(entryIn(&properties, "DPIHeight"));
    // Both resolutions must be absent, so a value from the "{TIFF}" block is never paired with one
    // from the top level.
    if ((dpiX || dpiY) && missing("Exif.Image.XResolution") && missing("Exif.Image.YResolution")) {
        double x = dpiX.value_or(*dpiY), y = dpiY.value_or(*dpiX);
        addNumbersOfType(data.exif, Exiv2::ExifKey("Exif.Image.XResolution"), {x});
        addNumbersOfType(data.exif, Exiv2::ExifKey("Exif.Image.YResolution"), {y});
        // The values are dots per inch, and 2 is the code for inches.
        if (missing("Exif.Image.ResolutionUnit"))
            addNumbersOfType(data.exif, Exiv2::ExifKey("Exif.Image.ResolutionUnit"), {2});
    }

    // With no IPTC entries nothing is added, so a file doesn't get a record that holds only a
    // character set.
    if (!data.iptc.empty()) {
        if (iptcStorage == IptcStorage::xmp) {
            // The character set is named because data.iptc carries no entry for it at this point;
            // the texts come from the dictionary and are UTF-8.
            Exiv2::copyIptcToXmp(data.iptc, data.xmp, "UTF-8");
            // Has to run before the clear() below, since it reads the dates from data.iptc.
            copyIptcDatesToXmp(data.iptc, data.xmp);
            data.iptc.clear();
        } else {
            // The escape sequence that declares UTF-8 in an IPTC envelope. Without it readers may
            // take the texts for another encoding.
            Exiv2::StringValue utf8("\x1b%G");
            data.iptc.add(Exiv2::IptcKey("Iptc.Envelope.CharacterSet"), &utf8);
        }
    }
    return data;
}

}  // namespace velmora::Metadata::detail
