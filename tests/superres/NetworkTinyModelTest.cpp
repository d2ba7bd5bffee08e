// The network on a tiny hand-made model, checked against a direct
// double-precision evaluation of the same graph: weight layout, bias, PReLU
// (per channel and shared), zero padding, pixel shuffle order and the
// enlarged input. And the graphs the network refuses.
#include "core/EnhanceError.h"
#include "superres/ncnn/NcnnFormatError.h"
#include "superres/network/SrNetwork.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace velmora {
namespace {

using ::testing::HasSubstr;
using ncnn::NcnnLayer;
using ncnn::NcnnModel;

// Input -> Split -> Conv(3->8) -> PReLU(8 slopes) -> Conv(8->8) -> PReLU(1 slope)
//       -> Conv(8->12) -> PixelShuffle(2) -> Add <- Interp(2) <- Split
NcnnModel tinyModel() {
    // The fixed seed makes each call build the same model, so the refusal test can start every
    // case from an identical graph.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    // Each call carries on from where the generator stopped, so the order of the calls decides the
    // values. The braced layer list below is evaluated left to right, which keeps that order
    // fixed.
    auto values = [&](std::size_t n) {
        std::vector<float> v(n);
        for (float& x : v) x = value(random);
        return v;
    };
    auto conv = [&](int in, int out) {
        ncnn::ConvolutionLayer c;
        c.numInput = in;
        c.numOutput = out;
        // Nine weights for each pair of input and output channel, one 3x3 kernel: conv(3, 8) gets
        // 216 weights and 8 biases.
        c.weights = values(static_cast<std::size_t>(in * out * 9));
        c.bias = values(static_cast<std::size_t>(out));
        return c;
    };
    NcnnModel model;
    for (int i = 0; i <= 10; ++i) model.blobs.push_back("b" + std::to_string(i));
    // The number lists are indexes into blobs: the inputs first, then the outputs.
    // RefusesGraphsItCannotRun edits layers by their position here, so a layer added or moved in
    // this list shifts the targets of those edits. The last convolution gives 12 channels because
    // the shuffle by 2 needs 3 * 2 * 2.
    model.layers = {
        {"Input", "in", {}, {0}, ncnn::InputLayer{}},
        {"Split", "split", {0}, {1, 2}, ncnn::SplitLayer{}},
        {"Convolution", "c1", {1}, {3}, conv(3, 8)},
        {"PReLU", "p1", {3}, {4}, ncnn::PReluLayer{values(8)}},
        {"Convolution", "c2", {4}, {5}, conv(8, 8)},
        {"PReLU", "p2", {5}, {6}, ncnn::PReluLayer{{0.25f}}},
        {"Convolution", "c3", {6}, {7}, conv(8, 12)},
        {"PixelShuffle", "shuffle", {7}, {8}, ncnn::PixelShuffleLayer{2}},
        {"Interp", "up", {2}, {9}, ncnn::InterpLayer{2, 2}},
        {"BinaryOp", "sum", {8, 9}, {10}, ncnn::BinaryOpLayer{}},
    };
    return model;
}

// Channel-major planes of doubles.
struct Planes {
    int channels, width, height;
    std::vector<double> v;
    // No bounds check here, unlike get: callers must stay inside the plane. In a 13x9 plane,
    // channel 1 at x 2, y 3 is sample (1 * 9 + 3) * 13 + 2 = 158.
    double& at(int c, int x, int y) { return v[static_cast<std::size_t>((c * height + y) * width + x)]; }
    double get(int c, int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0.0;  // zero padding
        return v[static_cast<std::size_t>((c * height + y) * width + x)];
    }
};

Planes convolve(const Planes& in, const ncnn::ConvolutionLayer& conv) {
    // The output keeps the size of the input, as the kernel is centred on each pixel and reads
    // zeros past the edge. In a 1x1 frame only the middle weight of each kernel counts.
    Planes out{conv.numOutput, in.width, in.height,
               std::vector<double>(static_cast<std::size_t>(conv.numOutput * in.width * in.height))};
    for (int o = 0; o < conv.numOutput; ++o) {
        for (int y = 0; y < in.height; ++y) {
            for (int x = 0; x < in.width; ++x) {
                double sum = conv.bias[static_cast<std::size_t>(o)];
                for (int i = 0; i < conv.numInput; ++i) {
                    for (int ky = 0; ky < 3; ++ky) {
                        for (int kx = 0; kx < 3; ++kx) {
                            // Output channel 1, input channel 2, kernel row 0, column 1 of a
                            // convolution with 3 inputs gives ((1 * 3 + 2) * 3 + 0) * 3 + 1 = 46.
                            const int at = ((o * conv.numInput + i) * 3 + ky) * 3 + kx;  // OIHW
                            const float w = conv.weights[static_cast<std::size_t>(at)];
                            sum += w * in.get(i, x + kx - 1, y + ky - 1);
                        }
                    }
                }
                out.at(o, x, y) = sum;
            }
        }
    }
    return out;
}

// The graph evaluated directly from its definition.
RgbImage evaluate(const NcnnModel& model, const RgbImage& frame) {
    const int w = static_cast<int>(frame.width), h = static_cast<int>(frame.height);
    // One running set of planes goes through the layers in list order, so this works only for a
    // model whose convolution branch is listed in the order it runs. Input, split, enlargement and
    // sum have no case in the loop; the last two are worked out together when the output is
    // written.
    Planes x{3, w, h, std::vector<double>(static_cast<std::size_t>(3 * w * h))};
    for (int c = 0; c < 3; ++c)
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px) x.at(c, px, py) = frame.pixel(px, py)[c];
    // A copy, because the convolutions replace x while the untouched frame is still needed for the
    // sum at the end.
    const Planes input = x;
    int factor = 0;
    for (const NcnnLayer& layer : model.layers) {
        if (const auto* conv = std::get_if<ncnn::ConvolutionLayer>(&layer.kind)) x = convolve(x, *conv);
        if (const auto* prelu = std::get_if<ncnn::PReluLayer>(&layer.kind)) {
            for (int c = 0; c < x.channels; ++c) {
                // A single slope serves all channels; otherwise there must be one for each
                // channel.
                const double slope = prelu->slopes[prelu->slopes.size() == 1 ? 0 : static_cast<std::size_t>(c)];
                for (int py = 0; py < h; ++py)
                    for (int px = 0; px < w; ++px) {
                        double& v = x.at(c, px, py);
                        if (v < 0) v *= slope;
                    }
            }
        }
        // Only the factor is noted here. The samples are rearranged while the output is written,
        // so x must still hold the shuffle's input when the loop ends.
        if (const auto* shuffle = std::get_if<ncnn::PixelShuffleLayer>(&layer.kind)) factor = shuffle->factor;
    }
    RgbImage out(w * factor, h * factor);
    for (int c = 0; c < 3; ++c)
        for (int oy = 0; oy < h * factor; ++oy)
            for (int ox = 0; ox < w * factor; ++ox) {
                // With factor 2, output pixel (5, 2) of colour 1 takes channel (1 * 2 + 0) * 2 + 1
                // = 5 at low-resolution pixel (2, 1).
                const int q = (c * factor + oy % factor) * factor + ox % factor;
                // Dividing the output position by the factor repeats each input pixel, which is
                // the nearest-neighbour enlargement. The sum is made in double, rounded once to
                // float and not clamped.
                out.pixel(ox, oy)[c] =
                    static_cast<float>(x.get(q, ox / factor, oy / factor) + input.get(c, ox / factor, oy / factor));
            }
    return out;
}

