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
//   velmora_sr_tool gate MODEL_DIR [--calibrate least-error|largest] [--bf16 LIST] [--spread F]
//   velmora_sr_tool sensitivity MODEL_DIR [--all-but-one] [SIDE]
//   velmora_sr_tool headroom MODEL_DIR [SIDE]
//
// upscale and compare run in fp32 unless VELMORA_SR_PRECISION names another
// precision. calibrate measures the activations over the calibration scenes
// and writes the table the 8-bit path needs (src/superres/network/
// SrCalibrationTable.cpp). gate prints how far the 8-bit path lies from fp32
// on scenes the calibration has not seen. sensitivity runs the network with
// one convolution at a time in 8 bits (its input activation and its weights)
// and the rest in fp32, or with --all-but-one everything in 8 bits but that
// one in bf16, and prints per convolution how far the output lies from fp32
// on hard-edged scenes and on photo-like ones. headroom rounds, in fp32, only
// the activations the 8-bit plan reads to 8 bits (and to finer grids) over
// each picture's own ranges: the least any 8-bit plan of these layers loses.
#include "PhotoLike.h"
#include "PngFile.h"

#include "superres/network/SrNetwork.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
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

// Two pictures of every scene, 160 x 160, seeds 1 and 2 (the quality checks
// use other seeds).
std::vector<RgbImage> calibrationPictures() {
    std::vector<RgbImage> pictures;
    for (const bench::Scene kind : bench::allScenes)
        for (const std::uint32_t seed : {1u, 2u}) pictures.push_back(bench::scene(kind, 160, 160, seed));
    return pictures;
}

