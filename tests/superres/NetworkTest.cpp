// The super-resolution network with the real weights.
#include "NcnnTestFiles.h"
#include "PhotoLike.h"
#include "StoreTestSupport.h"

#include "core/EnhanceError.h"
#include "superres/network/SrNetwork.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <string_view>

namespace velmora {
namespace {

using velmora::testing::ExtractedModel;
using velmora::testing::psnr;

std::shared_ptr<const ncnn::NcnnModel> realModel() {
    static const auto model = std::make_shared<const ncnn::NcnnModel>(
        ncnn::NcnnModel::load(ExtractedModel::files().param, ExtractedModel::files().bin));
    return model;
}

SrNetworkOptions fp32(bool clamp = true) {
    SrNetworkOptions options;
    options.precision = SrPrecision::fp32;
    options.clampOutput = clamp;
    return options;
}

// Smooth shading, hard edges and a little grain, like a small photo.
RgbImage pattern(int w, int h) {
    RgbImage image(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float grain = static_cast<float>((x * 7919 + y * 104729) % 17) / 17.0f * 0.03f;
            float* p = image.pixel(x, y);
            p[0] = 0.5f + 0.35f * std::sin(x * 0.21f + y * 0.05f) + grain;
            p[1] = 0.5f + 0.35f * std::cos(y * 0.17f - x * 0.03f);
            p[2] = ((x / 9 + y / 13) % 2 ? 0.8f : 0.2f) + grain;
        }
    }
    return image;
}

float worstFromCentre(const RgbImage& image) {
    const float* centre = image.pixel(image.width / 2, image.height / 2);
    float worst = 0;
    for (std::int64_t y = 0; y < image.height; ++y)
        for (std::int64_t x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c) worst = std::fmax(worst, std::fabs(image.pixel(x, y)[c] - centre[c]));
    return worst;
}

TEST(NetworkTest, MatchesTheCommittedReference) {
    SrNetwork net(realModel(), fp32());
    EXPECT_EQ(net.factor(), 4);
    const RgbImage input = testing::readPpm(testing::dataDir() / "reference-input-64.ppm");
    const RgbImage expected = testing::readPpm(testing::dataDir() / "reference-output-256.ppm");
    const RgbImage output = net.forward(input);
    const double db = psnr(output, expected);
    RecordProperty("psnr_db", std::to_string(db));
    EXPECT_GE(db, 50.0);

    // The same test would notice a swap of red and blue.
    RgbImage swapped = input;
    for (std::size_t i = 0; i < swapped.samples.size(); i += 3) std::swap(swapped.samples[i], swapped.samples[i + 2]);
    RgbImage swappedBack = net.forward(swapped);
    for (std::size_t i = 0; i < swappedBack.samples.size(); i += 3) {
        std::swap(swappedBack.samples[i], swappedBack.samples[i + 2]);
    }
    EXPECT_LT(psnr(swappedBack, expected), 45.0);
}

TEST(NetworkTest, Bf16AgreesWithFp32) {
    const RgbImage input = testing::readPpm(testing::dataDir() / "reference-input-64.ppm");
    const RgbImage reference = SrNetwork(realModel(), fp32()).forward(input);
    SrNetworkOptions options;
    options.precision = SrPrecision::bf16;
    try {
        SrNetwork net(realModel(), options);
        EXPECT_EQ(net.precision(), SrPrecision::bf16);
        const double db = psnr(net.forward(input), reference);
        RecordProperty("bf16_psnr_db", std::to_string(db));
        EXPECT_GE(db, 45.0);
    } catch (const EnhanceError& e) {
        // Only a CPU without any bf16 support may refuse, and then clearly.
        EXPECT_FALSE(SrNetwork::cpuHasBf16()) << e.what();
        EXPECT_EQ(e.kind(), EnhanceError::Kind::engine);
        EXPECT_THAT(e.what(), ::testing::HasSubstr("the AI model failed"));
    }
    // Without being asked, bf16 is used wherever the CPU computes it natively.
    EXPECT_EQ(SrNetwork(realModel()).precision(), SrNetwork::cpuHasBf16() ? SrPrecision::bf16 : SrPrecision::fp32);
}

// How an 8-bit result differs from the fp32 one.
struct Deviation {
    double psnr = 0;
    double worstBlockPsnr = 1e9;  // over 64 x 64 blocks of the output
    double largest = 0;           // in 1/255
    std::array<double, 3> mean{};  // signed, per channel, in 1/255
};

Deviation deviation(const RgbImage& got, const RgbImage& reference) {
    Deviation d;
    double all = 0;
    for (std::int64_t by = 0; by < got.height; by += 64) {
        for (std::int64_t bx = 0; bx < got.width; bx += 64) {
            double block = 0;
            std::int64_t n = 0;
            for (std::int64_t y = by; y < std::min(by + 64, got.height); ++y)
                for (std::int64_t x = bx; x < std::min(bx + 64, got.width); ++x)
                    for (int c = 0; c < 3; ++c) {
                        const double e = double(got.pixel(x, y)[c]) - reference.pixel(x, y)[c];
                        block += e * e;
                        d.mean[std::size_t(c)] += e;
                        d.largest = std::max(d.largest, std::fabs(e) * 255);
                        ++n;
                    }
            all += block;
            d.worstBlockPsnr = std::min(d.worstBlockPsnr, 10 * std::log10(double(n) / std::max(block, 1e-20)));
        }
    }
    const double pixels = double(got.width * got.height);
    for (double& m : d.mean) m = m / pixels * 255;
    d.psnr = 10 * std::log10(pixels * 3 / std::max(all, 1e-20));
    return d;
}

SrNetworkOptions withPrecision(SrPrecision precision) {
    SrNetworkOptions options;
    options.precision = precision;
    return options;
}

// The 8-bit plan on oneDNN's optimised kernels, against fp32 on scenes the
// calibration did not see. It becomes the default only where it keeps the
// picture: at least 45 dB on every picture, 40 dB on every 64 x 64 block, no
// value off by more than 8 levels (or 1.5 times bf16's largest error where
// bf16 itself is off by more), a flat grey within one level. These figures
// decide the default; the lower bounds under them sit a little below what
// the plan gives now, so that a wrong scale, a clipped channel or a lost
// bias correction (each costs several dB or a colour shift) fails here.
TEST(NetworkTest, Int8PlanIsTheDefaultOnlyWhereItKeepsThePicture) {
    SrNetwork reference(realModel(), fp32());
    SrNetwork net(realModel(), withPrecision(SrPrecision::int8));
    SrNetwork half(realModel(), withPrecision(SrNetwork::cpuHasBf16() ? SrPrecision::bf16 : SrPrecision::fp32));
    ASSERT_EQ(net.precision(), SrPrecision::int8) << net.precisionReason();
    // The first and the last convolution (with the pixel shuffle) keep bf16
    // or fp32; the rest run in 8 bits.
    const std::vector<SrPrecision> precisions = net.convolutionPrecisions();
    ASSERT_GE(precisions.size(), 3u);
    EXPECT_NE(precisions.front(), SrPrecision::int8);
    EXPECT_NE(precisions.back(), SrPrecision::int8);
    EXPECT_GT(std::count(precisions.begin(), precisions.end(), SrPrecision::int8), 24);

    struct Case {
        const char* name;
        RgbImage input;
        double psnr, worstBlock, largest, mean;  // lower bounds of today's plan
    };
    RgbImage gradient(128, 128), grey(128, 128, 0.5f);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            float* p = gradient.pixel(x, y);
            p[0] = 0.3f + 0.4f * float(y) / 127, p[1] = 0.5f + 0.2f * float(y) / 127, p[2] = 0.9f - 0.1f * float(x) / 127;
        }
    const Case cases[] = {
        {"landscape", bench::scene(bench::Scene::landscape, 160, 160, 7), 35, 28, 70, 1.5},
        {"skin", bench::scene(bench::Scene::skin, 160, 160, 7), 37.5, 32, 70, 2},
        {"stripes", bench::scene(bench::Scene::stripes, 160, 160, 7), 25, 20, 140, 2.5},
        {"text", bench::scene(bench::Scene::text, 160, 160, 7), 28, 25, 120, 2},
        {"gradient", gradient, 39.5, 38, 14, 1.5},
        // The PReLU on floats before the rounding to 8 bits keeps a flat
        // area within a few levels; on the s8 values it shifted by 3 and
        // strayed by 11.
        {"grey", grey, 40, 39.5, 7, 2.5},
    };
    bool gateHolds = true;
    for (const Case& c : cases) {
        const RgbImage exact = reference.upscale(c.input);
        const Deviation d = deviation(net.upscale(c.input), exact);
        const Deviation h = deviation(half.upscale(c.input), exact);
        std::cout << c.name << ": " << d.psnr << " dB, worst block " << d.worstBlockPsnr << " dB, largest "
                  << d.largest << "/255 (bf16 " << h.largest << "), mean " << d.mean[0] << " " << d.mean[1] << " "
                  << d.mean[2] << " /255\n";
        const double allowed = std::string_view(c.name) == "grey" ? 1.0 : std::max(8.0, 1.5 * h.largest);
        gateHolds = gateHolds && d.psnr >= 45 && d.worstBlockPsnr >= 40 && d.largest <= allowed;
        EXPECT_GE(d.psnr, c.psnr) << c.name;
        EXPECT_GE(d.worstBlockPsnr, c.worstBlock) << c.name;
        EXPECT_LE(d.largest, c.largest) << c.name;
        for (const double m : d.mean) EXPECT_LE(std::fabs(m), c.mean) << c.name;
    }
    RecordProperty("int8_gate", gateHolds ? "holds" : "fails");
    // Still the 8-bit plan: no step was refused for want of an optimised kernel.
    EXPECT_EQ(net.precision(), SrPrecision::int8) << net.precisionReason();

