// Reading: exiv2's Exif, IPTC and XMP entries into the property dictionary.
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

// ---------------------------------------------------------------- set-up

// The XMP toolkit is not thread-safe; exiv2 takes this lock around its use
// (possibly nested).
std::recursive_mutex xmpToolkitMutex;

void lockXmpToolkit(void* /*data*/, bool lock) {
    if (lock)
        xmpToolkitMutex.lock();
    else
        xmpToolkitMutex.unlock();
}

// ---------------------------------------------------------------- reading

std::optional<PropertyValue> readExif(const Exiv2::Value& value, TagForm form) {
    // Nothing is returned for an entry that can't be read in full, and toProperties then leaves
    // its key out.
    if (value.count() <= 0) return std::nullopt;
    switch (form) {
        case TagForm::text:
            return PropertyValue(textOf(value));
        case TagForm::number:
            if (auto v = numbers(value)) return numberOrList(*v);
            return std::nullopt;
        // These two forms give a list even for a single component, so a reader of the dictionary
        // meets one kind of value for the key.
        case TagForm::numberList:
        case TagForm::byteList:
            if (auto v = numbers(value)) return listOf(*v);
            return std::nullopt;
        // The four digits stand as bytes or as text: two for the major number, one for the minor,
        // one for the patch. "0232" becomes [2, 3, 2]. A zero patch is dropped, so "0230" becomes
        // [2, 3], and writeExif fills the zero in again.
        case TagForm::version: {
            std::string digits = value.typeId() == Exiv2::undefined || value.typeId() == Exiv2::unsignedByte
                                     ? bytesOf(value)
                                     : untilNul(value.toString());
            if (digits.size() != 4) return std::nullopt;
            for (char c : digits)
                if (c < '0' || c > '9') return std::nullopt;
            PropertyList out{double((digits[0] - '0') * 10 + (digits[1] - '0')), double(digits[2] - '0')};
            if (digits[3] != '0') out.emplace_back(double(digits[3] - '0'));
            return PropertyValue(std::move(out));
        }
        // comment() decodes the text without its leading character code, which textOf would keep.
        // Padding, whether NULs or trailing blanks, is cut off.
        case TagForm::comment: {
            if (auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&value)) {
                auto text = untilNul(comment->comment());
                while (!text.empty() && text.back() == ' ') text.pop_back();
                return PropertyValue(asUtf8(std::move(text)));
            }
            return PropertyValue(textOf(value));
        }
        // A single component is already decimal degrees. Three are degrees, minutes and seconds:
        // 48, 51, 29.88 gives 48 + 51/60 + 29.88/3600 = 48.8583. The result has no sign, since the
        // hemisphere letter is a separate entry.
        case TagForm::gpsCoordinate: {
            auto v = numbers(value);
            if (!v) return std::nullopt;
            if (v->size() == 1) return (*v)[0];
            if (v->size() != 3) return std::nullopt;
            return (*v)[0] + (*v)[1] / 60.0 + (*v)[2] / 3600.0;
        }
        case TagForm::gpsTime: {
            auto v = numbers(value);
            if (!v || v->size() != 3) return std::nullopt;
            // A time of day (a leap second allowed); anything else, such as an
            // hour beyond any integer, is a malformed entry.
            const double h = (*v)[0], m = (*v)[1], sec = (*v)[2];
            // The comparisons are written positively inside the negation so that a NaN fails too.
            // They must come before the casts to int below, which are undefined for a double out
            // of int's range.
            if (!(h >= 0 && h < 24 && m >= 0 && m < 60 && sec >= 0 && sec < 61)) return std::nullopt;
            char buf[48];
            std::snprintf(buf, sizeof buf, "%02d:%02d:%05.2f", int((*v)[0]), int((*v)[1]), (*v)[2]);
            return PropertyValue(std::string(buf));
        }
        default:
            return std::nullopt;
    }
}