int calibrate(const std::string& dir, const std::string& outPath) {
    const auto model = loadModel(dir);
    // The largest values are kept: clipping them costs the edges that carry
    // them tens of levels (stripes, text, branches against the sky).
    const SrCalibration table = SrNetwork::calibrate(model, calibrationPictures(), {}, false);
    std::ofstream out(outPath);
    out << "// Generated by `velmora_sr_tool calibrate`; do not edit by hand.\n"
           "#include \"superres/network/SrCalibration.h\"\n\nnamespace velmora {\n\n"
           "const std::vector<SrCalibration>& SrCalibration::committed() {\n"
           "    static const std::vector<SrCalibration> tables = {\n        {\""
        << table.weightsSha256 << "\",\n         \"two 160 x 160 pictures each of landscape, skin, foliage, sky, "
                                  "text, noise, stripes, line art and branches (seeds 1, 2); largest values\",\n";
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

// How far a result lies from fp32: PSNR, the worst 64 x 64 block, the
// largest difference (1/255) and the mean per channel.
struct Deviation {
    double psnr = 0, worstBlock = 1e9, largest = 0, mean[3] = {0, 0, 0};
};

Deviation deviationOf(const RgbImage& b, const RgbImage& a) {
    Deviation d;
    double all = 0;
    for (std::int64_t by = 0; by < a.height; by += 64) {
        for (std::int64_t bx = 0; bx < a.width; bx += 64) {
            double block = 0;
            long long n = 0;
            for (std::int64_t y = by; y < std::min(by + 64, a.height); ++y)
                for (std::int64_t x = bx; x < std::min(bx + 64, a.width); ++x)
                    for (int c = 0; c < 3; ++c, ++n) {
                        const double e = double(b.pixel(x, y)[c]) - a.pixel(x, y)[c];
                        block += e * e;
                        d.mean[c] += e;
                        d.largest = std::max(d.largest, std::fabs(e) * 255);
                    }
            all += block;
            d.worstBlock = std::min(d.worstBlock, psnr(block, n));
        }
    }
    const long long n = a.width * a.height;
    for (double& m : d.mean) m = m / double(n) * 255;
    d.psnr = psnr(all, n * 3);
    return d;
}

// A plan with the convolutions listed (counted from 0, separated by commas;
// "none" for none) in bf16 and the rest in 8 bits.
std::vector<SrPrecision> planKeeping(const std::string& list, std::size_t count) {
    std::vector<SrPrecision> plan(count, SrPrecision::int8);
    for (std::size_t at = 0; list != "none" && at < list.size();) {
        const auto k = static_cast<std::size_t>(std::atoll(list.c_str() + at));
        if (k >= count) throw std::invalid_argument("no convolution " + std::to_string(k));
        plan[k] = SrPrecision::bf16;
        const std::size_t comma = list.find(',', at);
        at = comma == std::string::npos ? list.size() : comma + 1;
    }
    return plan;
}

// The 8-bit plan and bf16 against fp32 on 256 x 256 scenes of seed 5, a
// flat grey and a gradient. With --calibrate the 8-bit plan uses a table
// measured now (ranges chosen to err least, or the largest values); with
// --bf16 LIST it keeps the convolutions listed in bf16 in place of the
// default plan's; with --spread F no channel's range is narrower than 1/F of
// its layer's widest (1: one step per layer, so that the weights are rounded
// as they are and not times each input channel's step).
int gate(const std::string& dir, const std::string& calibration, const std::string& keptInBf16, double spread) {
    const auto model = loadModel(dir);
    SrNetworkOptions fp32, int8, bf16;
    fp32.precision = SrPrecision::fp32;
    int8.precision = SrPrecision::int8;
    bf16.precision = SrPrecision::bf16;
    if (!keptInBf16.empty())
        int8.convolutionPrecisions = planKeeping(keptInBf16, SrNetwork(model, fp32).convolutionPrecisions().size());
    if (!calibration.empty())
        int8.calibration = std::make_shared<const SrCalibration>(
            SrNetwork::calibrate(model, calibrationPictures(), {}, calibration != "largest"));
    if (spread > 0) {
        const SrCalibration* base = int8.calibration ? int8.calibration.get() : SrCalibration::find(model->weightsSha256);
        if (base == nullptr) throw std::runtime_error("no calibration table matches these weights");
        auto widened = std::make_shared<SrCalibration>(*base);
        for (auto& ranges : widened->ranges) {
            const float top = ranges.empty() ? 0.0f : *std::max_element(ranges.begin(), ranges.end());
            for (float& r : ranges) r = std::max(r, top / static_cast<float>(spread));
        }
        int8.calibration = widened;
    }
    SrNetwork reference(model, fp32), quantised(model, int8), half(model, bf16);
    std::printf("8-bit plan: %s; per convolution:", quantised.precisionReason().c_str());
    for (const SrPrecision p : quantised.convolutionPrecisions()) std::printf(" %s", toString(p));
    std::printf("\n");
    bool pass = quantised.precision() == SrPrecision::int8;
    std::vector<std::pair<std::string, RgbImage>> pictures;
    for (const bench::Scene kind : bench::allScenes) pictures.emplace_back(bench::toString(kind), bench::scene(kind, 256, 256, 5));
    RgbImage grey(256, 256, 0.5f), gradient(256, 256);
    for (std::int64_t y = 0; y < 256; ++y)
        for (std::int64_t x = 0; x < 256; ++x) {
            float* p = gradient.pixel(x, y);
            p[0] = 0.3f + 0.4f * float(y) / 255, p[1] = 0.5f + 0.2f * float(x) / 255, p[2] = 0.9f - 0.1f * float(x + y) / 510;
        }
    pictures.emplace_back("grey", grey);
    pictures.emplace_back("gradient", gradient);
    double worstPsnr = 999, worstBlock = 999;
    for (const auto& [name, input] : pictures) {
        const RgbImage a = reference.upscale(input);
        const Deviation d = deviationOf(quantised.upscale(input), a), h = deviationOf(half.upscale(input), a);
        std::printf("%-9s 8-bit PSNR %.2f dB, worst block %.2f dB, largest %.2f/255, mean %+.3f %+.3f %+.3f /255 | "
                    "bf16 %.2f dB, largest %.2f/255\n",
                    name.c_str(), d.psnr, d.worstBlock, d.largest, d.mean[0], d.mean[1], d.mean[2], h.psnr, h.largest);
        worstPsnr = std::min(worstPsnr, d.psnr);
        worstBlock = std::min(worstBlock, d.worstBlock);
        const double allowed = name == "grey" ? 1.0 : std::max(8.0, 1.5 * h.largest);
        pass = pass && d.psnr >= 45 && d.worstBlock >= 40 && d.largest <= allowed;
    }
    std::printf("worst picture %.2f dB, worst block %.2f dB\n", worstPsnr, worstBlock);
    std::printf("%s\n", pass ? "PASS: at least 45 dB on each, 40 dB on every block, largest errors within bounds" : "FAIL");
    return pass ? 0 : 2;
}

// PSNR and largest error (in 1/255) of `got` against `reference`.
struct Difference {
    double psnr = 999, largest = 0;
};

Difference differenceOf(const RgbImage& got, const RgbImage& reference) {
    double squares = 0, largest = 0;
    for (std::size_t i = 0; i < got.samples.size(); ++i) {
        const double d = double(got.samples[i]) - reference.samples[i];
        squares += d * d;
        largest = std::max(largest, std::fabs(d));
    }
    return {psnr(squares, static_cast<long long>(got.samples.size())), largest * 255};
}

int sensitivity(const std::string& dir, bool allButOne, std::int64_t side) {
    const auto model = loadModel(dir);
    const bench::Scene hard[] = {bench::Scene::text, bench::Scene::stripes, bench::Scene::lineArt,
                                 bench::Scene::branches};
    const bench::Scene photos[] = {bench::Scene::landscape, bench::Scene::foliage};
    std::vector<RgbImage> pictures, references;
    SrNetworkOptions fp32;
    fp32.precision = SrPrecision::fp32;
    SrNetwork reference(model, fp32);
    for (const bench::Scene kind : hard) pictures.push_back(bench::scene(kind, side, side, 5));
    for (const bench::Scene kind : photos) pictures.push_back(bench::scene(kind, side, side, 5));
    for (const RgbImage& p : pictures) references.push_back(reference.upscale(p));
    const int count = static_cast<int>(reference.convolutionPrecisions().size());
    std::printf("%s, against fp32 on %lld x %lld scenes of seed 5 at 4x\n",
                allButOne ? "every convolution in 8 bits but the one named (bf16)"
                          : "one convolution in 8 bits (its input and weights), the rest fp32",
                static_cast<long long>(side), static_cast<long long>(side));
    std::printf("conv | hard-edged: worst PSNR, largest error | photo-like: worst PSNR, largest error | worst scene\n");
    auto row = [&](const char* name, const std::vector<SrPrecision>& precisions) {
        SrNetworkOptions options;
        options.convolutionPrecisions = precisions;
        SrNetwork net(model, options);
        Difference worst[2] = {{999, 0}, {999, 0}};
        const char* worstScene = "";
        double worstDb = 999;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const Difference d = differenceOf(net.upscale(pictures[i]), references[i]);
            Difference& w = worst[i < std::size(hard) ? 0 : 1];
            w.psnr = std::min(w.psnr, d.psnr);
            w.largest = std::max(w.largest, d.largest);
            if (d.psnr < worstDb)
                worstDb = d.psnr,
                worstScene = bench::toString(i < std::size(hard) ? hard[i] : photos[i - std::size(hard)]);
        }
        std::printf("%-6s | %6.2f dB %6.1f | %6.2f dB %6.1f | %s%s\n", name, worst[0].psnr, worst[0].largest,
                    worst[1].psnr, worst[1].largest, worstScene,
                    net.precision() == SrPrecision::int8 ||
                            std::find(precisions.begin(), precisions.end(), SrPrecision::int8) == precisions.end()
                        ? ""
                        : " (8 bits refused)");
        std::fflush(stdout);
    };
    for (int k = 0; k < count; ++k) {
        std::vector<SrPrecision> precisions(std::size_t(count), allButOne ? SrPrecision::int8 : SrPrecision::fp32);
        precisions[std::size_t(k)] = allButOne ? SrPrecision::bf16 : SrPrecision::int8;
        row(std::to_string(k).c_str(), precisions);
    }
    row("all8", std::vector<SrPrecision>(std::size_t(count), SrPrecision::int8));
    SrNetworkOptions mixed;
    mixed.precision = SrPrecision::int8;
    row("mixed", SrNetwork(model, mixed).convolutionPrecisions());
    SrNetworkOptions bf16;
    bf16.precision = SrPrecision::bf16;
    row("bf16", SrNetwork(model, bf16).convolutionPrecisions());
    return 0;
}

