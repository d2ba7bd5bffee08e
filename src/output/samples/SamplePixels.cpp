// The sample table, pixel buffers, the reduction by four and the noise.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "output/samples/SampleImages.h"
#include "output/samples/SplitMix64.h"

namespace velmora::SampleImages {

namespace {

// The scene drawing picks a row with |variant| % 3, so the table must keep at least three rows,
// and a fourth would not be drawn until that divisor changes too.
constexpr Sample sampleTable[] = {
    {"Garden house", "Garden house.jpg", {0.33, 0.62, 0.95}, {0.80, 0.90, 1.00}, {0.25, 0.60, 0.30}},
    {"Sunset cottage", "Sunset cottage.jpg", {0.95, 0.55, 0.35}, {1.00, 0.85, 0.60}, {0.55, 0.45, 0.20}},
    {"Evening hills", "Evening hills.jpg", {0.20, 0.25, 0.55}, {0.55, 0.45, 0.80}, {0.15, 0.40, 0.45}},
};

// Byte count of a packed width × height buffer, or nothing when the sizes
// are not positive or the count does not fit.
std::optional<std::size_t> packedSize(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    std::int64_t pixels = 0, bytes = 0;
    // Both products are checked, as the pixel count may fit in 64 bits while four times that count
    // does not.
    if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, std::int64_t(4), &bytes))
        return std::nullopt;
    return std::size_t(bytes);
}

bool wellFormed(const Bitmap& picture) {
    auto packed = packedSize(picture.width, picture.height);
    // Rows may be longer than 4 × width, with padding at the end, but not shorter. The product
    // here cannot overflow, because packedSize has already accepted at least that many bytes.
    if (!packed || picture.rowBytes < picture.width * 4) return false;
    std::int64_t needed = 0;
    if (__builtin_mul_overflow(picture.rowBytes, picture.height, &needed)) return false;
    return picture.pixels.size() >= std::size_t(needed);
}

}  // namespace

std::span<const Sample> samples() { return sampleTable; }

std::string dateText(int index) {
    // The index is pasted in as a digit, so it must stay within 0 to 9: 2 gives "2026:06:12
    // 17:32:00", while 10 would give a day of three digits.
    return "2026:06:1" + std::to_string(index) + " 17:3" + std::to_string(index) + ":00";
}

std::string offsetText(int /*index*/) { return "+01:00"; }

std::pair<double, double> place(int index) { return {46 + 0.1 * index, 7.5 + 0.1 * index}; }

std::optional<std::vector<std::uint8_t>> rgba(const Bitmap& picture) {
    // The row copies below do no bounds checks of their own; they rely on this test of sizes, row
    // length and buffer length.
    if (!wellFormed(picture)) return std::nullopt;
    std::vector<std::uint8_t> buffer(*packedSize(picture.width, picture.height), 0);
    const std::size_t rowLength = std::size_t(picture.width) * 4;
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* in = picture.row(y);
        std::uint8_t* out = buffer.data() + std::size_t(y) * rowLength;
        switch (picture.alpha) {
            case AlphaKind::noneSkipLast:
                std::copy(in, in + rowLength, out);
                break;
            case AlphaKind::premultipliedLast:  // over black: the colour as stored
                for (std::size_t i = 0; i < rowLength; i += 4) {
                    std::copy(in + i, in + i + 3, out + i);
                    out[i + 3] = 255;
                }
                break;
            case AlphaKind::last:
                for (std::size_t i = 0; i < rowLength; i += 4) {
                    // Adding 127 rounds to the nearest value: 201 at alpha 128 gives (25728 + 127)
                    // / 255 = 101, where plain division would give 100.
                    for (int k = 0; k < 3; ++k) out[i + k] = std::uint8_t((in[i + k] * in[i + 3] + 127) / 255);
                    out[i + 3] = 255;
                }
                break;
        }
    }
    return buffer;
}

