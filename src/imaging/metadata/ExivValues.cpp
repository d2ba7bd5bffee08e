/*
 * Turns exiv2's values into numbers and UTF-8 text, and numbers into text and fractions. numberAt
 * reads one component by its stored type, and numbers collects all of them or gives nothing, so
 * its callers never get an empty or partial vector. Text passes through untilNul and then asUtf8,
 * in that order, so that padding can't affect the choice of encoding. toURational and toRational
 * share closestFraction and differ in range and sign. Nothing here keeps state between calls.
 */
#include "imaging/metadata/ExivValues.h"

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

// ---------------------------------------------------------------- texts

bool isValidUtf8(std::string_view s) {
    // The lead byte tells how many continuation bytes must follow. C3 A9 passes: C3 announces one
    // more, and A9 has the top bits 10. A Latin-1 E9 at the end of a text announces two more and
    // fails.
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
        // What remains includes the lead byte, so it must exceed extra. This keeps s[i + k] below
        // within the text.
        if (s.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += extra + 1;
    }
    return true;
}

// Texts in the dictionary are UTF-8; anything else is taken as Latin-1.
std::string asUtf8(std::string s) {
    // A result of this function is valid UTF-8 itself, so a second call leaves it unchanged.
    if (isValidUtf8(s)) return s;
    std::string out;
    // One Latin-1 character needs at most two bytes in UTF-8.
    out.reserve(s.size() * 2);
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Latin-1 codes equal the Unicode code points, so the bits are simply split: E9 gives
            // C0 | 3 = C3 and 80 | 29 = A9.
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
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

std::string formatNumber(double x) {
    // Below 1e15 each whole double converts to a 64-bit integer exactly, so 5.0 becomes "5".
    // Larger ones go to to_chars, which may choose an exponent: 1e15 becomes "1e+15".
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15) return std::to_string(std::int64_t(x));
    char buf[64];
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
        // from_chars takes a leading minus but not a plus, so the plus is stepped over.
        if (!part.empty() && part.front() == '+') ++begin;
        auto [ptr, ec] = std::from_chars(begin, part.data() + part.size(), v);
        // The whole part must be used up, which rejects "12mm". from_chars also accepts "inf" and
        // "nan", hence the test for a finite value.
        if (ec != std::errc() || ptr != part.data() + part.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    };
    if (slash == std::string::npos) return parse(s);
    auto num = parse(std::string_view(s).substr(0, slash));
    auto den = parse(std::string_view(s).substr(slash + 1));
    // "28/10" gives 2.8. "5/" fails on its empty denominator, and "1/2/3" fails because "2/3" is
    // no plain number.
    if (!num || !den || *den == 0) return std::nullopt;
    return *num / *den;
}

// ---------------------------------------------------------------- numbers

// The closest fraction with a denominator of at most maxDen whose numerator
// stays within maxNum (continued fractions). x must be finite and >= 0.
std::pair<std::int64_t, std::int64_t> closestFraction(double x, std::int64_t maxNum, std::int64_t maxDen) {
    // A value too large for the numerator is held at the limit instead of overflowing the casts in
    // the callers.
    if (x >= double(maxNum)) return {maxNum, 1};
    if (x == std::floor(x)) return {std::int64_t(x), 1};
    // p1/q1 is the current convergent and p0/q0 the one before; the start values 1/0 and 0/1 make
    // the recurrence work from the first term. For 2.5 the terms are 2 and 2: first 2/1, then
    // (2*2+1)/(2*1+0) = 5/2.
    std::int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double r = x;
    for (int i = 0; i < 64; ++i) {
        double a = std::floor(r);
        if (a > double(maxNum)) break;
        auto ai = std::int64_t(a);
        std::int64_t p2 = ai * p1 + p0;
        std::int64_t q2 = ai * q1 + q0;
        // Tested before the shift, so p1/q1 remains the last convergent within both limits.
        // 0.00000001 would need a denominator of 100000000 and therefore ends as 0/1.
        if (q2 > maxDen || p2 > maxNum) break;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        double frac = r - a;
        // A remainder this small is rounding noise; its reciprocal would only add a huge,
        // meaningless term.
        if (frac < 1e-12 || std::fabs(double(p1) / double(q1) - x) < 1e-15 * std::max(1.0, x)) break;
        r = 1.0 / frac;
    }
    if (q1 == 0) return {std::int64_t(std::llround(x)), 1};
    return {p1, q1};
}

Exiv2::URational toURational(double x) {
    // An unsigned fraction can't hold a negative value, so it becomes 0/1, as NaN and infinity do.
    if (!std::isfinite(x) || x <= 0) return {0, 1};
    auto [n, d] = closestFraction(x, std::numeric_limits<std::uint32_t>::max(), 1000000);
    return {std::uint32_t(n), std::uint32_t(d)};
}

Exiv2::Rational toRational(double x) {
    if (!std::isfinite(x)) return {0, 1};
    // closestFraction needs a value of at least 0, so the sign is taken off and put back on the
    // numerator: -0.5 becomes -1/2.
    auto [n, d] = closestFraction(std::fabs(x), std::numeric_limits<std::int32_t>::max(), 1000000);
    return {std::int32_t(x < 0 ? -n : n), std::int32_t(d)};
}

std::optional<double> numberAt(const Exiv2::Value& value, long i) {
    switch (value.typeId()) {
        case Exiv2::unsignedRational: {
            // Read from value_ directly because toRational gives signed 32-bit parts, too narrow
            // for the upper half of the unsigned range. Direct access needs its own bounds check.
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
            // A text is one number as a whole, whatever i is.
            return parseNumber(untilNul(value.toString()));
        default:
            return std::nullopt;
    }
}

std::optional<std::vector<double>> numbers(const Exiv2::Value& value) {
    std::vector<double> out;
    long n = value.count();
    // For these types count() is the number of characters, so "100" would otherwise be read
    // several times.
    if (value.typeId() == Exiv2::asciiString || value.typeId() == Exiv2::string) n = 1;
    for (long i = 0; i < n; ++i) {
        auto v = numberAt(value, i);
        // Leaving out just the bad component would shift the others, and minutes could pass for
        // degrees.
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

PropertyValue numberOrList(const std::vector<double>& values) {
    if (values.size() == 1) return values.front();
    return PropertyList(values.begin(), values.end());
}

PropertyValue listOf(const std::vector<double>& values) { return PropertyList(values.begin(), values.end()); }

// The raw bytes of an undefined or byte value.
std::string bytesOf(const Exiv2::Value& value) {
    std::string out(std::size_t(value.size()), '\0');
    // Single bytes have no order, so the byte order given makes no difference.
    if (!out.empty()) value.copy(reinterpret_cast<Exiv2::byte*>(out.data()), Exiv2::littleEndian);
    return out;
}

std::string textOf(const Exiv2::Value& value) {
    switch (value.typeId()) {
        // toString() would write these bytes as decimal numbers, so the characters are taken from
        // the raw bytes.
        case Exiv2::undefined:
        case Exiv2::unsignedByte:
            return asUtf8(untilNul(bytesOf(value)));
        default:
            return asUtf8(untilNul(value.toString()));
    }
}

}  // namespace velmora::Metadata::detail