RgbImage randomFrame(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    RgbImage frame(w, h);
    for (float& v : frame.samples) v = value(random);
    return frame;
}

double worstDifference(const RgbImage& a, const RgbImage& b) {
    double worst = 0;
    // The count comes from a, so b must hold at least as many samples.
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        worst = std::fmax(worst, std::fabs(static_cast<double>(a.samples[i]) - b.samples[i]));
    }
    return worst;
}

SrNetworkOptions rawFp32() {
    SrNetworkOptions options;
    options.precision = SrPrecision::fp32;
    // evaluate does not clamp, and the sum can leave the range 0 to 1, so clamped output could not
    // be compared with it.
    options.clampOutput = false;
    return options;
}

TEST(NetworkTinyModelTest, MatchesTheGraphEvaluatedDirectly) {
    const auto model = std::make_shared<const NcnnModel>(tinyModel());
    SrNetwork net(model, rawFp32());
    EXPECT_EQ(net.factor(), 2);
    EXPECT_EQ(net.precision(), SrPrecision::fp32);

    // Odd sizes, so no layout block fits evenly; one single pixel; and the
    // first size again after others, from the cache.
    const std::pair<int, int> sizes[] = {{13, 9}, {1, 1}, {5, 17}, {13, 9}};
    for (const auto& [w, h] : sizes) {
        // The seed depends on the size alone: 13x9 gives 1309 both times, so the repeated size
        // also repeats the frame.
        const RgbImage frame = randomFrame(w, h, static_cast<unsigned>(w * 100 + h));
        const RgbImage ours = net.forward(frame);
        const RgbImage expected = evaluate(*model, frame);
        // The sizes are asserted before the samples because worstDifference indexes both images
        // with the same count.
        ASSERT_EQ(ours.width, 2 * w);
        ASSERT_EQ(ours.height, 2 * h);
        EXPECT_LT(worstDifference(ours, expected), 2e-5) << w << "x" << h;
    }
}

