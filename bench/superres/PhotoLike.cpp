#include "PhotoLike.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

namespace {

void finish(RgbImage& image, std::int64_t px, std::int64_t py, const float rgb[3], float grain, std::uint32_t seed) {
    const auto gx = static_cast<std::uint32_t>(px), gy = static_cast<std::uint32_t>(py);
    float* out = image.pixel(px, py);
    for (int c = 0; c < 3; ++c) {
        const float g = (unit(hash(gx, gy, seed + 99 + static_cast<std::uint32_t>(c) * 7)) - 0.5f) * grain;
        out[c] = std::round(std::clamp(rgb[c] + g, 0.0f, 1.0f) * 255.0f) / 255.0f;
    }
}

// Glyph-like strokes: a pseudo-random 5 x 7 pattern per character cell.
bool ink(float x, float y, float size, std::uint32_t seed) {
    const float cellW = size * 0.7f, cellH = size * 1.3f;
    const float cx = std::fmod(x, cellW) / cellW, cy = std::fmod(y, cellH) / cellH;
    if (cx > 0.8f || cy > 0.75f) return false;
    const auto col = static_cast<std::uint32_t>(x / cellW), row = static_cast<std::uint32_t>(y / cellH);
    if (unit(hash(col, row, seed)) < 0.15f) return false;  // spaces between words
    const auto gx = static_cast<std::uint32_t>(cx / 0.8f * 5), gy = static_cast<std::uint32_t>(cy / 0.75f * 7);
    return (hash(col * 8 + gx, row * 8 + gy, seed + 1) & 3u) == 0 || gx == (hash(col, row, seed + 2) % 5);
}

}  // namespace

const char* toString(Scene scene) {
    switch (scene) {
        case Scene::landscape: return "landscape";
        case Scene::skin: return "skin";
        case Scene::foliage: return "foliage";
        case Scene::sky: return "sky";
        case Scene::text: return "text";
        case Scene::noise: return "noise";
        case Scene::stripes: return "stripes";
        case Scene::lineArt: return "lineart";
        case Scene::branches: return "branches";
    }
    return "?";
}