// XMP holds its values as text, so numbers are parsed here instead of going through numbers(). The
// forms that the switch doesn't name give nothing.
std::optional<PropertyValue> readXmp(const Exiv2::Value& value, TagForm form) {
    std::string text = asUtf8(value.toString());
    switch (form) {
        case TagForm::text:
            return PropertyValue(std::move(text));
        case TagForm::number:
            if (auto v = parseNumber(text)) return *v;
            return std::nullopt;
        // Fractions parted by blanks, as writeXmp joins them: "24/1 70/1 5/2" becomes [24, 70,
        // 2.5]. Repeated blanks are skipped, but one part that is no number, such as "0/0", drops
        // the whole entry, because the meaning of the others depends on their position.
        case TagForm::rationalText: {
            PropertyList out;
            std::size_t pos = 0;
            while (pos < text.size()) {
                auto end = text.find(' ', pos);
                if (end == std::string::npos) end = text.size();
                if (end > pos) {
                    auto v = parseNumber(std::string_view(text).substr(pos, end - pos));
                    if (!v) return std::nullopt;
                    out.emplace_back(*v);
                }
                pos = end + 1;
            }
            if (out.empty()) return std::nullopt;
            return PropertyValue(std::move(out));
        }
        default:
            return std::nullopt;
    }
}

// Gives "yyyyMMdd", the first pattern that iptcDate tries when writing. A value that exiv2 didn't
// parse as a date passes through as its own text.
std::string iptcDateText(const Exiv2::Value& value) {
    if (auto* date = dynamic_cast<const Exiv2::DateValue*>(&value)) {
        auto d = date->getDate();
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
        return buf;
    }
    return asUtf8(value.toString());
}

// Gives "HHmmss±HHmm", which iptcTime reads back. exiv2 puts the sign on the zone's hour and
// minute alike, so both are tested: a zone of minus thirty minutes has hour 0 and shows its sign
// in the minute only.
std::string iptcTimeText(const Exiv2::Value& value) {
    if (auto* time = dynamic_cast<const Exiv2::TimeValue*>(&value)) {
        auto t = time->getTime();
        bool negative = t.tzHour < 0 || t.tzMinute < 0;
        char buf[48];
        std::snprintf(buf, sizeof buf, "%02d%02d%02d%c%02d%02d", t.hour, t.minute, t.second, negative ? '-' : '+',
                      std::abs(t.tzHour), std::abs(t.tzMinute));
        return buf;
    }
    return asUtf8(value.toString());
}

// Walks all entries instead of using findKey, which stops at the first, because a dataset such as
// keywords may occur many times. Order is kept. iptcList gives a list even for one text, iptcText
// only for several, and the other forms take the first.
std::optional<PropertyValue> readIptc(const Exiv2::IptcData& iptc, const char* tag, TagForm form) {
    Exiv2::IptcKey key(tag);
    std::vector<std::string> texts;
    for (const auto& datum : iptc) {
        if (datum.tag() != key.tag() || datum.record() != key.record()) continue;
        const auto& value = datum.value();
        if (form == TagForm::iptcDate)
            texts.push_back(iptcDateText(value));
        else if (form == TagForm::iptcTime)
            texts.push_back(iptcTimeText(value));
        else
            texts.push_back(asUtf8(value.toString()));
    }
    if (texts.empty()) return std::nullopt;
    if (form == TagForm::iptcList || (form == TagForm::iptcText && texts.size() > 1))
        return PropertyValue(PropertyList(texts.begin(), texts.end()));
    return PropertyValue(texts.front());
}

// Only the application record counts. A file whose IPTC holds nothing but envelope entries, such
// as the character set, still gets its texts from XMP in toProperties.
bool hasApplicationRecord(const Exiv2::IptcData& iptc) {
    for (const auto& datum : iptc)
        if (datum.record() == Exiv2::IptcDataSets::application2) return true;
    return false;
}