    // 8 bits are the default on VNNI without AMX exactly when the gate holds.
    storetest::ScopedEnv unset("VELMORA_SR_PRECISION", std::nullopt);
    if (SrNetwork::cpuHasInt8() && !SrNetwork::cpuHasAmx()) {
        EXPECT_EQ(SrNetwork::choosePrecision(*realModel()).precision == SrPrecision::int8, gateHolds);
    }

    // Tiles (zero beyond the frame) take the same path.
    const RgbImage tile = bench::scene(bench::Scene::foliage, 96, 96, 8);
    EXPECT_GE(deviation(net.forward(tile), reference.forward(tile)).psnr, 30);
}

// One convolution in 8 bits and the rest in fp32, as the sensitivity tool
// runs it: only that step changes, and the plan says so.
TEST(NetworkTest, RunsEachConvolutionInThePrecisionAskedFor) {
    const auto model = realModel();
    SrNetworkOptions one = fp32();
    one.convolutionPrecisions.assign(SrNetwork(model, fp32()).convolutionPrecisions().size(), SrPrecision::fp32);
    one.convolutionPrecisions[5] = SrPrecision::int8;
    SrNetwork net(model, one);
    EXPECT_EQ(net.precision(), SrPrecision::int8) << net.precisionReason();
    EXPECT_EQ(net.convolutionPrecisions(), one.convolutionPrecisions);
    const RgbImage input = bench::scene(bench::Scene::landscape, 64, 64, 9);
    const double db = deviation(net.upscale(input), SrNetwork(model, fp32()).upscale(input)).psnr;
    EXPECT_GT(db, 40);   // one step's rounding, no wrong scale
    EXPECT_LT(db, 100);  // and that step did run in 8 bits

    one.convolutionPrecisions.pop_back();
    EXPECT_THROW(SrNetwork(model, one), std::invalid_argument);
}