TEST(NetworkTinyModelTest, MirroredBorderIsTheSameAsAPictureMirroredByHand) {
    const auto model = std::make_shared<const NcnnModel>(tinyModel());
    SrNetworkOptions options = rawFp32();
    // Three 3x3 convolutions reach three pixels in total. With a border of 3, no output pixel of
    // the original frame depends on the zero padding outside the mirrored one.
    options.mirrorBorder = 3;
    SrNetwork net(model, options);
    const RgbImage frame = randomFrame(6, 5, 3);

    // The frame mirrored by 3 without repeating the edge: index -1 is 1.
    auto mirror = [](int i, int n) { return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i); };
    RgbImage extended(12, 11);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 12; ++x)
            for (int c = 0; c < 3; ++c) extended.pixel(x, y)[c] = frame.pixel(mirror(x - 3, 6), mirror(y - 3, 5))[c];
    const RgbImage full = evaluate(*model, extended);
    // The extended result is 24x22. The border of 3 has grown to 6 on each side, so the frame's
    // own 12x10 part starts at (6, 6).
    RgbImage expected(12, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            for (int c = 0; c < 3; ++c) expected.pixel(x, y)[c] = full.pixel(x + 6, y + 6)[c];

    EXPECT_LT(worstDifference(net.upscale(frame), expected), 2e-5);
}