// "yyyy-MM-dd", optionally followed by "THH:mm", ":ss", fractions and a zone.
void copyXmpDatesToIptc(const Exiv2::XmpData& xmp, Exiv2::IptcData& iptc) {
    for (auto [dateTag, timeTag, xmpTag] : iptcDateTimesInXmp) {
        auto it = xmp.findKey(Exiv2::XmpKey(xmpTag));
        if (it == xmp.end()) continue;
        // What copyXmpToIptc has already filled in stays. With both parts there the pair is
        // skipped, and an existing date is not added again.
        bool hasDate = iptc.findKey(Exiv2::IptcKey(dateTag)) != iptc.end();
        if (hasDate && iptc.findKey(Exiv2::IptcKey(timeTag)) != iptc.end()) continue;
        std::string text = it->value().toString();
        int y = 0, mo = 0, d = 0, consumed = 0;
        // %n stores the number of characters read and isn't counted in sscanf's result, hence 3.
        // For "2024-03-05T14:07:09.25+02:00" consumed is 10, and the rest starts at the "T".
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &consumed) != 3) continue;
        if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31) continue;
        Exiv2::DateValue date(y, mo, d);
        if (!hasDate) iptc.add(Exiv2::IptcKey(dateTag), &date);
        std::string rest = text.substr(std::size_t(consumed));
        int h = 0, mi = 0, sec = 0, used = 0;
        // The date has been added by now, so a text without a time, or with a bad one, still
        // yields its date.
        if (std::sscanf(rest.c_str(), "T%2d:%2d%n", &h, &mi, &used) != 2) continue;
        rest = rest.substr(std::size_t(used));
        // Seconds are optional. After ":09" the rest is ".25+02:00"; the fraction is passed over
        // by the search for the zone, as the IPTC time has whole seconds only.
        if (std::sscanf(rest.c_str(), ":%2d%n", &sec, &used) == 1) rest = rest.substr(std::size_t(used));
        auto zoneAt = rest.find_first_of("+-Z");
        int zh = 0, zm = 0;
        if (zoneAt != std::string::npos && rest[zoneAt] != 'Z') {
            // "+02:00" gives 2 and 0. A zone that is missing, "Z" or not in the form "hh:mm"
            // leaves both at 0.
            if (std::sscanf(rest.c_str() + zoneAt + 1, "%2d:%2d", &zh, &zm) != 2) zh = zm = 0;
            // Both parts take the sign, the convention that iptcTimeText relies on.
            if (rest[zoneAt] == '-') {
                zh = -zh;
                zm = -zm;
            }
        }
        if (h > 23 || mi > 59 || sec > 60) continue;
        Exiv2::TimeValue time(h, mi, sec, zh, zm);
        iptc.add(Exiv2::IptcKey(timeTag), &time);
    }
}

}  // namespace

// call_once makes other threads wait until the first has finished, so no caller goes on with a
// half-prepared library. If the set-up throws, the flag stays unset and the next call tries again.
// The log level and the file support are process-wide settings.
void initializeExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // The lock function has to be given here, with the initialization, to cover later use of
        // the toolkit. Its data pointer is null because the mutex stands at file scope.
        Exiv2::XmpParser::initialize(lockXmpToolkit, nullptr);
        Exiv2::enableBMFF(true);
    });
}

PropertyDictionary toProperties(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc,
                                const Exiv2::XmpData& xmp) {
    // Declared outside the if because iptcSource may point to it until the loop over the tag table
    // is done.
    Exiv2::IptcData iptcFromXmp;
    const Exiv2::IptcData* iptcSource = &iptc;
    if (!hasApplicationRecord(iptc) && !xmp.empty()) {
        try {
            Exiv2::copyXmpToIptc(xmp, iptcFromXmp);
            copyXmpDatesToIptc(xmp, iptcFromXmp);
            // Switched only after both copies have succeeded, so an exception halfway leaves the
            // file's own IPTC data as the source and not a partial copy.
            iptcSource = &iptcFromXmp;
        } catch (...) {
            // IPTC taken from XMP is a convenience: without it, there is none.
        }
    }

    std::map<std::string, PropertyDictionary, std::less<>> blocks;
    // The table drives the reading: the tag's prefix picks the source, the form picks the
    // conversion. Metadata without a table entry doesn't reach the dictionary.
    for (const auto& entry : tagTable()) {
        std::optional<PropertyValue> value;
        std::string_view tag(entry.tag);
        if (tag.starts_with("Exif.")) {
            auto it = exif.findKey(Exiv2::ExifKey(entry.tag));
            if (it != exif.end()) value = readExif(it->value(), entry.form);
        } else if (tag.starts_with("Iptc.")) {
            value = readIptc(*iptcSource, entry.tag, entry.form);
        } else if (tag.starts_with("Xmp.")) {
            auto it = xmp.findKey(Exiv2::XmpKey(entry.tag));
            if (it != xmp.end()) value = readXmp(it->value(), entry.form);
        }
        // A block comes into being with its first value. Should two tags share a block and key,
        // the later one in the table that has a value wins.
        if (value) blocks[entry.block][entry.key] = std::move(*value);
    }

    PropertyDictionary result;
    for (auto& [name, block] : blocks)
        if (!block.empty()) result[name] = std::move(block);
    return result;
}

}  // namespace velmora::Metadata::detail
