// Helpers for the filter tests: small working-form pictures made from a
// function, their pixels read back, simple statistics.
#pragma once

#include <gtest/gtest.h>
#include <vips/vips8>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace velmora::filtertest {

// The static is initialised once, even when threads arrive together, and later calls only check
// the result. ASSERT_TRUE needs a function returning void, and on failure it leaves only this
// function, not the calling test.
inline void startVips() {
    static const bool started = VIPS_INIT("engine_tests") == 0;
    ASSERT_TRUE(started);
}

// Pixels of a working-form picture, read back into memory.
struct Pixels {
    int width = 0, height = 0, bands = 0;
    std::vector<float> values;

    // Rows follow one another with bands interleaved: in a picture 10 wide with 3 bands, at(2, 1,
    // 1) reads element (10 + 2) × 3 + 1 = 37. Nothing checks the range.
    float at(int x, int y, int c) const {
        return values[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(bands) + std::size_t(c)];
    }
    float luma(int x, int y) const { return 0.2126f * at(x, y, 0) + 0.7152f * at(x, y, 1) + 0.0722f * at(x, y, 2); }
};

// Calls value row by row, then by column, then by band. Grain depends on that order, since each
// call draws the next random number.
inline vips::VImage makeImage(int width, int height, int bands, const std::function<float(int, int, int)>& value) {
    startVips();
    std::vector<float> data(std::size_t(width) * std::size_t(height) * std::size_t(bands));
    std::size_t i = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < bands; ++c) data[i++] = value(x, y, c);
    // libvips takes its own copy, so the vector may go when the function returns; the VImage below
    // takes over the reference.
    VipsImage* image = vips_image_new_from_memory_copy(data.data(), data.size() * sizeof(float), width, height,
                                                       bands, VIPS_FORMAT_FLOAT);
    EXPECT_NE(image, nullptr);
    return vips::VImage(image);
}

inline Pixels read(const vips::VImage& image) {
    Pixels p;
    p.width = image.width();
    p.height = image.height();
    p.bands = image.bands();
    EXPECT_EQ(image.format(), VIPS_FORMAT_FLOAT);
    std::size_t size = 0;
    // This is where a lazy pipeline is actually computed. The buffer belongs to the caller and is
    // released with g_free once copied.
    void* data = image.write_to_memory(&size);
    p.values.resize(size / sizeof(float));
    std::memcpy(p.values.data(), data, size);
    g_free(data);
    return p;
}

// Gaussian grain of standard deviation sigma, the same for every run.
inline std::function<float(int, int, int)> withGrain(std::function<float(int, int, int)> base, float sigma,
                                                     unsigned seed = 7) {
    // std::function copies its target, so generator and distribution are shared by pointer and
    // copies continue one sequence. A second picture made from the same function gets different
    // grain.
    auto engine = std::make_shared<std::mt19937>(seed);
    auto normal = std::make_shared<std::normal_distribution<float>>(0.0f, sigma);
    return [=](int x, int y, int c) { return base(x, y, c) + (*normal)(*engine); };
}

struct Moments {
    double mean = 0, stddev = 0;
};

// Mean and standard deviation of band c over a rectangle.
inline Moments moments(const Pixels& p, int c, int x0, int y0, int x1, int y1) {
    double sum = 0, sum2 = 0, n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const double v = p.at(x, y, c);
            sum += v;
            sum2 += v * v;
            n += 1;
        }
    const double mean = sum / n;
    // On a flat area rounding can make the variance slightly negative, and the max keeps the
    // square root from giving NaN.
    return {mean, std::sqrt(std::max(0.0, sum2 / n - mean * mean))};
}

}  // namespace velmora::filtertest