RgbImage scene(Scene kind, std::int64_t width, std::int64_t height, std::uint32_t seed) {
    if (kind == Scene::landscape) return photoLike(width, height, seed);
    RgbImage image(width, height);
    const float s = static_cast<float>(std::max(width, height)) / 512.0f;
    const float tone = unit(hash(seed, 1, 77));  // varies the palette with the seed
    // The branches: a few trees of segments, thinner at every fork.
    struct Segment {
        float x0, y0, x1, y1, half;
    };
    std::vector<Segment> segments;
    if (kind == Scene::branches) {
        std::uint32_t n = 0;
        auto grow = [&](auto&& self, float x, float y, float angle, float length, float half, int depth) -> void {
            const float x1 = x + length * std::cos(angle), y1 = y - length * std::sin(angle);
            segments.push_back({x, y, x1, y1, half});
            if (depth == 0) return;
            for (int side = -1; side <= 1; side += 2) {
                const float turn = 0.25f + 0.45f * unit(hash(n++, 3, seed));
                self(self, x1, y1, angle + float(side) * turn, length * (0.62f + 0.2f * unit(hash(n++, 4, seed))),
                     std::max(0.35f, half * 0.68f), depth - 1);
            }
        };
        for (int tree = 0; tree < 3; ++tree)
            grow(grow, 80.0f + 170.0f * float(tree) + 40.0f * unit(hash(std::uint32_t(tree), 5, seed)), 540.0f,
                 1.45f + 0.25f * (unit(hash(std::uint32_t(tree), 6, seed)) - 0.5f), 150.0f, 5.0f, 7);
    }
    for (std::int64_t py = 0; py < height; ++py) {
        for (std::int64_t px = 0; px < width; ++px) {
            const float x = static_cast<float>(px) / s, y = static_cast<float>(py) / s;
            float rgb[3] = {0, 0, 0};
            float grain = 0.02f;
            switch (kind) {
                case Scene::skin: {
                    // Background, then a face lit from the upper left, with hair, eyes and lips.
                    const float bg = fractal(x / 120, y / 120, seed + 3);
                    rgb[0] = 0.25f + 0.2f * bg, rgb[1] = 0.3f + 0.15f * bg, rgb[2] = 0.35f + 0.1f * bg;
                    const float fx = (x - 256) / 150, fy = (y - 270) / 200;
                    const float face = fx * fx + fy * fy;
                    if (face < 1) {
                        const float light = std::clamp(1.05f - 0.45f * std::hypot(fx + 0.5f, fy + 0.4f), 0.3f, 1.0f);
                        const float pores = fractal(x / 2.5f, y / 2.5f, seed + 5) - 0.5f;
                        const float base[3] = {0.55f + 0.35f * tone, 0.38f + 0.25f * tone, 0.28f + 0.22f * tone};
                        const float edge = smoothstep(1.0f, 0.96f, face);
                        for (int c = 0; c < 3; ++c)
                            rgb[c] = rgb[c] + (base[c] * light + 0.03f * pores - rgb[c]) * edge;
                        for (const float ex : {-0.38f, 0.38f}) {  // eyes
                            const float d = std::hypot((fx - ex) / 0.16f, (fy + 0.2f) / 0.07f);
                            if (d < 1) {
                                const float iris = std::hypot((fx - ex) / 0.06f, (fy + 0.2f) / 0.06f) < 1 ? 0.15f : 0.85f;
                                rgb[0] = rgb[1] = rgb[2] = iris;
                            }
                        }
                        const float lip = std::hypot(fx / 0.3f, (fy - 0.5f) / 0.07f);
                        if (lip < 1) rgb[0] = 0.7f * light, rgb[1] = 0.3f * light, rgb[2] = 0.3f * light;
                    }
                    if (fy < -0.55f && face < 1.25f) {  // hair: fine dark strands
                        const float strand = std::fabs(std::sin(x * 1.7f + 3 * fractal(x / 20, y / 40, seed)));
                        rgb[0] = 0.12f + 0.2f * strand * tone, rgb[1] = 0.08f + 0.12f * strand * tone,
                        rgb[2] = 0.05f + 0.06f * strand;
                    }
                    break;
                }
                case Scene::foliage: {
                    const float leaves = fractal(x / 18, y / 18, seed + 7);
                    const float vein = fractal(x / 4, y / 4, seed + 8);
                    const float sun = smoothstep(0.55f, 0.75f, fractal(x / 60, y / 60, seed + 9));
                    const float shade = smoothstep(0.35f, 0.45f, leaves);
                    const float l = 0.25f + 0.75f * sun;
                    rgb[0] = (0.08f + 0.25f * vein * shade + 0.2f * tone * shade) * l;
                    rgb[1] = (0.15f + 0.5f * vein * shade + 0.15f * shade) * l;
                    rgb[2] = (0.04f + 0.12f * vein * shade) * l;
                    if (sun > 0.9f && vein > 0.7f) rgb[0] = rgb[1] = rgb[2] = 0.97f;  // glints through the leaves
                    break;
                }
                case Scene::sky: {
                    const float t = y / 512.0f;
                    const float cloud = 0.12f * smoothstep(0.5f, 0.9f, fractal(x / 150, y / 60, seed + 11));
                    rgb[0] = 0.25f + 0.5f * t * t + 0.2f * tone * t + cloud;
                    rgb[1] = 0.45f + 0.3f * t + cloud;
                    rgb[2] = 0.85f - 0.15f * t + cloud;
                    grain = 0.008f;
                    break;
                }
                case Scene::text: {
                    const bool dark = y > 360;  // light lettering on a dark band at the bottom
                    const float size = y < 120 ? 9 : y < 240 ? 16 : 28;
                    const bool on = ink(x + 3, y, size, seed) && std::fmod(y, 120.0f) > 8;
                    const float paper = dark ? 0.1f : 0.93f - 0.05f * fractal(x / 200, y / 200, seed);
                    const float letter = dark ? 0.95f : 0.05f;
                    const float v = on ? letter : paper;
                    rgb[0] = v, rgb[1] = v, rgb[2] = dark ? v : v * 0.97f;
                    if (std::fabs(x - 470) < 0.5f || std::fabs(y - 355) < 1) rgb[0] = 0.9f, rgb[1] = 0.1f, rgb[2] = 0.1f;
                    grain = 0.01f;
                    break;
                }
                case Scene::noise: {
                    const float base = 0.15f + 0.2f * fractal(x / 80, y / 80, seed + 13);
                    rgb[0] = base * (0.9f + 0.3f * tone), rgb[1] = base, rgb[2] = base * 1.2f;
                    const auto gx = static_cast<std::uint32_t>(px), gy = static_cast<std::uint32_t>(py);
                    for (int c = 0; c < 3; ++c)  // blotchy chroma noise on top of the grain
                        rgb[c] += (unit(hash(gx / 2, gy / 2, seed + 31 + static_cast<std::uint32_t>(c))) - 0.5f) * 0.08f;
                    grain = 0.12f;
                    break;
                }
                case Scene::stripes: {
                    const float u = static_cast<float>(px), v = static_cast<float>(py);  // in pixels: bars stay sharp
                    if (y < 170) {  // vertical black and white bars 1 to 4 pixels wide
                        const int w = 1 + static_cast<int>(x / 128);
                        const bool on = static_cast<int>(u / float(w)) % 2 == 0;
                        rgb[0] = rgb[1] = rgb[2] = on ? 0.02f : 0.98f;
                    } else if (y < 340) {  // horizontal coloured bars
                        const int w = 1 + static_cast<int>(x / 171);
                        const int bar = static_cast<int>(v / float(w)) % 4;
                        const float colours[4][3] = {{0.9f, 0.1f, 0.1f}, {0.1f, 0.8f, 0.9f}, {0.05f, 0.05f, 0.3f},
                                                     {0.95f, 0.95f, 0.2f}};
                        for (int c = 0; c < 3; ++c) rgb[c] = colours[bar][c];
                    } else {  // diagonals of two periods
                        const float period = x < 256 ? 3.0f : 6.0f;
                        const bool on = std::fmod(u + v + 1000.0f, period) < period / 2;
                        rgb[0] = on ? 0.1f : 0.9f, rgb[1] = on ? 0.15f : 0.88f, rgb[2] = on ? 0.2f : 0.8f;
                    }
                    grain = 0.004f;
                    break;
                }
                case Scene::lineArt: {
                    rgb[0] = rgb[1] = rgb[2] = 0.97f;
                    const float u = static_cast<float>(px), v = static_cast<float>(py);
                    float ink = 0;
                    // Circles one pixel wide, radial lines, and hatching of two spacings.
                    const float cx = 150 * s, cy = 180 * s, r = std::hypot(u - cx, v - cy);
                    if (r < 140 * s && std::fabs(std::fmod(r, 11.0f) - 5.5f) < 0.6f) ink = 1;
                    const float angle = std::atan2(v - cy, u - cx);
                    if (r > 140 * s && r < 250 * s && std::fabs(std::remainder(angle, 0.19635f)) * r < 0.7f) ink = 1;
                    if (y > 380 && x < 256 && std::fmod(u - v + 4000.0f, 4.0f) < 1.0f) ink = 1;
                    if (y > 380 && x >= 256 && std::fmod(u + 2 * v, 7.0f) < 1.2f) ink = 0.85f;
                    if (x > 330 && y < 370) {  // a framed sketch: rectangles with 2-pixel outlines
                        const float fx = std::fmod(u, 37.0f), fy = std::fmod(v, 29.0f);
                        if (fx < 2 || fy < 2) ink = 1;
                    }
                    for (float& c : rgb) c = c * (1 - ink) + 0.05f * ink;
                    grain = 0.006f;
                    break;
                }
                case Scene::branches: {
                    const float t = y / 512.0f;  // bright sky, a little haze at the bottom
                    rgb[0] = 0.55f + 0.35f * t, rgb[1] = 0.72f + 0.2f * t, rgb[2] = 0.97f - 0.05f * t;
                    const float cloud = smoothstep(0.55f, 0.85f, fractal(x / 120, y / 50, seed + 17));
                    for (float& c : rgb) c = c + (0.98f - c) * cloud * 0.7f;
                    float cover = 0;
                    for (const Segment& g : segments) {
                        const float dx = g.x1 - g.x0, dy = g.y1 - g.y0;
                        const float along = std::clamp(((x - g.x0) * dx + (y - g.y0) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
                        const float d = std::hypot(x - g.x0 - along * dx, y - g.y0 - along * dy) * s;
                        cover = std::max(cover, std::clamp(g.half * s + 0.5f - d, 0.0f, 1.0f));
                        if (cover >= 1) break;
                    }
                    const float bark[3] = {0.12f, 0.09f, 0.07f};
                    for (int c = 0; c < 3; ++c) rgb[c] = rgb[c] + (bark[c] - rgb[c]) * cover;
                    grain = 0.01f;
                    break;
                }
                case Scene::landscape: break;
            }
            finish(image, px, py, rgb, grain, seed);
        }
    }
    return image;
}

}  // namespace velmora::bench
