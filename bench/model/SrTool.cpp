// velmora_sr_tool: runs the super-resolution network outside the application,
// for the cross-check against the reference build and for the committed test
// reference.
//
//   velmora_sr_tool make-input OUT.png WIDTH HEIGHT [SEED]
//   velmora_sr_tool upscale MODEL_DIR IN.png OUT.png [BORDER]
//   velmora_sr_tool compare MODEL_DIR IN.png REFERENCE.png [BORDER]
//   velmora_sr_tool reference MODEL_DIR OUT_DIR
#include "PhotoLike.h"
#include "PngFile.h"

#include "model/network/SrNetwork.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

using namespace velmora;

namespace {

SrNetwork network(const std::string& dir, int border, bool clamp) {
    SrNetworkOptions options;
    options.precision = SrPrecision::fp32;
    options.mirrorBorder = border;
    options.clampOutput = clamp;
    return SrNetwork::load(dir + "/realesrgan-x4fast.param", dir + "/realesrgan-x4fast.bin", options);
}

double psnr(double squaredError, long long count) {
    if (count == 0) return 0;
    const double mse = squaredError / static_cast<double>(count);
    return mse == 0 ? 999.0 : 10.0 * std::log10(1.0 / mse);
}

int compare(const std::string& dir, const std::string& inPath, const std::string& refPath, int border) {
    const RgbImage input = bench::readPng(inPath);
    const RgbImage reference = bench::readPng(refPath);
    SrNetwork net = network(dir, border, false);
    const RgbImage ours = net.upscale(input);
    if (ours.width != reference.width || ours.height != reference.height) {
        std::fprintf(stderr, "size differs: ours %lldx%lld, reference %lldx%lld\n", static_cast<long long>(ours.width),
                     static_cast<long long>(ours.height), static_cast<long long>(reference.width),
                     static_cast<long long>(reference.height));
        return 1;
    }
    // Where our raw output lies in [0, 1]: the reference stores 8 bits and
    // wraps values outside that range, so only these samples are comparable.
    double inRange = 0, clampedAll = 0, interior = 0, swapped = 0, worst = 0;
    long long inRangeCount = 0, interiorCount = 0, outside = 0;
    const std::int64_t margin = 4 * 34;  // beyond the reach of the border handling
    for (std::int64_t y = 0; y < ours.height; ++y) {
        for (std::int64_t x = 0; x < ours.width; ++x) {
            const float* o = ours.pixel(x, y);
            const float* r = reference.pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                const double clamped = std::fmin(1.0, std::fmax(0.0, o[c]));
                const double d = clamped - r[c];
                clampedAll += d * d;
                const double s = clamped - r[2 - c];
                swapped += s * s;
                if (o[c] < 0.0f || o[c] > 1.0f) {
                    ++outside;
                    continue;
                }
                inRange += d * d;
                ++inRangeCount;
                worst = std::fmax(worst, std::fabs(d));
                if (x >= margin && y >= margin && x < ours.width - margin && y < ours.height - margin) {
                    interior += d * d;
                    ++interiorCount;
                }
            }
        }
    }
    const long long all = ours.width * ours.height * 3;
    std::printf("samples: %lld, outside [0,1] in our raw output: %lld (%.3f %%)\n", all, outside,
                100.0 * static_cast<double>(outside) / static_cast<double>(all));
    std::printf("PSNR where our output is within [0,1]: %.2f dB (worst difference %.1f/255)\n",
                psnr(inRange, inRangeCount), worst * 255);
    std::printf("PSNR of the same away from the border (%lld px): %.2f dB\n", static_cast<long long>(margin),
                psnr(interior, interiorCount));
    std::printf("PSNR over all samples, ours clamped: %.2f dB\n", psnr(clampedAll, all));
    std::printf("PSNR with red and blue swapped (sanity): %.2f dB\n", psnr(swapped, all));
    return psnr(inRange, inRangeCount) >= 50.0 ? 0 : 2;
}

int reference(const std::string& dir, const std::string& outDir) {
    // A 64 x 64 part of the photo-like scene with the building's corner,
    // lit and dark windows, sky, the horizon and textured grass.
    const RgbImage scene = bench::photoLike(512, 512, 1);
    RgbImage input(64, 64);
    for (std::int64_t y = 0; y < 64; ++y) {
        for (std::int64_t x = 0; x < 64; ++x) {
            const float* s = scene.pixel(150 + x, 256 + y);
            float* d = input.pixel(x, y);
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
    }
    SrNetwork net = network(dir, 0, true);
    bench::writePpm(outDir + "/reference-input-64.ppm", input);
    bench::writePpm(outDir + "/reference-output-256.ppm", net.forward(input));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "make-input" && (argc == 5 || argc == 6)) {
            const auto seed = argc == 6 ? static_cast<std::uint32_t>(std::atoi(argv[5])) : 1u;
            bench::writePng(argv[2], bench::photoLike(std::atoll(argv[3]), std::atoll(argv[4]), seed));
            return 0;
        }
        if (command == "upscale" && (argc == 5 || argc == 6)) {
            SrNetwork net = network(argv[2], argc == 6 ? std::atoi(argv[5]) : 10, true);
            bench::writePng(argv[4], net.upscale(bench::readPng(argv[3])));
            return 0;
        }
        if (command == "compare" && (argc == 5 || argc == 6)) {
            return compare(argv[2], argv[3], argv[4], argc == 6 ? std::atoi(argv[5]) : 10);
        }
        if (command == "reference" && argc == 4) return reference(argv[2], argv[3]);
        std::fprintf(stderr,
                     "usage: velmora_sr_tool make-input OUT.png WIDTH HEIGHT [SEED]\n"
                     "       velmora_sr_tool upscale MODEL_DIR IN.png OUT.png [BORDER]\n"
                     "       velmora_sr_tool compare MODEL_DIR IN.png REFERENCE.png [BORDER]\n"
                     "       velmora_sr_tool reference MODEL_DIR OUT_DIR\n");
        return 64;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora_sr_tool: %s\n", e.what());
        return 1;
    }
}