// A kept frame is read where it is used, possibly after the network has run
// other frames of the same size: it must give exactly the floats the eager
// pass gives, in any area, however many passes came after it.
TEST(NetworkTinyModelTest, KeptFrameReadsTheEagerFloatsAfterLaterPasses) {
    const auto model = std::make_shared<const NcnnModel>(tinyModel());
    for (const bool clamp : {false, true}) {
        SrNetworkOptions options = rawFp32();
        options.clampOutput = clamp;
        options.mirrorBorder = 3;
        SrNetwork net(model, options);
        const RgbImage a = randomFrame(13, 9, 11), b = randomFrame(13, 9, 12);
        // The eager results are the reference here, not evaluate, since the comparison below is
        // for exact equality rather than within a tolerance.
        const RgbImage forwardA = net.forward(a), upscaleA = net.upscale(a);

        const auto keptForward = net.forwardKept(a.samples.data(), {13, 9});
        const auto keptUpscale = net.upscaleKept(a.samples.data(), {13, 9});
        // Later passes of the same sizes, eager and kept.
        (void)net.forward(b);
        (void)net.upscale(b);
        const auto keptB = net.forwardKept(b.samples.data(), {13, 9});

        for (const auto& [kept, expected] : {std::pair{keptForward, &forwardA}, std::pair{keptUpscale, &upscaleA}}) {
            ASSERT_EQ(kept->size(), (PixelSize{26, 18}));
            struct Area {
                int x, y, w, h;
            };
            // The whole frame, an inner area at odd offsets, the very last pixel, and an empty
            // area, for which read merely has to return without throwing.
            for (const Area area : {Area{0, 0, 26, 18}, Area{3, 5, 7, 4}, Area{25, 17, 1, 1}, Area{1, 0, 0, 3}}) {
                // The stride counts floats, not pixels, and is 5 longer than a row. A read that
                // packed its rows tightly would put the second row in the wrong place.
                const std::ptrdiff_t stride = area.w * 3 + 5;
                // The fill value makes a sample that read leaves unwritten show up as a mismatch.
                std::vector<float> out(std::size_t(stride * std::max(area.h, 1)), -9.0f);
                kept->read(area.x, area.y, area.w, area.h, out.data(), stride);
                for (int y = 0; y < area.h; ++y)
                    for (int x = 0; x < area.w * 3; ++x)
                        ASSERT_EQ(out[std::size_t(y * stride + x)],
                                  expected->samples[std::size_t((area.y + y) * 26 * 3 + area.x * 3 + x)])
                            << "clamp " << clamp << " at " << area.x * 3 + x << "," << area.y + y;
            }
            // Buffer and stride are large enough for both calls, so only the area can be the
            // reason to refuse: columns 24 to 27 pass the width of 26, and row -1 lies above the
            // frame.
            std::vector<float> out(4 * 3);
            EXPECT_THROW(kept->read(24, 0, 4, 1, out.data(), 12), std::invalid_argument);
            EXPECT_THROW(kept->read(0, -1, 1, 1, out.data(), 12), std::invalid_argument);
        }
        EXPECT_EQ(keptB->size(), (PixelSize{26, 18}));
    }

    // A kept frame may outlive its network, and is let go after it.
    const RgbImage a = randomFrame(13, 9, 11);
    // Declared outside the block so that it is still held when the network is destroyed at the
    // closing brace.
    std::shared_ptr<const SrEnlargedFrame> orphan;
    RgbImage expected;
    {
        SrNetwork net(model, rawFp32());
        expected = net.forward(a);
        orphan = net.forwardKept(a.samples.data(), {13, 9});
    }
    std::vector<float> out(expected.samples.size());
    orphan->read(0, 0, 26, 18, out.data(), 26 * 3);
    EXPECT_EQ(out, expected.samples);
    orphan.reset();
}