std::optional<Bitmap> makeImage(std::vector<std::uint8_t> buffer, std::int64_t width, std::int64_t height) {
    auto size = packedSize(width, height);
    // The size must match exactly, so a buffer with row padding is refused.
    if (!size || buffer.size() != *size) return std::nullopt;
    Bitmap picture;
    picture.width = width;
    picture.height = height;
    picture.rowBytes = width * 4;
    picture.pixels = std::move(buffer);
    picture.colorSpace = ColorSpace::sRGB();
    picture.alpha = AlphaKind::noneSkipLast;
    return picture;
}

std::optional<Bitmap> reduceByFour(const Bitmap& picture) {
    auto source = rgba(picture);
    if (!source) return std::nullopt;
    const std::int64_t w = picture.width, h = picture.height;
    // Left-over columns and rows are dropped: a width of 1603 gives 400 pixels made from the first
    // 1600 columns.
    const std::int64_t rw = w < 4 ? 1 : w / 4, rh = h < 4 ? 1 : h / 4;
    // A picture narrower or lower than 4 pixels has fewer than 16 source
    // pixels per output pixel; the missing ones count as zero, as in the
    // zero-filled buffer they would be read from.
    const std::int64_t usedWidth = std::min(4 * rw, w);
    std::vector<std::uint8_t> out(std::size_t(rw * rh * 4));
    // Holds the running totals of one output row, three per pixel, and is cleared for each row. A
    // total reaches at most 16 × 255 = 4080.
    std::vector<unsigned> sums(std::size_t(rw * 3));
    for (std::int64_t y = 0; y < rh; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (std::int64_t sy = 4 * y; sy < std::min(4 * y + 4, h); ++sy) {
            const std::uint8_t* in = source->data() + sy * w * 4;
            for (std::int64_t sx = 0; sx < usedWidth; ++sx, in += 4) {
                unsigned* sum = sums.data() + (sx / 4) * 3;
                sum[0] += in[0];
                sum[1] += in[1];
                sum[2] += in[2];
            }
        }
        std::uint8_t* pixel = out.data() + y * rw * 4;
        for (std::int64_t x = 0; x < rw; ++x, pixel += 4) {
            const unsigned* sum = sums.data() + x * 3;
            // The divisor stays 16 even for a small picture: at 3 × 4 pixels of value 200 the
            // total is 2400 and the result 150.
            for (int channel = 0; channel < 3; ++channel) pixel[channel] = std::uint8_t(sum[channel] / 16);
            pixel[3] = 255;
        }
    }
    return makeImage(std::move(out), rw, rh);
}

std::optional<Bitmap> addNoise(const Bitmap& picture, double sigma, std::uint64_t seed) {
    // An infinite or NaN strength could make v NaN, which clamp does not catch and which has no
    // defined conversion to a byte.
    if (!std::isfinite(sigma)) return std::nullopt;
    auto buffer = rgba(picture);
    if (!buffer) return std::nullopt;
    SplitMix64 random(seed);
    const double twoPi = 2 * std::numbers::pi;
    for (std::size_t i = 0; i < buffer->size(); i += 4) {
        for (std::size_t k = i; k < i + 3; ++k) {
            // The draws are separate statements to fix their order; within one expression the
            // compiler could choose it. An added or dropped draw changes the noise of all later
            // bytes.
            double u1 = random.uniform();
            double u2 = random.uniform();
            // The floor of 1e-12 keeps the logarithm finite when a draw is 0. It also limits n to
            // about ±7.43, or ±67 levels at strength 9.
            double n = std::sqrt(-2 * std::log(std::max(u1, 1e-12))) * std::cos(twoPi * u2);
            // For example, 250 with n = 1.5 and strength 9 gives 263.5, rounded to 264 and then
            // clamped to 255.
            double v = std::round((*buffer)[k] + n * sigma);
            (*buffer)[k] = std::uint8_t(std::clamp(v, 0.0, 255.0));
        }
    }
    return makeImage(std::move(*buffer), picture.width, picture.height);
}

}  // namespace velmora::SampleImages