// The fp32 pass that rounds chosen activations (velmora_sr_tool headroom):
// nothing rounded is fp32 exactly, a fine grid stays close, 8 bits on one
// activation change the picture a little, either grid.
TEST(NetworkTest, RoundsOnlyTheActivationsAskedFor) {
    const auto model = realModel();
    const RgbImage input = bench::scene(bench::Scene::stripes, 64, 64, 9);
    const RgbImage exact = SrNetwork(model, fp32()).upscale(input);
    std::vector<bool> rounded(SrNetwork(model, fp32()).convolutionPrecisions().size(), false);
    EXPECT_EQ(SrNetwork::upscaleRoundingActivations(model, input, rounded, 255, false).samples, exact.samples);
    rounded[5] = true;
    EXPECT_GT(deviation(SrNetwork::upscaleRoundingActivations(model, input, rounded, 1 << 20, false), exact).psnr, 90);
    for (const bool asymmetric : {false, true}) {
        const double db =
            deviation(SrNetwork::upscaleRoundingActivations(model, input, rounded, 255, asymmetric), exact).psnr;
        EXPECT_GT(db, 45) << asymmetric;
        EXPECT_LT(db, 90) << asymmetric;
    }
    rounded.pop_back();
    EXPECT_THROW(SrNetwork::upscaleRoundingActivations(model, input, rounded, 255, false), std::invalid_argument);
}

