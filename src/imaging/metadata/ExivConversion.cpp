/*
 * Converts image metadata between Exiv2's Exif, IPTC and XMP containers and nested property
 * dictionaries grouped by block name. Both directions walk the same tag table: the prefix of an
 * entry's tag picks the container and its form picks the value conversion. A value that does not
 * fit its form is left out rather than reported. Reading derives IPTC from XMP when there is no
 * application record. Writing goes through the table first, then the signed GPS values, then
 * top-level orientation and resolution, and settles where IPTC goes last, because the last two
 * steps look at what is already stored.
 */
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

#include "imaging/metadata/MetadataTags.h"

namespace velmora::Metadata::detail {

namespace {

// ---------------------------------------------------------------- set-up

// The XMP toolkit is not thread-safe; exiv2 takes this lock around its use
// (possibly nested).
std::recursive_mutex xmpToolkitMutex;

// Exiv2 calls this with true before and false after it uses the toolkit. The mutex has to be
// recursive because one thread may take the lock again while holding it, which would deadlock a
// plain mutex.
void lockXmpToolkit(void* /*data*/, bool lock) {
    if (lock)
        xmpToolkitMutex.lock();
    else
        xmpToolkitMutex.unlock();
}

// ---------------------------------------------------------------- texts

bool isValidUtf8(std::string_view s) {
    // Walks the text one encoded character at a time. The high bits of the lead byte tell how many
    // continuation bytes must follow: 0xC3 is 110xxxxx, so one more byte is expected. An empty
    // text counts as valid.
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        if (c < 0x80)
            extra = 0;
        else if ((c >> 5) == 0x6)
            extra = 1;
        else if ((c >> 4) == 0xE)
            extra = 2;
        else if ((c >> 3) == 0x1E)
            extra = 3;
        else
            return false;
        // A sequence cut off by the end of the text is rejected here, before the loop below would
        // index past the last byte.
        if (s.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += extra + 1;
    }
    return true;
}

// Texts in the dictionary are UTF-8; anything else is taken as Latin-1.
std::string asUtf8(std::string s) {
    // One malformed sequence is enough to have the whole text converted as Latin-1; the two
    // encodings are not mixed within a text.
    if (isValidUtf8(s)) return s;
    std::string out;
    // Each Latin-1 byte becomes at most two UTF-8 bytes, so this is the upper bound.
    out.reserve(s.size() * 2);
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Splits the byte into its top two and low six bits. 0xE9 gives 0xC0 | 3 = 0xC3 and
            // then 0x80 | 0x29 = 0xA9, the UTF-8 form of U+00E9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Up to the first NUL: Exif texts are NUL-terminated and sometimes padded.
std::string untilNul(std::string s) {
    auto nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

std::string trimmed(std::string_view s) {
    auto first = s.find_first_not_of(" \t");
    // A text of nothing but spaces and tabs becomes empty, which parseNumber takes as no number.
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

std::string formatNumber(double x) {
    // Whole numbers are printed without a decimal point or exponent, so 72.0 becomes "72". The
    // limit of 1e15 keeps the cast well inside the 64-bit range and in the region where doubles
    // hold whole numbers exactly.
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15) return std::to_string(std::int64_t(x));
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back as the same double,
    // regardless of locale. That takes far fewer than 64 characters.
    auto result = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, result.ptr);
}

// A whole text that is a decimal number or a fraction "a/b".
std::optional<double> parseNumber(std::string_view text) {
    std::string s = trimmed(text);
    if (s.empty()) return std::nullopt;
    auto slash = s.find('/');
    auto parse = [](std::string_view part) -> std::optional<double> {
        double v = 0;
        auto begin = part.data();
        // from_chars accepts a leading minus but not a plus, so the plus is stepped over by hand.
        if (!part.empty() && part.front() == '+') ++begin;
        auto [ptr, ec] = std::from_chars(begin, part.data() + part.size(), v);
        // The whole part has to be used up, so "12abc" is no number. from_chars also understands
        // "inf" and "nan", which the finite check turns away.
        if (ec != std::errc() || ptr != part.data() + part.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    };
    if (slash == std::string::npos) return parse(s);
    // Only the outer blanks were trimmed, so "1/2" gives 0.5 while "1 / 2" fails. A second slash
    // ends up in the denominator and fails there too.
    auto num = parse(std::string_view(s).substr(0, slash));
    auto den = parse(std::string_view(s).substr(slash + 1));
    // Fractions such as "0/0" or "5/0" count as no number, so callers never see an infinity or NaN
    // from here.
    if (!num || !den || *den == 0) return std::nullopt;
    return *num / *den;
}

// ---------------------------------------------------------------- numbers

// The closest fraction with a denominator of at most maxDen whose numerator
// stays within maxNum (continued fractions). x must be finite and >= 0.
std::pair<std::int64_t, std::int64_t> closestFraction(double x, std::int64_t maxNum, std::int64_t maxDen) {
    // Values at or above the limit saturate instead of wrapping when the callers narrow the
    // numerator to 32 bits.
    if (x >= double(maxNum)) return {maxNum, 1};
    if (x == std::floor(x)) return {std::int64_t(x), 1};
    // p1/q1 is the latest convergent and p0/q0 the one before it. The start values 1/0 and 0/1 are
    // the usual seeds, which make the first step produce floor(x)/1.
    std::int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double r = x;
    for (int i = 0; i < 64; ++i) {
        // Each round takes the whole part of r and goes on with the reciprocal of the rest. For
        // 2.5 the first round gives 2/1 and r = 2, and the second gives (2*2+1)/(2*1+0) = 5/2 with
        // nothing left over.
        double a = std::floor(r);
        if (a > double(maxNum)) break;
        auto ai = std::int64_t(a);
        std::int64_t p2 = ai * p1 + p0;
        std::int64_t q2 = ai * q1 + q0;
        // The last convergent within both limits is kept. For 1e-9 the first round gives 0/1, the
        // next denominator would be about 1e9, and so the result is 0/1.
        if (q2 > maxDen || p2 > maxNum) break;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        double frac = r - a;
        // Stops once the rest is mere rounding noise; its reciprocal would be a huge, meaningless
        // next term. The second test ends the loop when the fraction already matches x to about
        // double precision.
        if (frac < 1e-12 || std::fabs(double(p1) / double(q1) - x) < 1e-15 * std::max(1.0, x)) break;
        r = 1.0 / frac;
    }
    if (q1 == 0) return {std::int64_t(std::llround(x)), 1};
    return {p1, q1};
}

Exiv2::URational toURational(double x) {
    // An unsigned rational cannot hold a negative number, so those become 0/1, as do NaN and
    // infinities. The denominator is never zero, which numberAt would refuse on reading back.
    if (!std::isfinite(x) || x <= 0) return {0, 1};
    auto [n, d] = closestFraction(x, std::numeric_limits<std::uint32_t>::max(), 1000000);
    return {std::uint32_t(n), std::uint32_t(d)};
}

Exiv2::Rational toRational(double x) {
    if (!std::isfinite(x)) return {0, 1};
    // The fraction is found for the magnitude and the sign is put on the numerator afterwards,
    // since closestFraction needs x >= 0. The numerator limit is the largest int32, so negating it
    // still fits.
    auto [n, d] = closestFraction(std::fabs(x), std::numeric_limits<std::int32_t>::max(), 1000000);
    return {std::int32_t(x < 0 ? -n : n), std::int32_t(d)};
}

// Gives component i as a finite double, or nothing if it has no numeric meaning. The index must
// not be negative.
std::optional<double> numberAt(const Exiv2::Value& value, long i) {
    switch (value.typeId()) {
        case Exiv2::unsignedRational: {
            // Read from the stored pairs directly, because toRational returns signed 32-bit parts
            // and would misread numerators or denominators above 2147483647.
            auto* v = dynamic_cast<const Exiv2::URationalValue*>(&value);
            if (!v || i >= long(v->value_.size())) return std::nullopt;
            auto r = v->value_[i];
            if (r.second == 0) return std::nullopt;
            return double(r.first) / double(r.second);
        }
        case Exiv2::signedRational: {
            auto r = value.toRational(i);
            if (r.second == 0) return std::nullopt;
            return double(r.first) / double(r.second);
        }
        case Exiv2::tiffFloat:
        case Exiv2::tiffDouble: {
            double v = value.toFloat(i);
            if (!std::isfinite(v)) return std::nullopt;
            return v;
        }
        case Exiv2::unsignedByte:
        case Exiv2::signedByte:
        case Exiv2::unsignedShort:
        case Exiv2::signedShort:
        case Exiv2::unsignedLong:
        case Exiv2::signedLong:
        case Exiv2::tiffIfd:
        case Exiv2::undefined:
            return double(value.toLong(i));
        case Exiv2::asciiString:
        case Exiv2::string:
        case Exiv2::xmpText:
            // A text holds one number as a whole, so the index plays no part here; numbers() asks
            // for such a text only once.
            return parseNumber(untilNul(value.toString()));
        default:
            return std::nullopt;
    }
}

std::optional<std::vector<double>> numbers(const Exiv2::Value& value) {
    std::vector<double> out;
    long n = value.count();
    // For texts count() is the number of characters, not of numbers, so without this "300" would
    // be parsed once per character and give several equal values.
    if (value.typeId() == Exiv2::asciiString || value.typeId() == Exiv2::string) n = 1;
    for (long i = 0; i < n; ++i) {
        auto v = numberAt(value, i);
        // One unusable component discards the whole value. Dropping just that component would
        // shift the ones after it, and callers rely on position, as with degrees, minutes and
        // seconds.
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    // A returned vector is never empty, so callers may read its first element without checking.
    if (out.empty()) return std::nullopt;
    return out;
}

PropertyValue numberOrList(const std::vector<double>& values) {
    // A single value becomes a plain number and several become a list, so a reader of a number
    // entry has to expect both. listOf keeps the list even for one value.
    if (values.size() == 1) return values.front();
    return PropertyList(values.begin(), values.end());
}

PropertyValue listOf(const std::vector<double>& values) { return PropertyList(values.begin(), values.end()); }

// The raw bytes of an undefined or byte value.
std::string bytesOf(const Exiv2::Value& value) {
    std::string out(std::size_t(value.size()), '\0');
    // The byte order argument has no effect on single bytes; copy() merely requires one.
    if (!out.empty()) value.copy(reinterpret_cast<Exiv2::byte*>(out.data()), Exiv2::littleEndian);
    return out;
}

std::string textOf(const Exiv2::Value& value) {
    switch (value.typeId()) {
        case Exiv2::undefined:
        case Exiv2::unsignedByte:
            // toString() would print such values as decimal numbers separated by blanks, so the
            // characters are taken from the raw bytes instead.
            return asUtf8(untilNul(bytesOf(value)));
        default:
            return asUtf8(untilNul(value.toString()));
    }
}

// ---------------------------------------------------------------- reading

std::optional<PropertyValue> readExif(const Exiv2::Value& value, TagForm form) {
    // An entry that exists but holds no components is treated as if it were absent.
    if (value.count() <= 0) return std::nullopt;
    switch (form) {
        case TagForm::text:
            return PropertyValue(textOf(value));
        case TagForm::number:
            if (auto v = numbers(value)) return numberOrList(*v);
            return std::nullopt;
        case TagForm::numberList:
        case TagForm::byteList:
            if (auto v = numbers(value)) return listOf(*v);
            return std::nullopt;
        case TagForm::version: {
            // Raw bytes are used when the value has them and are not cut at a NUL, so a NUL among
            // the four bytes fails the digit check below.
            std::string digits = value.typeId() == Exiv2::undefined || value.typeId() == Exiv2::unsignedByte
                                     ? bytesOf(value)
                                     : untilNul(value.toString());
            if (digits.size() != 4) return std::nullopt;
            for (char c : digits)
                if (c < '0' || c > '9') return std::nullopt;
            // The first two digits form the major number and the third the minor one. A fourth
            // digit is added only when it is not zero: "0230" gives [2, 3] and "0231" gives [2, 3,
            // 1].
            PropertyList out{double((digits[0] - '0') * 10 + (digits[1] - '0')), double(digits[2] - '0')};
            if (digits[3] != '0') out.emplace_back(double(digits[3] - '0'));
            return PropertyValue(std::move(out));
        }
        case TagForm::comment: {
            if (auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&value)) {
                // comment() yields the text without its charset prefix. Trailing blanks are then
                // removed, as the field is often padded with them.
                auto text = untilNul(comment->comment());
                while (!text.empty() && text.back() == ' ') text.pop_back();
                return PropertyValue(asUtf8(std::move(text)));
            }
            return PropertyValue(textOf(value));
        }
        case TagForm::gpsCoordinate: {
            auto v = numbers(value);
            if (!v) return std::nullopt;
            // A single component is taken as decimal degrees already. Three are degrees, minutes
            // and seconds: 33, 51, 30 gives 33 + 0.85 + 0.00833 = 33.85833. The result carries no
            // sign; the hemisphere stays in the separate reference entry.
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
            // The ranges must be checked before the casts to int below, because converting a
            // double that does not fit an int is undefined behaviour.
            if (!(h >= 0 && h < 24 && m >= 0 && m < 60 && sec >= 0 && sec < 61)) return std::nullopt;
            char buf[48];
            // Hours and minutes lose any fraction, while seconds keep two decimals padded to five
            // characters: 12, 5, 9.5 gives "12:05:09.50".
            std::snprintf(buf, sizeof buf, "%02d:%02d:%05.2f", int((*v)[0]), int((*v)[1]), (*v)[2]);
            return PropertyValue(std::string(buf));
        }
        default:
            return std::nullopt;
    }
}

std::optional<PropertyValue> readXmp(const Exiv2::Value& value, TagForm form) {
    std::string text = asUtf8(value.toString());
    switch (form) {
        case TagForm::text:
            return PropertyValue(std::move(text));
        case TagForm::number:
            if (auto v = parseNumber(text)) return *v;
            return std::nullopt;
        // Splits a text such as "24/1 70/1" at blanks into [24, 70]. One piece that is not a
        // number makes the whole entry unreadable, so the list never has fewer items than the text
        // had pieces.
        case TagForm::rationalText: {
            PropertyList out;
            std::size_t pos = 0;
            while (pos < text.size()) {
                auto end = text.find(' ', pos);
                if (end == std::string::npos) end = text.size();
                // Repeated blanks leave an empty piece, which is skipped instead of failing as a
                // number.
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

std::string iptcDateText(const Exiv2::Value& value) {
    if (auto* date = dynamic_cast<const Exiv2::DateValue*>(&value)) {
        auto d = date->getDate();
        char buf[32];
        // Digits only, as in "20240105", which is the first of the layouts iptcDate reads back.
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
        return buf;
    }
    return asUtf8(value.toString());
}

std::string iptcTimeText(const Exiv2::Value& value) {
    if (auto* time = dynamic_cast<const Exiv2::TimeValue*>(&value)) {
        auto t = time->getTime();
        // Hours and minutes of the zone both carry its sign, so either one marks it as negative.
        // The minutes matter for an offset of -00:30, where the hour is 0. The sign is printed
        // once and the parts without it, giving "-0030".
        bool negative = t.tzHour < 0 || t.tzMinute < 0;
        char buf[48];
        std::snprintf(buf, sizeof buf, "%02d%02d%02d%c%02d%02d", t.hour, t.minute, t.second, negative ? '-' : '+',
                      std::abs(t.tzHour), std::abs(t.tzMinute));
        return buf;
    }
    return asUtf8(value.toString());
}

std::optional<PropertyValue> readIptc(const Exiv2::IptcData& iptc, const char* tag, TagForm form) {
    Exiv2::IptcKey key(tag);
    std::vector<std::string> texts;
    for (const auto& datum : iptc) {
        // Data set numbers are unique only within their record, so both numbers have to match.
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
    // A list entry is a list even with one text, while a plain text entry becomes a list only when
    // the data set occurs repeatedly. For other forms the first occurrence wins.
    if (form == TagForm::iptcList || (form == TagForm::iptcText && texts.size() > 1))
        return PropertyValue(PropertyList(texts.begin(), texts.end()));
    return PropertyValue(texts.front());
}

bool hasApplicationRecord(const Exiv2::IptcData& iptc) {
    // A block holding only envelope data, such as the character set marker, does not count as
    // having IPTC content of its own.
    for (const auto& datum : iptc)
        if (datum.record() == Exiv2::IptcDataSets::application2) return true;
    return false;
}

// ---------------------------------------------------------------- writing

template <typename ValueType, typename Convert>
void addNumbers(Exiv2::ExifData& exif, const Exiv2::ExifKey& key, const std::vector<double>& values, Convert convert) {
    // The value may live on the stack because exif.add stores a copy of it.
    ValueType value;
    for (double x : values) value.value_.push_back(convert(x));
    exif.add(key, &value);
}

template <typename T>
T clampedInteger(double x) {
    if (!std::isfinite(x)) return T(0);
    double lo = double(std::numeric_limits<T>::min());
    double hi = double(std::numeric_limits<T>::max());
    // Clamping comes before rounding and narrowing, so values out of range saturate instead of
    // wrapping: as a 16-bit unsigned number 70000 becomes 65535, -3 becomes 0 and 2.6 becomes 3.
    return T(std::llround(std::clamp(x, lo, hi)));
}

// Accepts a number, a numeric text or fraction, or a list of these. The result is either nothing
// or a non-empty vector of finite numbers, which lets callers read element 0 at once. One bad list
// item rejects the list, so positions keep their meaning.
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

std::optional<std::string> textIn(const PropertyValue& value) {
    if (auto t = value.text()) return *t;
    // Numbers are accepted where a text is wanted, so 5.0 is written as "5". Lists and
    // dictionaries give nothing.
    if (auto n = value.number(); n && std::isfinite(*n)) return formatNumber(*n);
    return std::nullopt;
}

std::vector<std::string> textsIn(const PropertyValue& value) {
    std::vector<std::string> out;
    if (auto list = value.list()) {
        // Unlike numbersIn, this drops the items it cannot turn into text and keeps the others,
        // since separate texts do not depend on their position.
        for (const auto& item : *list)
            if (auto t = textIn(item)) out.push_back(*t);
    } else if (auto t = textIn(value)) {
        out.push_back(*t);
    }
    return out;
}

void addNumbersOfType(Exiv2::ExifData& exif, const Exiv2::ExifKey& key, const std::vector<double>& values) {
    // The type comes from Exiv2's tag definition, not from the property. Numbers for a tag whose
    // default type is not listed here are not written.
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
            // Single bytes have no byte order, hence invalidByteOrder. The tag's own type is
            // passed on so that an undefined field is not stored as a byte field.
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
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    Exiv2::CommentValue value;
    // This has to come before read(), which converts a Unicode comment from UTF-8 into two-byte
    // characters in this order.
    value.byteOrder_ = Exiv2::littleEndian;  // the order every block we write uses
    // The prefix tells Exiv2 which character code to record and is not part of the comment. A
    // single byte of 0x80 or above, meaning a non-ASCII character, switches the whole text to
    // Unicode.
    value.read(std::string(ascii ? "charset=Ascii " : "charset=Unicode ") + text);
    exif.add(key, &value);
}

// Positive decimal degrees as degrees, minutes and seconds (to a millionth
// of a second), with no carry error at the boundaries.
void addCoordinate(Exiv2::ExifData& exif, const Exiv2::ExifKey& key, double degrees) {
    // Rounds once, to whole millionths of an arc second, and splits with integers from there on,
    // so minutes and seconds stay below 60. 12.51 degrees is 45036000000 units, which gives 12
    // degrees, 30 minutes and 36 seconds. The sign is dropped here, so the caller has to record it
    // in the reference letter.
    auto micro = std::int64_t(std::llround(std::fabs(degrees) * 3600.0 * 1e6));
    std::int64_t perDegree = std::int64_t(3600) * 1000000;
    std::int64_t perMinute = std::int64_t(60) * 1000000;
    auto d = micro / perDegree;
    auto m = (micro % perDegree) / perMinute;
    auto us = micro % perMinute;
    // Reduces the seconds fraction: 36.5 seconds is 36500000/1000000, the common divisor is
    // 500000, and 73/2 is stored. Zero seconds gives gcd(0, 1000000) = 1000000 and so 0/1.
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
    // The %c is there to catch leftovers: any character after the seconds raises the count to 4
    // and the text is refused.
    if (std::sscanf(text.c_str(), "%d:%d:%lf%c", &h, &m, &s, &tail) != 3) return false;
    if (h < 0 || h > 24 || m < 0 || m > 59 || !(s >= 0 && s < 61)) return false;
    Exiv2::URationalValue value;
    value.value_.push_back({std::uint32_t(h), 1});
    value.value_.push_back({std::uint32_t(m), 1});
    // Seconds are kept to a hundredth: 9.5 is stored as 950/100, while a whole 9 is stored as 9/1.
    auto hundredths = std::uint32_t(std::llround(s * 100));
    if (hundredths % 100 == 0)
        value.value_.push_back({hundredths / 100, 1});
    else
        value.value_.push_back({hundredths, 100});
    exif.add(key, &value);
    return true;
}

void writeExif(Exiv2::ExifData& exif, const TagEntry& entry, const PropertyValue& value) {
    Exiv2::ExifKey key(entry.tag);
    switch (entry.form) {
        case TagForm::text:
            if (auto t = textIn(value)) addText(exif, key, *t);
            break;
        case TagForm::number:
        case TagForm::numberList:
        case TagForm::byteList:
            if (auto v = numbersIn(value)) addNumbersOfType(exif, key, *v);
            break;
        case TagForm::version: {
            std::string digits;
            if (auto t = value.text()) {
                digits = *t;
            } else if (auto v = numbersIn(value)) {
                // Builds the four digits that readExif takes apart: [2, 3] gives "0230" and [2, 3,
                // 1] gives "0231". Clamping to two, one and one digits keeps the length at exactly
                // four.
                int major = clampedInteger<int>((*v)[0]);
                int minor = v->size() > 1 ? clampedInteger<int>((*v)[1]) : 0;
                int patch = v->size() > 2 ? clampedInteger<int>((*v)[2]) : 0;
                char buf[16];
                std::snprintf(buf, sizeof buf, "%02d%d%d", std::clamp(major, 0, 99), std::clamp(minor, 0, 9),
                              std::clamp(patch, 0, 9));
                digits = buf;
            }
            // The field has a fixed size of four bytes, so a text of another length is not
            // written. This also covers values that gave no digits at all.
            if (digits.size() != 4) break;
            Exiv2::DataValue data(reinterpret_cast<const Exiv2::byte*>(digits.data()), 4, Exiv2::invalidByteOrder,
                                  Exiv2::undefined);
            exif.add(key, &data);
            break;
        }
        case TagForm::comment:
            if (auto t = textIn(value)) addComment(exif, key, *t);
            break;
        case TagForm::gpsCoordinate:
            // Only a single number in decimal degrees is accepted; a list of degrees, minutes and
            // seconds is not written.
            if (auto v = numbersIn(value); v && v->size() == 1) addCoordinate(exif, key, (*v)[0]);
            break;
        case TagForm::gpsTime:
            if (auto t = value.text()) addGpsTime(exif, key, *t);
            break;
        default:
            break;
    }
}

void writeXmp(Exiv2::XmpData& xmp, const TagEntry& entry, const PropertyValue& value) {
    std::optional<std::string> text;
    switch (entry.form) {
        case TagForm::text:
            text = textIn(value);
            break;
        case TagForm::number:
            if (auto v = numbersIn(value); v && v->size() == 1) {
                double x = (*v)[0];
                // Whole numbers are written plainly and others as a signed fraction, so 0.5
                // becomes "1/2" and -0.5 becomes "-1/2". parseNumber reads both forms back.
                if (x == std::floor(x)) {
                    text = formatNumber(x);
                } else {
                    auto r = toRational(x);
                    text = std::to_string(r.first) + "/" + std::to_string(r.second);
                }
            }
            break;
        case TagForm::rationalText:
            if (auto v = numbersIn(value)) {
                std::string joined;
                for (double x : *v) {
                    // Joins the numbers as fractions with one blank between them, the form readXmp
                    // splits: [24, 70] becomes "24/1 70/1". Negative numbers become "0/1" because
                    // the fractions are unsigned.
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
    // Tries the three layouts in turn. The trailing %c makes the count 4 when text is left over,
    // so a date followed by a time matches none of them.
    if (std::sscanf(text.c_str(), "%4d%2d%2d%c", &y, &m, &d, &tail) != 3 &&
        std::sscanf(text.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) != 3 &&
        std::sscanf(text.c_str(), "%d:%d:%d%c", &y, &m, &d, &tail) != 3)
        return std::nullopt;
    if (y < 0 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    return Exiv2::DateValue(y, m, d);
}

// "HHmmss±HHmm" or "HH:mm:ss±HH:mm"; the zone may be missing.
std::optional<Exiv2::TimeValue> iptcTime(const std::string& text) {
    std::string digits;
    char sign = '+';
    bool seenSign = false;
    std::string zone;
    for (char c : text) {
        // Colons are skipped wherever they stand, which folds both layouts into one. The first
        // sign switches from time digits to zone digits; a second sign is not a digit and rejects
        // the text.
        if (c == ':') continue;
        if ((c == '+' || c == '-') && !seenSign) {
            seenSign = true;
            sign = c;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        (seenSign ? zone : digits) += c;
    }
    // From here on both strings are known to be digits of fixed length, so the stoi calls below
    // cannot throw.
    if (digits.size() != 6 || !(zone.empty() || zone.size() == 4)) return std::nullopt;
    int h = std::stoi(digits.substr(0, 2)), m = std::stoi(digits.substr(2, 2)), s = std::stoi(digits.substr(4, 2));
    int zh = zone.empty() ? 0 : std::stoi(zone.substr(0, 2)), zm = zone.empty() ? 0 : std::stoi(zone.substr(2, 2));
    if (h > 23 || m > 59 || s > 60 || zh > 14 || zm > 59) return std::nullopt;
    // The sign goes on both parts, as iptcTimeText expects: "12:30:45-05:30" gives a zone of -5
    // hours and -30 minutes.
    if (sign == '-') {
        zh = -zh;
        zm = -zm;
    }
    return Exiv2::TimeValue(h, m, s, zh, zm);
}

void writeIptc(Exiv2::IptcData& iptc, const TagEntry& entry, const PropertyValue& value) {
    Exiv2::IptcKey key(entry.tag);
    auto texts = textsIn(value);
    if (texts.empty()) return;
    // A data set that may occur once takes only the first text of a list.
    if (!Exiv2::IptcDataSets::dataSetRepeatable(key.tag(), key.record())) texts.resize(1);
    for (const auto& text : texts) {
        if (entry.form == TagForm::iptcDate) {
            // A text that cannot be read as a date is skipped by itself; the other texts are still
            // added.
            if (auto date = iptcDate(text)) iptc.add(key, &*date);
        } else if (entry.form == TagForm::iptcTime) {
            if (auto time = iptcTime(text)) iptc.add(key, &*time);
        } else {
            Exiv2::StringValue string(text);
            iptc.add(key, &string);
        }
    }
}

// IPTC keeps a date and a time apart; XMP joins them in one ISO 8601 text.
// Pairs: IPTC date, IPTC time, XMP property.
constexpr std::tuple<const char*, const char*, const char*> iptcDateTimesInXmp[] = {
    {"Iptc.Application2.DateCreated", "Iptc.Application2.TimeCreated", "Xmp.photoshop.DateCreated"},
    {"Iptc.Application2.DigitizationDate", "Iptc.Application2.DigitizationTime", "Xmp.xmp.CreateDate"},
};

void copyIptcDatesToXmp(const Exiv2::IptcData& iptc, Exiv2::XmpData& xmp) {
    for (auto [dateTag, timeTag, xmpTag] : iptcDateTimesInXmp) {
        auto date = iptc.findKey(Exiv2::IptcKey(dateTag));
        // The date is required: an IPTC time without one has no place in the joined text and is
        // not carried over.
        if (date == iptc.end()) continue;
        auto* dateValue = dynamic_cast<const Exiv2::DateValue*>(&date->value());
        if (!dateValue) continue;
        auto d = dateValue->getDate();
        char text[64];
        int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
        auto time = iptc.findKey(Exiv2::IptcKey(timeTag));
        if (time != iptc.end())
            if (auto* timeValue = dynamic_cast<const Exiv2::TimeValue*>(&time->value())) {
                auto t = timeValue->getTime();
                bool negative = t.tzHour < 0 || t.tzMinute < 0;
                // Appends at the end of the date, overwriting its terminating NUL, to give for
                // example "2024-01-05T12:30:45+01:00". Without a usable time the text stays a
                // plain date.
                std::snprintf(text + length, sizeof text - std::size_t(length), "T%02d:%02d:%02d%c%02d:%02d", t.hour,
                              t.minute, t.second, negative ? '-' : '+', std::abs(t.tzHour), std::abs(t.tzMinute));
            }
        Exiv2::XmpTextValue value(text);
        xmp.add(Exiv2::XmpKey(xmpTag), &value);
    }
}

// "yyyy-MM-dd", optionally followed by "THH:mm", ":ss", fractions and a zone.
void copyXmpDatesToIptc(const Exiv2::XmpData& xmp, Exiv2::IptcData& iptc) {
    for (auto [dateTag, timeTag, xmpTag] : iptcDateTimesInXmp) {
        auto it = xmp.findKey(Exiv2::XmpKey(xmpTag));
        if (it == xmp.end()) continue;
        bool hasDate = iptc.findKey(Exiv2::IptcKey(dateTag)) != iptc.end();
        // Existing IPTC entries win. A pair that is complete is left alone, and a date already
        // there is kept while a missing time may still be filled in.
        if (hasDate && iptc.findKey(Exiv2::IptcKey(timeTag)) != iptc.end()) continue;
        std::string text = it->value().toString();
        int y = 0, mo = 0, d = 0, consumed = 0;
        // %n stores how many characters were read and does not add to the returned count. For
        // "2024-01-05T12:30:45.25+01:00" it is 10, so the rest starts at the T. A date without
        // month or day is not used.
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &consumed) != 3) continue;
        if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31) continue;
        Exiv2::DateValue date(y, mo, d);
        if (!hasDate) iptc.add(Exiv2::IptcKey(dateTag), &date);
        std::string rest = text.substr(std::size_t(consumed));
        int h = 0, mi = 0, sec = 0, used = 0;
        // The date has been added by now, so a text without a time still yields the date alone.
        if (std::sscanf(rest.c_str(), "T%2d:%2d%n", &h, &mi, &used) != 2) continue;
        rest = rest.substr(std::size_t(used));
        // Seconds are optional and stay 0 when missing. The rest is cut only on a match, because
        // otherwise the count still belongs to the previous scan.
        if (std::sscanf(rest.c_str(), ":%2d%n", &sec, &used) == 1) rest = rest.substr(std::size_t(used));
        // Looking for the zone mark steps over a fraction such as ".25", which an IPTC time cannot
        // hold. A Z or a missing zone leaves the offset at zero.
        auto zoneAt = rest.find_first_of("+-Z");
        int zh = 0, zm = 0;
        if (zoneAt != std::string::npos && rest[zoneAt] != 'Z') {
            if (std::sscanf(rest.c_str() + zoneAt + 1, "%2d:%2d", &zh, &zm) != 2) zh = zm = 0;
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

const PropertyValue* entryIn(const PropertyDictionary* block, const char* key) {
    // Accepting null lets the result of blockIn be passed straight in. The returned pointer refers
    // into the dictionary and is valid only as long as that entry is.
    if (!block) return nullptr;
    auto it = block->find(key);
    return it == block->end() ? nullptr : &it->second;
}

const PropertyDictionary* blockIn(const PropertyDictionary& properties, std::string_view name) {
    auto it = properties.find(name);
    return it == properties.end() ? nullptr : it->second.dictionary();
}

// A reference letter and a signed value as one signed value: the letter for
// the negative side ("S", "W") negates what is stored.
double signedByReference(double value, const PropertyValue* ref, const char* negativeLetter) {
    if (ref) {
        // The letter is compared in upper case, so "s" works like "S", and negativeLetter must
        // itself be a capital. A missing reference, or one that is not a single letter, leaves the
        // value as it is.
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
    // Sign and letter are merged first and both stored fields are derived from the result, so they
    // always agree. 33.5 with "S" and -33.5 with no letter both end as 33.5 with "S"; zero gets
    // the positive letter.
    double signedValue = signedByReference((*v)[0], entryIn(&gps, refKey), negative);
    addCoordinate(exif, Exiv2::ExifKey(valueTag), signedValue);
    addText(exif, Exiv2::ExifKey(refTag), signedValue < 0 ? negative : positive);
}

void writeGpsAltitude(Exiv2::ExifData& exif, const PropertyDictionary& gps) {
    auto value = entryIn(&gps, "Altitude");
    auto ref = entryIn(&gps, "AltitudeRef");
    std::optional<double> refNumber;
    if (ref)
        if (auto r = numbersIn(*ref); r && r->size() == 1) refNumber = (*r)[0];
    if (!value) {
        // A reference without an altitude is still written by itself. If an altitude is present
        // but is not a single number, neither field is written.
        if (refNumber) addNumbersOfType(exif, Exiv2::ExifKey("Exif.GPSInfo.GPSAltitudeRef"), {*refNumber});
        return;
    }
    auto v = numbersIn(*value);
    if (!v || v->size() != 1) return;
    // Exif uses reference 1 for below sea level and stores the height unsigned. 120 with reference
    // 1 becomes -120 here and is written as 120 with reference 1, the same as -120 without a
    // reference.
    double signedValue = (refNumber && std::llround(*refNumber) == 1) ? -(*v)[0] : (*v)[0];
    addNumbersOfType(exif, Exiv2::ExifKey("Exif.GPSInfo.GPSAltitude"), {std::fabs(signedValue)});
    // A positive height that came without a reference gets none, so the output does not gain an
    // entry the input lacked.
    if (refNumber || signedValue < 0)
        addNumbersOfType(exif, Exiv2::ExifKey("Exif.GPSInfo.GPSAltitudeRef"), {signedValue < 0 ? 1.0 : 0.0});
}

// These keys are held back from the table loop in fromProperties because a value and its reference
// have to be read together. The list must match what the GPS functions there handle: a key named
// only here would be lost, and one handled only there would be written twice.
bool isGpsSignedEntry(std::string_view key) {
    return key == "Latitude" || key == "LatitudeRef" || key == "Longitude" || key == "LongitudeRef" ||
           key == "DestLatitude" || key == "DestLatitudeRef" || key == "DestLongitude" ||
           key == "DestLongitudeRef" || key == "Altitude" || key == "AltitudeRef";
}

// A resolution in dots per inch from a number or a numeric text.
std::optional<double> dpiValue(const PropertyValue* value) {
    if (!value) return std::nullopt;
    auto v = numbersIn(*value);
    // Zero and negative resolutions are treated as missing, so they never reach the resolution
    // tags.
    if (!v || v->size() != 1 || !((*v)[0] > 0)) return std::nullopt;
    return (*v)[0];
}

}  // namespace

// The settings are global to Exiv2, so they are made once however many threads call this. The
// conversions below do not call it themselves; it has to run first so that the toolkit lock is in
// place before threads share the toolkit. enableBMFF lets Exiv2 read containers such as HEIF.
void initializeExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXmpToolkit, nullptr);
        Exiv2::enableBMFF(true);
    });
}

PropertyDictionary toProperties(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc,
                                const Exiv2::XmpData& xmp) {
    Exiv2::IptcData iptcFromXmp;
    const Exiv2::IptcData* iptcSource = &iptc;
    // IPTC is derived from XMP only when the image has no application record, so real IPTC data is
    // never mixed with derived data.
    if (!hasApplicationRecord(iptc) && !xmp.empty()) {
        try {
            // The general copy runs first, as the date step adds only what it finds missing.
            Exiv2::copyXmpToIptc(xmp, iptcFromXmp);
            copyXmpDatesToIptc(xmp, iptcFromXmp);
            // Set only after both copies succeed. If one of them throws, the source is still the
            // original IPTC data and a half-filled copy is not used.
            iptcSource = &iptcFromXmp;
        } catch (...) {
            // IPTC taken from XMP is a convenience: without it, there is none.
        }
    }

    std::map<std::string, PropertyDictionary, std::less<>> blocks;
    // Works from the table rather than from the metadata, so tags without a table entry do not
    // appear in the result. Blocks are gathered in a map first because the entries of one block
    // may come from different containers.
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
        // If two table entries share a block and key, the later one that yields a value replaces
        // the earlier, so the table order decides which source wins.
        if (value) blocks[entry.block][entry.key] = std::move(*value);
    }

    PropertyDictionary result;
    for (auto& [name, block] : blocks)
        if (!block.empty()) result[name] = std::move(block);
    return result;
}

ExivData fromProperties(const PropertyDictionary& properties, IptcStorage iptcStorage) {
    ExivData data;
    for (const auto& entry : tagTable()) {
        const PropertyDictionary* block = blockIn(properties, entry.block);
        const PropertyValue* value = entryIn(block, entry.key);
        // An absent block gives a null block and so a null value, which skips the entry.
        if (!value) continue;
        std::string_view tag(entry.tag);
        // Signed GPS entries wait until after the loop, where each value is combined with its
        // reference.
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
            // Applies only when the value is absent altogether. When it is present,
            // writeGpsPosition is the one that decides about the letter.
            if (ref && !entryIn(gps, valueKey))
                if (auto t = ref->text()) addText(data.exif, Exiv2::ExifKey(refTag), *t);
        }
    }

    // Top-level entries fill what the main directory does not say itself.
    auto missing = [&](const char* tag) { return data.exif.findKey(Exiv2::ExifKey(tag)) == data.exif.end(); };
    // Must come after the table loop, since missing() looks at what has been written so far.
    // Values outside 1 to 8, the range Exif defines, are ignored rather than clamped.
    if (missing("Exif.Image.Orientation"))
        if (auto v = entryIn(&properties, "Orientation"))
            if (auto n = numbersIn(*v); n && n->size() == 1 && (*n)[0] >= 1 && (*n)[0] <= 8)
                addNumbersOfType(data.exif, Exiv2::ExifKey("Exif.Image.Orientation"), *n);
    auto dpiX = dpiValue(entryIn(&properties, "DPIWidth"));
    auto dpiY = dpiValue(entryIn(&properties, "DPIHeight"));
    // The top-level resolution is used only if neither axis has been written, so one axis never
    // comes from the main directory and the other from here.
    if ((dpiX || dpiY) && missing("Exif.Image.XResolution") && missing("Exif.Image.YResolution")) {
        double x = dpiX.value_or(*dpiY), y = dpiY.value_or(*dpiX);
        addNumbersOfType(data.exif, Exiv2::ExifKey("Exif.Image.XResolution"), {x});
        addNumbersOfType(data.exif, Exiv2::ExifKey("Exif.Image.YResolution"), {y});
        // 2 is the Exif code for inches, matching values given in dots per inch. A unit already
        // written is kept.
        if (missing("Exif.Image.ResolutionUnit"))
            addNumbersOfType(data.exif, Exiv2::ExifKey("Exif.Image.ResolutionUnit"), {2});
    }

    if (!data.iptc.empty()) {
        // The IPTC data is moved into XMP and then cleared, so the result carries it in one place
        // only. The date step must come before the clear, as it reads the IPTC dates.
        if (iptcStorage == IptcStorage::xmp) {
            Exiv2::copyIptcToXmp(data.iptc, data.xmp, "UTF-8");
            copyIptcDatesToXmp(data.iptc, data.xmp);
            data.iptc.clear();
        } else {
            // This escape sequence is the IPTC marker for UTF-8 text, without which readers may
            // assume another character set. It is added only when there is IPTC data, so an empty
            // container stays empty.
            Exiv2::StringValue utf8("\x1b%G");
            data.iptc.add(Exiv2::IptcKey("Iptc.Envelope.CharacterSet"), &utf8);
        }
    }
    return data;
}

}  // namespace velmora::Metadata::detail