TEST(NetworkTinyModelTest, RefusesGraphsItCannotRun) {
    struct Case {
        const char* name;
        std::function<void(NcnnModel&)> change;
        const char* expected;
    };
    // Returns a reference, so the cases edit the model in place. Position 2 is c1 and 4 is c2;
    // std::get throws if the layer there is not a convolution.
    auto conv = [](NcnnModel& m, std::size_t i) -> ncnn::ConvolutionLayer& {
        return std::get<ncnn::ConvolutionLayer>(m.layers[i].kind);
    };
    const Case cases[] = {
        {"enlargement differs", [](NcnnModel& m) { m.layers[8].kind = ncnn::InterpLayer{3, 3}; },
         "does not match the pixel shuffle factor"},
        {"channels do not chain",
         [&](NcnnModel& m) {
             auto& c = conv(m, 4);
             c.numInput = 7;
             // The weights shrink along with numInput, so c2 stays consistent in itself and only
             // its link to the 8 channels of p1 is wrong.
             c.weights.resize(7 * 8 * 9);
         },
         "c2 expects 7 channels but gets 8"},
        {"too few slopes", [](NcnnModel& m) { m.layers[3].kind = ncnn::PReluLayer{{0.1f, 0.2f}}; },
         "p1 has 2 slopes for 8 channels"},
        {"weights do not match", [&](NcnnModel& m) { conv(m, 4).weights.pop_back(); },
         "c2 is not a 3x3 convolution with matching weights and bias"},
        {"bias missing", [&](NcnnModel& m) { conv(m, 2).bias.clear(); }, "c1 is not a 3x3 convolution"},
        {"shuffle factor differs", [](NcnnModel& m) { m.layers[7].kind = ncnn::PixelShuffleLayer{3}; },
         "does not match the pixel shuffle factor"},
        {"shuffle gets wrong channels",
         [](NcnnModel& m) {
             // Both factors become 3 so that they agree and the channel count, 3 * 3 * 3 = 27, is
             // what fails. The case before changes the shuffle alone and expects the factor
             // message, which fixes the order of the two checks.
             m.layers[7].kind = ncnn::PixelShuffleLayer{3};
             m.layers[8].kind = ncnn::InterpLayer{3, 3};
         },
         "the pixel shuffle gets 12 channels, not 27"},
        {"four-channel input", [](NcnnModel& m) { m.layers[0].kind = ncnn::InputLayer{4}; },
         "the input must have 3 channels"},
        {"no shuffle at the end", [](NcnnModel& m) { m.layers[7].kind = ncnn::InterpLayer{1, 1}; },
         "the convolution branch must end in a pixel shuffle"},
        {"branches meet in a split",
         [](NcnnModel& m) { m.layers[9] = {"Split", "sum", {8}, {10, 9}, ncnn::SplitLayer{}}; }, ""},
        {"prelu first",
         [](NcnnModel& m) { std::swap(m.layers[2].kind, m.layers[3].kind); }, "a PReLU before the first convolution"},
        {"second input",
         [](NcnnModel& m) {
             // The model's own blobs are 0 to 10, so this one is number 11. The added input then
             // has a valid output, and being a second input is its only fault.
             m.blobs.push_back("extra");
             m.layers.insert(m.layers.begin(), {"Input", "in2", {}, {11}, ncnn::InputLayer{}});
         },
         "more than one input"},
        {"dangling blob index", [](NcnnModel& m) { m.layers[9].inputs[1] = 99; },
         "refers to a blob that does not exist"},
        {"no layers", [](NcnnModel& m) { m.layers.clear(); }, "no input layer"},
    };
    for (const Case& c : cases) {
        NcnnModel model = tinyModel();
        c.change(model);
        // Only NcnnFormatError is caught; an exception of another type leaves the loop and fails
        // the test. ADD_FAILURE does not stop it, so the remaining cases still run.
        try {
            SrNetwork net(std::make_shared<const NcnnModel>(std::move(model)), rawFp32());
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const ncnn::NcnnFormatError& e) {
            EXPECT_THAT(e.what(), HasSubstr("unsupported network")) << c.name;
            EXPECT_THAT(e.what(), HasSubstr(c.expected)) << c.name;
        }
    }
    // The branches may come out of the split in either order.
    NcnnModel swapped = tinyModel();
    // Only the order in the split's list changes: blob 1 still feeds c1 and blob 2 the
    // enlargement.
    std::swap(swapped.layers[1].outputs[0], swapped.layers[1].outputs[1]);
    EXPECT_NO_THROW(SrNetwork(std::make_shared<const NcnnModel>(std::move(swapped)), rawFp32()));
}

}  // namespace
}  // namespace velmora