// The least the activations' steps cost the 8-bit plan: fp32 with the
// activations the plan's 8-bit convolutions read rounded to a number of
// levels over each channel's own range on the picture, on hard-edged and photo-like scenes and a flat grey,
// `gate`, for s8 (symmetric), u8 with a zero point, and finer grids; and
// the plan's s8 weights alone, and with either grid.
int headroom(const std::string& dir, std::int64_t side) {
    const auto model = loadModel(dir);
    SrNetworkOptions fp32, mixed;
    fp32.precision = SrPrecision::fp32;
    mixed.precision = SrPrecision::int8;
    SrNetwork reference(model, fp32);
    const std::vector<SrPrecision> plan = SrNetwork(model, mixed).convolutionPrecisions();
    // Convolution k's output is read in 8 bits where convolution k + 1 runs in 8 bits.
    std::vector<bool> rounded(plan.size(), false);
    for (std::size_t k = 0; k + 1 < plan.size(); ++k) rounded[k] = plan[k + 1] == SrPrecision::int8;
    std::vector<std::pair<std::string, RgbImage>> pictures;
    for (const bench::Scene kind : {bench::Scene::stripes, bench::Scene::text, bench::Scene::lineArt,
                                    bench::Scene::landscape})
        pictures.emplace_back(bench::toString(kind), bench::scene(kind, side, side, 5));
    pictures.emplace_back("grey", RgbImage(side, side, 0.5f));
    // The same weights as the 8-bit plan's convolutions hold them (s8 per
    // output channel over the weights times the input's step), back in
    // floats; or, `folded` false, s8 per output channel over the weights alone
    // (as with one activation step per layer).
    const SrCalibration* table = SrCalibration::find(model->weightsSha256);
    if (table == nullptr) throw std::runtime_error("no calibration table matches these weights");
    auto withRoundedWeights = [&](bool folded) {
    auto roundedWeights = std::make_shared<ncnn::NcnnModel>(*model);
    std::size_t k = 0;
    for (ncnn::NcnnLayer& layer : roundedWeights->layers) {
        auto* conv = std::get_if<ncnn::ConvolutionLayer>(&layer.kind);
        if (conv == nullptr) continue;
        if (plan[k] == SrPrecision::int8) {
            const auto in = static_cast<std::size_t>(conv->numInput), out = static_cast<std::size_t>(conv->numOutput);
            auto step = [&](std::size_t i) {
                return !folded ? 1.0 : k == 0 ? 1.0 / 255 : std::max(1e-30, table->ranges[k - 1][i] / 127.0);
            };
            for (std::size_t o = 0; o < out; ++o) {
                double top = 0;
                for (std::size_t j = 0; j < in * 9; ++j) top = std::max(top, std::fabs(conv->weights[o * in * 9 + j] * step(j / 9)));
                if (top <= 0) continue;
                for (std::size_t j = 0; j < in * 9; ++j) {
                    float& w = conv->weights[o * in * 9 + j];
                    w = static_cast<float>(std::round(w * step(j / 9) / (top / 127)) * (top / 127) / step(j / 9));
                }
            }
        }
        ++k;
    }
    return std::shared_ptr<const ncnn::NcnnModel>(roundedWeights);
    };
    const auto weightsOnly = withRoundedWeights(true), ownWeights = withRoundedWeights(false);
    std::vector<RgbImage> references;
    for (const auto& [name, input] : pictures) references.push_back(reference.upscale(input));
    std::printf("activations read by %lld convolutions rounded, the rest fp32; %lld x %lld scenes of seed 5\n",
                static_cast<long long>(std::count(rounded.begin(), rounded.end(), true)),
                static_cast<long long>(side), static_cast<long long>(side));
    std::printf("grid                 | worst PSNR (scene)      | worst block | largest | grey largest\n");
    const std::vector<bool> none(rounded.size(), false);
    const struct {
        const char* name;
        int levels;
        bool asymmetric;
        bool weights;
    } grids[] = {{"s8 weights only", 255, false, true},  {"s8 own weights only", 255, false, true},
                 {"s8, 255 levels", 255, false, false},
                 {"u8 + zero point", 256, true, false},  {"s8 + s8 weights", 255, false, true},
                 {"u8 + s8 weights", 256, true, true},   {"9 bits, 511", 511, false, false},
                 {"10 bits, 1023", 1023, false, false}};
    for (const auto& grid : grids) {
        double worst = 999, worstBlock = 999, largest = 0, grey = 0;
        std::string worstName;
        const bool activations = std::string(grid.name).find("only") == std::string::npos;
        const bool own = std::string(grid.name).find("own") != std::string::npos;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const Deviation d = deviationOf(
                SrNetwork::upscaleRoundingActivations(!grid.weights ? model : own ? ownWeights : weightsOnly, pictures[i].second,
                                                      activations ? rounded : none, grid.levels, grid.asymmetric),
                references[i]);
            if (d.psnr < worst) worst = d.psnr, worstName = pictures[i].first;
            worstBlock = std::min(worstBlock, d.worstBlock);
            largest = std::max(largest, d.largest);
            if (pictures[i].first == "grey") grey = d.largest;
        }
        std::printf("%-20s | %6.2f dB (%-12s) | %6.2f dB  | %6.1f  | %5.2f\n", grid.name, worst, worstName.c_str(),
                    worstBlock, largest, grey);
        std::fflush(stdout);
    }
    return 0;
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
        if (command == "gate" && argc >= 3 && argc % 2 == 1) {
            std::string calibration, kept;
            double spread = 0;
            bool known = true;
            for (int i = 3; i + 1 < argc; i += 2) {
                if (argv[i] == std::string("--calibrate")) calibration = argv[i + 1];
                else if (argv[i] == std::string("--bf16")) kept = argv[i + 1];
                else if (argv[i] == std::string("--spread")) spread = std::atof(argv[i + 1]);
                else known = false;
            }
            if (known) return gate(argv[2], calibration, kept, spread);
        }
        if (command == "headroom" && (argc == 3 || argc == 4))
            return headroom(argv[2], argc == 4 ? std::max(16LL, std::atoll(argv[3])) : 256);
        if (command == "sensitivity" && argc >= 3 && argc <= 5) {
            bool allButOne = false;
            std::int64_t side = 96;
            for (int i = 3; i < argc; ++i) {
                if (argv[i] == std::string("--all-but-one")) allButOne = true;
                else side = std::max(16LL, std::atoll(argv[i]));
            }
            return sensitivity(argv[2], allButOne, side);
        }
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
                     "       velmora_sr_tool gate MODEL_DIR [--calibrate least-error|largest] [--bf16 LIST] [--spread F]\n"
                     "       velmora_sr_tool sensitivity MODEL_DIR [--all-but-one] [SIDE]\n"
                     "       velmora_sr_tool headroom MODEL_DIR [SIDE]\n");
        return 64;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora_sr_tool: %s\n", e.what());
        return 1;
    }
}
