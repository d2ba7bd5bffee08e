#include "PhotoLike.h"

#include <algorithm>
#include <cmath>

namespace velmora::bench {
namespace {

std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

float unit(std::uint32_t h) { return static_cast<float>(h & 0xFFFFFF) / static_cast<float>(0xFFFFFF); }

// Smoothly interpolated lattice noise in [0, 1].
float valueNoise(float x, float y, std::uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<std::uint32_t>(static_cast<std::int32_t>(fx));
    const auto iy = static_cast<std::uint32_t>(static_cast<std::int32_t>(fy));
    auto smooth = [](float t) { return t * t * (3 - 2 * t); };
    const float tx = smooth(x - fx), ty = smooth(y - fy);
    const float a = unit(hash(ix, iy, seed)), b = unit(hash(ix + 1, iy, seed));
    const float c = unit(hash(ix, iy + 1, seed)), d = unit(hash(ix + 1, iy + 1, seed));
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

float fractal(float x, float y, std::uint32_t seed) {
    float sum = 0, amplitude = 0.5f, scale = 1;
    for (int octave = 0; octave < 4; ++octave) {
        sum += amplitude * valueNoise(x * scale, y * scale, seed + static_cast<std::uint32_t>(octave));
        amplitude *= 0.5f;
        scale *= 2.0f;
    }
    return sum / 0.9375f;
}

float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

}  // namespace

RgbImage photoLike(std::int64_t width, std::int64_t height, std::uint32_t seed) {
    RgbImage image(width, height);
    const float s = static_cast<float>(std::max(width, height)) / 512.0f;  // scene scale
    for (std::int64_t py = 0; py < height; ++py) {
        for (std::int64_t px = 0; px < width; ++px) {
            const float x = static_cast<float>(px) / s, y = static_cast<float>(py) / s;
            float rgb[3];
            const float horizon = 300 + 25 * (fractal(x / 90, 3.7f, seed + 7) - 0.5f) * 2;
            if (y < horizon) {  // sky with clouds
                const float t = y / horizon;
                const float cloud = smoothstep(0.55f, 0.8f, fractal(x / 70, y / 35, seed + 11));
                rgb[0] = 0.35f + 0.35f * t;
                rgb[1] = 0.55f + 0.25f * t;
                rgb[2] = 0.9f - 0.1f * t;
                for (float& c : rgb) c = c + (0.95f - c) * cloud * 0.8f;
            } else {  // ground: grass and soil texture
                const float n = fractal(x / 25, y / 12, seed + 3);
                const float fine = fractal(x / 3, y / 2, seed + 5);
                rgb[0] = 0.25f + 0.25f * n + 0.1f * fine;
                rgb[1] = 0.35f + 0.2f * n + 0.12f * fine;
                rgb[2] = 0.12f + 0.1f * n;
            }
            // A building with a window grid and a hard edge.
            if (x > 60 && x < 190 && y > 140 && y < horizon + 10) {
                const float shade = 0.45f + 0.1f * fractal(x / 8, y / 8, seed + 13);
                rgb[0] = shade * 0.95f, rgb[1] = shade * 0.85f, rgb[2] = shade * 0.8f;
                const float wx = std::fmod(x - 60, 22.0f), wy = std::fmod(y - 140, 28.0f);
                if (wx > 6 && wx < 16 && wy > 7 && wy < 20) {
                    const auto column = static_cast<std::uint32_t>(x / 22), row = static_cast<std::uint32_t>(y / 28);
                    const float lit = unit(hash(column, row, seed));
                    rgb[0] = lit > 0.6f ? 0.95f : 0.12f, rgb[1] = lit > 0.6f ? 0.85f : 0.15f,
                    rgb[2] = lit > 0.6f ? 0.5f : 0.22f;
                }
            }
            // A lit ball with a soft shadow.
            const float dx = x - 360, dy = y - 330, r = std::sqrt(dx * dx + dy * dy);
            if (r < 70) {
                const float light = std::clamp(0.35f + 0.65f * (1 - std::hypot(dx + 25, dy + 25) / 110), 0.0f, 1.0f);
                const float edge = smoothstep(70, 68.5f, r);
                const float ball[3] = {0.85f * light + 0.08f, 0.2f * light + 0.03f, 0.15f * light + 0.03f};
                for (int c = 0; c < 3; ++c) rgb[c] = rgb[c] + (ball[c] - rgb[c]) * edge;
            } else if (r < 90 && dy > 0) {
                for (float& c : rgb) c *= 0.75f + 0.25f * smoothstep(70, 90, r);
            }
            // Thin wires across the sky and a striped awning.
            for (int k = 0; k < 3; ++k) {
                const float line = 60 + 18 * static_cast<float>(k) + 0.12f * x + 0.0004f * (x - 250) * (x - 250);
                const float d = std::fabs(y - line);
                if (d < 1.5f) for (float& c : rgb) c = c * (0.35f + 0.65f * d / 1.5f);
            }
            if (x > 230 && x < 330 && y > 200 && y < 230) {
                const bool stripe = static_cast<int>((x - 230) / 5) % 2 == 0;
                rgb[0] = stripe ? 0.9f : 0.95f, rgb[1] = stripe ? 0.15f : 0.93f, rgb[2] = stripe ? 0.2f : 0.9f;
            }
            // Sensor grain.
            const auto gx = static_cast<std::uint32_t>(px), gy = static_cast<std::uint32_t>(py);
            const float grain = (unit(hash(gx, gy, seed + 99)) - 0.5f) * 0.025f;
            float* out = image.pixel(px, py);
            for (int c = 0; c < 3; ++c) {
                const float v = std::clamp(rgb[c] + grain, 0.0f, 1.0f);
                out[c] = std::round(v * 255.0f) / 255.0f;
            }
        }
    }
    return image;
}

}  // namespace velmora::bench