TEST(NetworkTest, PrecisionIsChosenByTheProcessorTheTableAndTheEnvironment) {
    const auto model = realModel();
    const SrPrecision withoutInt8 = SrNetwork::cpuHasBf16() ? SrPrecision::bf16 : SrPrecision::fp32;
    {
        storetest::ScopedEnv unset("VELMORA_SR_PRECISION", std::nullopt);
        const SrPrecisionChoice choice = SrNetwork::choosePrecision(*model);
        // 8 bits are not yet the default anywhere: they miss the quality goal.
        EXPECT_EQ(choice.precision, withoutInt8);
        EXPECT_THAT(choice.reason, ::testing::HasSubstr(toString(withoutInt8)));
        EXPECT_EQ(SrNetwork::choosePrecision(*model, SrPrecision::int8).precision, SrPrecision::int8);
    }
    for (const SrPrecision p : {SrPrecision::fp32, SrPrecision::bf16, SrPrecision::int8}) {
        storetest::ScopedEnv forced("VELMORA_SR_PRECISION", std::string(toString(p)));
        SrNetwork net(model);
        EXPECT_EQ(net.precision(), p);
        EXPECT_THAT(net.precisionReason(), ::testing::HasSubstr("VELMORA_SR_PRECISION"));
        // An explicit choice of the caller wins over the environment.
        EXPECT_EQ(SrNetwork(model, fp32()).precision(), SrPrecision::fp32);
    }
    {
        storetest::ScopedEnv nonsense("VELMORA_SR_PRECISION", std::string("int4"));
        EXPECT_EQ(SrNetwork(model).precision(), SrNetwork::choosePrecision(*model).precision);
    }

    // Other weights than the calibrated ones never run in 8 bits, even when asked.
    auto altered = std::make_shared<ncnn::NcnnModel>(*model);
    for (ncnn::NcnnLayer& layer : altered->layers)
        if (auto* conv = std::get_if<ncnn::ConvolutionLayer>(&layer.kind)) conv->weights[0] += 0.01f;
    altered->weightsSha256 = std::string(64, '0');
    for (const std::string& checksum : {std::string(64, '0'), std::string()}) {
        altered->weightsSha256 = checksum;
        SrNetwork net(altered, withPrecision(SrPrecision::int8));
        EXPECT_EQ(net.precision(), withoutInt8);
        EXPECT_THAT(net.precisionReason(), ::testing::HasSubstr("no calibration table matches"));
    }
    EXPECT_EQ(model->weightsSha256, "85ee266b632a765a725425ba6a5620c088c8aa2939a03063b2d83b3462724cc1");
}

TEST(NetworkTest, OutputIsAlwaysWithinZeroAndOne) {
    // Saturated one-pixel checks push the raw output beyond [0, 1].
    RgbImage harsh(48, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x)
            for (int c = 0; c < 3; ++c) harsh.pixel(x, y)[c] = ((x + y + c) % 2) ? 1.0f : 0.0f;
    const RgbImage raw = SrNetwork(realModel(), fp32(false)).forward(harsh);
    const RgbImage clamped = SrNetwork(realModel(), fp32(true)).forward(harsh);
    int outside = 0;
    for (std::size_t i = 0; i < raw.samples.size(); ++i) {
        if (raw.samples[i] < 0.0f || raw.samples[i] > 1.0f) ++outside;
        EXPECT_EQ(clamped.samples[i], std::clamp(raw.samples[i], 0.0f, 1.0f)) << i;
    }
    EXPECT_GT(outside, 0);

    // Samples a decoder should never give still come out in range.
    RgbImage odd = pattern(40, 30);
    odd.samples[0] = std::numeric_limits<float>::quiet_NaN();
    odd.samples[100] = std::numeric_limits<float>::infinity();
    odd.samples[200] = -5.0f;
    odd.samples[300] = 7.0f;
    SrNetwork net(realModel(), fp32());
    for (const RgbImage& out : {net.forward(odd), net.upscale(odd)}) {
        for (const float v : out.samples) {
            ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
        }
    }
}

TEST(NetworkTest, MirroredBorderKeepsAFlatFrameEven) {
    SrNetwork net(realModel(), fp32(false));
    for (const float grey : {0.2f, 0.5f, 0.9f}) {
        const RgbImage flat(48, 48, grey);
        const float mirrored = worstFromCentre(net.upscale(flat));
        const float zeroPadded = worstFromCentre(net.forward(flat));
        EXPECT_LE(mirrored * 255, 0.75f) << grey;
        EXPECT_GE(zeroPadded * 255, 3.0f) << grey;  // what the border is there for
        std::cout << "flat " << grey << ": border differs from centre by " << mirrored * 255
                  << "/255 mirrored, " << zeroPadded * 255 << "/255 zero-padded\n";
    }
}

