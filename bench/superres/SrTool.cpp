// velmora_sr_tool: runs the super-resolution network outside the application,
// for the cross-check against the reference build and for the committed test
// reference.
//
//   velmora_sr_tool make-input OUT.png WIDTH HEIGHT [SEED]
//   velmora_sr_tool upscale MODEL_DIR IN.png OUT.png [BORDER]
//   velmora_sr_tool compare MODEL_DIR IN.png REFERENCE.png [BORDER]
//   velmora_sr_tool reference MODEL_DIR OUT_DIR
//   velmora_sr_tool scene OUT.png KIND WIDTH HEIGHT [SEED]
//   velmora_sr_tool calibrate MODEL_DIR OUT.cpp
//   velmora_sr_tool gate MODEL_DIR
//
// upscale and compare run in fp32 unless VELMORA_SR_PRECISION names another
// precision. calibrate measures the activations over the calibration scenes
// and writes the table the 8-bit path needs (src/superres/network/
// SrCalibrationTable.cpp). gate prints how far the 8-bit path lies from fp32
// on scenes the calibration has not seen.
#include "PhotoLike.h"
#include "PngFile.h"

#include "superres/network/SrNetwork.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

using namespace velmora;

namespace {

SrNetwork network(const std::string& dir, int border, bool clamp) {
    SrNetworkOptions options;
    if (std::getenv("VELMORA_SR_PRECISION") == nullptr) options.precision = SrPrecision::fp32;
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
    std::printf("precision: %s\n", net.precisionReason().c_str());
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
    const double goal = net.precision() == SrPrecision::int8 ? 45.0 : 50.0;
    std::printf("goal for %s: %.0f dB\n", toString(net.precision()), goal);
    return psnr(inRange, inRangeCount) >= goal ? 0 : 2;
}

std::shared_ptr<const ncnn::NcnnModel> loadModel(const std::string& dir) {
    return std::make_shared<const ncnn::NcnnModel>(
        ncnn::NcnnModel::load(dir + "/realesrgan-x4fast.param", dir + "/realesrgan-x4fast.bin"));
}

// Two pictures of every scene, 320 x 320, seeds 1 and 2 (the quality checks
// use other seeds).
int calibrate(const std::string& dir, const std::string& outPath) {
    const auto model = loadModel(dir);
    std::vector<RgbImage> pictures;
    for (const bench::Scene kind : bench::allScenes)
        for (const std::uint32_t seed : {1u, 2u}) pictures.push_back(bench::scene(kind, 320, 320, seed));
    const SrCalibration table = SrNetwork::calibrate(model, pictures);
    std::ofstream out(outPath);
    out << "// Generated by `velmora_sr_tool calibrate`; do not edit by hand.\n"
           "#include \"superres/network/SrCalibration.h\"\n\nnamespace velmora {\n\n"
           "const std::vector<SrCalibration>& SrCalibration::committed() {\n"
           "    static const std::vector<SrCalibration> tables = {\n        {\""
        << table.weightsSha256 << "\",\n         \"two 320 x 320 pictures each of landscape, skin, foliage, sky, "
                                  "text and noise (seeds 1, 2)\",\n";
    auto writeRanges = [&](const std::vector<std::vector<float>>& ranges) {
        out << "         {\n";
        for (const auto& channels : ranges) {
            out << "             {";
            for (std::size_t c = 0; c < channels.size(); ++c) {
                char number[32];
                std::snprintf(number, sizeof number, "%.6g", static_cast<double>(channels[c]));
                std::string literal = number;
                if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
                out << (c == 0 ? "" : c % 8 == 0 ? ",\n              " : ", ") << literal << "f";
            }
            out << "},\n";
        }
        out << "         },\n";
    };
    writeRanges(table.ranges);
    writeRanges(table.means);
    writeRanges(table.clipShifts);
    out << "         {";
    for (std::size_t c = 0; c < table.inputMeans.size(); ++c)
        out << (c == 0 ? "" : ", ") << table.inputMeans[c] << "f";
    out << "},\n";
    out << "        },\n    };\n    return tables;\n}\n\n}  // namespace velmora\n";
    if (!out.flush()) {
        std::fprintf(stderr, "velmora_sr_tool: cannot write %s\n", outPath.c_str());
        return 1;
    }
    return 0;
}

// The 8-bit path against fp32 on 256 x 256 scenes of seed 5.
int gate(const std::string& dir) {
    const auto model = loadModel(dir);
    SrNetworkOptions fp32, int8;
    fp32.precision = SrPrecision::fp32;
    int8.precision = SrPrecision::int8;
    SrNetwork reference(model, fp32), quantised(model, int8);
    std::printf("8-bit path: %s\n", quantised.precisionReason().c_str());
    bool pass = quantised.precision() == SrPrecision::int8;
    for (const bench::Scene kind : bench::allScenes) {
        const RgbImage input = bench::scene(kind, 256, 256, 5);
        const RgbImage a = reference.upscale(input), b = quantised.upscale(input);
        double all = 0, worstBlock = 1e9, worst = 0, shift[3] = {0, 0, 0};
        for (std::int64_t by = 0; by < a.height; by += 64) {
            for (std::int64_t bx = 0; bx < a.width; bx += 64) {
                double block = 0;
                for (std::int64_t y = by; y < by + 64; ++y)
                    for (std::int64_t x = bx; x < bx + 64; ++x)
                        for (int c = 0; c < 3; ++c) {
                            const double d = double(b.pixel(x, y)[c]) - a.pixel(x, y)[c];
                            block += d * d;
                            shift[c] += d;
                            worst = std::max(worst, std::fabs(d));
                        }
                all += block;
                worstBlock = std::min(worstBlock, psnr(block, 64 * 64 * 3));
            }
        }
        const long long n = a.width * a.height;
        const double db = psnr(all, n * 3);
        std::printf("%-9s PSNR %.2f dB, worst 64x64 block %.2f dB, largest difference %.2f/255, "
                    "mean difference %+.3f %+.3f %+.3f /255\n",
                    bench::toString(kind), db, worstBlock, worst * 255, shift[0] / double(n) * 255,
                    shift[1] / double(n) * 255, shift[2] / double(n) * 255);
        pass = pass && db >= 45 && worstBlock >= 40;
    }
    std::printf("%s\n", pass ? "PASS: at least 45 dB on each, 40 dB on the worst block" : "FAIL");
    return pass ? 0 : 2;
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
        if (command == "calibrate" && argc == 4) return calibrate(argv[2], argv[3]);
        if (command == "gate" && argc == 3) return gate(argv[2]);
        if (command == "scene" && (argc == 6 || argc == 7)) {
            for (const bench::Scene kind : bench::allScenes) {
                if (argv[3] != std::string(bench::toString(kind))) continue;
                const auto seed = argc == 7 ? static_cast<std::uint32_t>(std::atoi(argv[6])) : 1u;
                bench::writePng(argv[2], bench::scene(kind, std::atoll(argv[4]), std::atoll(argv[5]), seed));
                return 0;
            }
        }
        std::fprintf(stderr,
                     "usage: velmora_sr_tool make-input OUT.png WIDTH HEIGHT [SEED]\n"
                     "       velmora_sr_tool upscale MODEL_DIR IN.png OUT.png [BORDER]\n"
                     "       velmora_sr_tool compare MODEL_DIR IN.png REFERENCE.png [BORDER]\n"
                     "       velmora_sr_tool reference MODEL_DIR OUT_DIR\n"
                     "       velmora_sr_tool scene OUT.png KIND WIDTH HEIGHT [SEED]\n"
                     "       velmora_sr_tool calibrate MODEL_DIR OUT.cpp\n"
                     "       velmora_sr_tool gate MODEL_DIR\n");
        return 64;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora_sr_tool: %s\n", e.what());
        return 1;
    }
}