// The tiled path in small: frames with a 32-pixel margin cut from the
// edge-clamped picture, each run as given, their cores put together.
TEST(NetworkTest, TiledAndWholeFrameAgreeAwayFromTileBorders) {
    constexpr int frame = 112, margin = 32, core = frame - 2 * margin, r = 4;
    const int width = 3 * core, height = 2 * core;
    const RgbImage picture = pattern(width, height);
    SrNetwork net(realModel(), fp32());

    RgbImage tiled(width * r, height * r);
    for (int ty = 0; ty < height / core; ++ty) {
        for (int tx = 0; tx < width / core; ++tx) {
            RgbImage piece(frame, frame);
            for (int y = 0; y < frame; ++y)
                for (int x = 0; x < frame; ++x) {
                    const int sx = std::clamp(tx * core - margin + x, 0, width - 1);
                    const int sy = std::clamp(ty * core - margin + y, 0, height - 1);
                    for (int c = 0; c < 3; ++c) piece.pixel(x, y)[c] = picture.pixel(sx, sy)[c];
                }
            const RgbImage out = net.forward(piece);
            for (int y = 0; y < core * r; ++y)
                for (int x = 0; x < core * r; ++x)
                    for (int c = 0; c < 3; ++c)
                        tiled.pixel(tx * core * r + x, ty * core * r + y)[c] =
                            out.pixel(margin * r + x, margin * r + y)[c];
        }
    }
    const RgbImage whole = net.upscale(picture);

    // Away from the picture's own edges, where the two paths extend it
    // differently (clamped and mirrored).
    const int edge = 34 * r;
    float seams = 0, elsewhere = 0;
    for (int y = edge; y < height * r - edge; ++y) {
        for (int x = edge; x < width * r - edge; ++x) {
            const int fromSeamX = std::min(x % (core * r), core * r - x % (core * r));
            const int fromSeamY = std::min(y % (core * r), core * r - y % (core * r));
            const bool nearSeam = std::min(fromSeamX, fromSeamY) < 4 * r;
            for (int c = 0; c < 3; ++c) {
                const float d = std::fabs(tiled.pixel(x, y)[c] - whole.pixel(x, y)[c]);
                (nearSeam ? seams : elsewhere) = std::fmax(nearSeam ? seams : elsewhere, d);
            }
        }
    }
    RecordProperty("worst_seam_difference_255", std::to_string(seams * 255));
    std::cout << "tiled against whole: worst " << seams * 255 << "/255 near seams, " << elsewhere * 255
              << "/255 elsewhere\n";
    EXPECT_LE(seams * 255, 1.0f);
    EXPECT_LE(elsewhere * 255, 0.5f);
}

TEST(NetworkTest, RefusesSizesAndBuffersItCannotTake) {
    SrNetworkOptions options = fp32();
    options.maxFramePixels = 100 * 100;
    SrNetwork net(realModel(), options);
    auto expectSizeError = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "accepted";
        } catch (const EnhanceError& e) {
            EXPECT_EQ(e, EnhanceError::engine("this picture size is not supported by the AI model"));
        }
    };
    expectSizeError([&] { net.forward(RgbImage(0, 0)); });
    expectSizeError([&] { net.forward(RgbImage(101, 100)); });
    expectSizeError([&] { net.upscale(RgbImage(60, 60)); });  // too large with its mirrored border
    float sample = 0;
    expectSizeError([&] { net.forward(&sample, {-1, 5}, &sample); });

    RgbImage short_(8, 8);
    short_.samples.pop_back();
    EXPECT_THROW(net.forward(short_), std::invalid_argument);
    EXPECT_THROW(net.forward(nullptr, {8, 8}, &sample), std::invalid_argument);
}

TEST(NetworkTest, StopsWhenAskedAndStaysUsable) {
    SrNetwork net(realModel(), fp32());
    const RgbImage input = pattern(40, 30);
    std::stop_source stop;
    stop.request_stop();
    try {
        net.forward(input, stop.get_token());
        ADD_FAILURE() << "did not stop";
    } catch (const EnhanceError& e) {
        EXPECT_EQ(e.kind(), EnhanceError::Kind::cancelled);
    }
    const RgbImage first = net.forward(input);
    EXPECT_THROW(net.upscale(input, stop.get_token()), EnhanceError);
    EXPECT_EQ(net.forward(input).samples, first.samples);
}

TEST(NetworkTest, KeepsResultsAcrossFrameSizes) {
    SrNetworkOptions options = fp32();
    options.cachedSizes = 2;
    SrNetwork net(realModel(), options);
    const RgbImage a = pattern(40, 30), b = pattern(24, 24), c = pattern(33, 17);
    const RgbImage first = net.forward(a);
    net.forward(b);
    net.forward(c);  // the plan for a is dropped here
    EXPECT_EQ(net.forward(a).samples, first.samples);
    EXPECT_EQ(net.forward(a).samples, first.samples);  // and now from the cache
    EXPECT_EQ(SrNetwork(realModel(), fp32()).forward(a).samples, first.samples);
}

}  // namespace
}  // namespace velmora
