// The ncnn reader on the real model files and on damaged copies of them.
#include "NcnnTestFiles.h"

#include "superres/ncnn/Half.h"
#include "superres/ncnn/NcnnFormatError.h"
#include "superres/ncnn/NcnnModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>

namespace velmora::ncnn {
namespace {

using ::testing::HasSubstr;
using velmora::testing::ExtractedModel;

// Byte offsets in the real .bin: Conv_0 is a tag, 1728 fp16 weights and 64
// fp32 biases; PRelu_1's slopes follow.
constexpr std::size_t kFirstSlopes = 4 + 1728 * 2 + 64 * 4;

// The fixture reads the .param text and the .bin bytes once and shares them between its tests. A
// test that damages either one must work on its own copy, as the tests below do, because a change
// through param_ or bin_ would carry over into the tests that run later.
class NcnnModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto& files = ExtractedModel::files();
        param_ = new std::string(velmora::testing::readText(files.param));
        bin_ = new std::vector<std::uint8_t>(velmora::testing::readBytes(files.bin));
    }
    // GoogleTest calls this once, after the last test of the suite. With --gtest_repeat the set-up
    // runs again and assigns new objects, so the pointers need no reset here.
    static void TearDownTestSuite() {
        delete param_;
        delete bin_;
    }

    // Parses with default limits and a fixed model name. The reader puts that name into its
    // messages, and the failure tests look for "realesrgan-x4fast.bin at byte" or
    // "realesrgan-x4fast.", so changing it here means changing them too.
    static NcnnModel parse(std::string_view param, const std::vector<std::uint8_t>& bin) {
        return NcnnModel::parse(param, bin, {}, "realesrgan-x4fast");
    }

    static std::string* param_;
    static std::vector<std::uint8_t>* bin_;
};

std::string* NcnnModelTest::param_ = nullptr;
std::vector<std::uint8_t>* NcnnModelTest::bin_ = nullptr;

// Builds the number from its highest byte down, so the result does not depend on the byte order of
// the host: 00 00 80 3F gives 0x3F800000, which is 1.0. The caller must leave four bytes from
// offset on. The index is signed because the loop ends when it drops below zero.
float floatAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = (bits << 8) | bytes[offset + static_cast<std::size_t>(i)];
    return std::bit_cast<float>(bits);
}

TEST_F(NcnnModelTest, ReadsTheRealNetwork) {
    const auto& files = ExtractedModel::files();
    const NcnnModel model = NcnnModel::load(files.param, files.bin);

    EXPECT_EQ(model.layers.size(), 72u);
    EXPECT_EQ(model.blobs.size(), 73u);
    // The sum over the 34 convolutions checked below: 3 * 64 * 9 = 1728 for the first, 32 times 64
    // * 64 * 9 = 36864 for the middle ones, and 64 * 48 * 9 = 27648 for the last.
    EXPECT_EQ(model.convolutionWeightCount(), 1'209'024);

    std::vector<const ConvolutionLayer*> convs;
    int prelus = 0;
    for (const NcnnLayer& layer : model.layers) {
        if (const auto* conv = std::get_if<ConvolutionLayer>(&layer.kind)) convs.push_back(conv);
        if (const auto* prelu = std::get_if<PReluLayer>(&layer.kind)) {
            EXPECT_EQ(prelu->slopes.size(), 64u) << layer.name;
            ++prelus;
        }
    }
    // An ASSERT rather than an EXPECT, since convs[1] and convs.back() are read further down and
    // would be out of bounds on a short list.
    ASSERT_EQ(convs.size(), 34u);
    EXPECT_EQ(prelus, 33);
    for (std::size_t i = 0; i < convs.size(); ++i) {
        const int in = i == 0 ? 3 : 64;
        // The last convolution makes 48 channels because the pixel shuffle by 4 turns each group
        // of 4 * 4 channels into one channel of a larger picture: 48 / 16 = 3, for red, green and
        // blue.
        const int out = i + 1 == convs.size() ? 48 : 64;
        EXPECT_EQ(convs[i]->kernel, 3);
        EXPECT_EQ(convs[i]->numInput, in) << i;
        EXPECT_EQ(convs[i]->numOutput, out) << i;
        EXPECT_EQ(convs[i]->weights.size(), static_cast<std::size_t>(in * out * 9)) << i;
        EXPECT_EQ(convs[i]->bias.size(), static_cast<std::size_t>(out)) << i;
        EXPECT_TRUE(convs[i]->weightsWereHalf);
    }
    // These indices are positions in the .param file. Convolutions and PReLUs take turns from
    // layer 2 to layer 68, and the shuffle, the upscaled input and their sum follow. std::get
    // throws if a layer of another kind sits there, which fails the test.
    const auto& shuffle = std::get<PixelShuffleLayer>(model.layers[69].kind);
    EXPECT_EQ(shuffle.factor, 4);
    const auto& interp = std::get<InterpLayer>(model.layers[70].kind);
    EXPECT_EQ(interp.heightScale, 4);
    EXPECT_EQ(interp.widthScale, 4);
    EXPECT_TRUE(std::holds_alternative<BinaryOpLayer>(model.layers[71].kind));
    EXPECT_EQ(model.blobs[static_cast<std::size_t>(model.layers[71].outputs[0])], "output");

    // The blocks sit where the format puts them: the first slopes right after
    // the first convolution, the last bias at the very end of the file.
    const auto& firstSlopes = std::get<PReluLayer>(model.layers[3].kind).slopes;
    // Exact equality is right here: slopes and biases are stored as fp32, so reading them involves
    // no rounding. The 64 slopes take 256 bytes, with the last at kFirstSlopes + 252.
    EXPECT_EQ(firstSlopes[0], floatAt(*bin_, kFirstSlopes));
    EXPECT_EQ(firstSlopes[63], floatAt(*bin_, kFirstSlopes + 63 * 4));
    EXPECT_EQ(convs.back()->bias.back(), floatAt(*bin_, bin_->size() - 4));
    // Weights decode to the small values a trained network has, not noise.
    double sum = 0;
    // convs[1] has 64 * 64 * 9 = 36864 weights, so the quotient checked below is their mean
    // absolute value.
    for (const float w : convs[1]->weights) sum += std::fabs(w);
    EXPECT_GT(sum / 36864, 1e-3);
    EXPECT_LT(sum / 36864, 1.0);
}

TEST_F(NcnnModelTest, ReadsFloat32WeightsLikeHalfOnes) {
    // The same model with Conv_0's weights stored as fp32 behind a zero tag.
    const NcnnModel original = parse(*param_, *bin_);
    const auto& conv0 = std::get<ConvolutionLayer>(original.layers[2].kind);
    std::vector<std::uint8_t> bin(4, 0);
    for (const float w : conv0.weights) {
        const auto bits = std::bit_cast<std::uint32_t>(w);
        // Lowest byte first, the order the .bin uses, whatever the host's own order is.
        for (int i = 0; i < 4; ++i) bin.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    // Everything after the fp16 block is taken over unchanged, starting with Conv_0's biases. Each
    // of the 1728 weights grew from two bytes to four, so all later blocks now lie 3456 bytes
    // further on.
    bin.insert(bin.end(), bin_->begin() + 4 + 1728 * 2, bin_->end());

    const NcnnModel model = parse(*param_, bin);
    const auto& converted = std::get<ConvolutionLayer>(model.layers[2].kind);
    EXPECT_FALSE(converted.weightsWereHalf);
    // Exact again, because widening a half to a float loses nothing and the test stored those very
    // bits.
    EXPECT_EQ(converted.weights, conv0.weights);
    EXPECT_EQ(converted.bias, conv0.bias);
    // Comparing the last convolution shows that the reader moved on by four bytes per weight. Had
    // it advanced by the fp16 size, the blocks after Conv_0 would have been read from the wrong
    // place.
    EXPECT_EQ(std::get<ConvolutionLayer>(model.layers[68].kind).weights,
              std::get<ConvolutionLayer>(original.layers[68].kind).weights);
}

TEST(NcnnHalfTest, ConvertsEveryKindOfValue) {
    struct Case {
        std::uint16_t half;
        float expected;
    };
    // The values sit at the edges of the half format: the largest finite number, the smallest
    // normal one, and the smallest and largest subnormals. As an example of a normal value, 0x3555
    // has exponent bits 13 and fraction 341, so it is 2^(13-15) * (1 + 341/1024) = 0.333251953125.
    const Case cases[] = {
        {0x3C00, 1.0f},           {0xC000, -2.0f},        {0x3555, 0.333251953125f},
        {0x7BFF, 65504.0f},       {0x0400, 0x1p-14f},     {0x0001, 0x1p-24f},
        {0x03FF, 1023 * 0x1p-24f}, {0x8001, -0x1p-24f},   {0x0000, 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(halfToFloat(c.half), c.expected) << std::hex << c.half;
    // The sign needs its own check, since -0.0 == 0.0 and a comparison would accept a lost sign.
    EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
    EXPECT_EQ(halfToFloat(0x7C00), std::numeric_limits<float>::infinity());
    EXPECT_EQ(halfToFloat(0xFC00), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(halfToFloat(0x7E00)));
}

TEST_F(NcnnModelTest, TruncatedWeightsFailCleanly) {
    const std::size_t size = bin_->size();
    // The cuts fall before the tag, inside it, right after it, among the first weights, exactly
    // between two blocks (byte 3716), one byte short of the first slopes' end, halfway, and just
    // before the last bias or its last byte. A cut between blocks matters because every block read
    // so far is complete.
    const std::size_t cuts[] = {0, 2, 4, 100, kFirstSlopes, kFirstSlopes + 255, size / 2, size - 4, size - 1};
    for (const std::size_t cut : cuts) {
        const std::vector<std::uint8_t> bin(bin_->begin(), bin_->begin() + static_cast<std::ptrdiff_t>(cut));
        try {
            parse(*param_, bin);
            ADD_FAILURE() << "a .bin cut at " << cut << " bytes was accepted";
        } catch (const NcnnFormatError& e) {
            EXPECT_THAT(e.what(), HasSubstr("the file ends early")) << cut;
            EXPECT_THAT(e.what(), HasSubstr("realesrgan-x4fast.bin at byte")) << cut;
        }
    }
    std::vector<std::uint8_t> longer = *bin_;
    longer.push_back(0);
    // The inner handler checks the message and throws again, so that EXPECT_THROW still sees the
    // exception. Without the rethrow the check would fail even on a correct refusal.
    EXPECT_THROW(
        {
            try {
                parse(*param_, longer);
            } catch (const NcnnFormatError& e) {
                EXPECT_THAT(e.what(), HasSubstr("1 bytes remain after the last layer's weights"));
                throw;
            }
        },
        NcnnFormatError);
}

TEST_F(NcnnModelTest, AlteredWeightsFailCleanly) {
    struct Case {
        const char* name;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
        const char* expected;
    };
    // Offsets count from the start of the file and bytes are little-endian. Weight n of Conv_0
    // lies at 4 + 2 * n, so weight 10 is at byte 24, where 00 7E reads as 0x7E00, a half NaN. Bias
    // 2 lies at 4 + 3456 + 8 = 3468, where 00 00 C0 7F reads as 0x7FC00000, an fp32 NaN.
    const Case cases[] = {
        {"int8 tag", 0, {0x38, 0x4B, 0x0D, 0x00}, "unsupported weight encoding 0x000D4B38"},
        {"unknown tag", 0, {0x01, 0x02, 0x03, 0x04}, "unsupported weight encoding 0x04030201"},
        {"NaN weight", 4 + 2 * 10, {0x00, 0x7E}, "weight 10 is not a finite number"},
        {"infinite weight", 4, {0x00, 0x7C}, "weight 0 is not a finite number"},
        {"NaN bias", 4 + 1728 * 2 + 8, {0x00, 0x00, 0xC0, 0x7F}, "Conv_0 bias): value 2 is not a finite number"},
        {"NaN slope", kFirstSlopes, {0x00, 0x00, 0xC0, 0x7F}, "PRelu_1 slopes): value 0 is not a finite number"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bin = *bin_;
        // Overwriting in place keeps the file's length, so a refusal comes from the altered values
        // and not from missing or surplus bytes.
        std::copy(c.bytes.begin(), c.bytes.end(), bin.begin() + static_cast<std::ptrdiff_t>(c.offset));
        try {
            parse(*param_, bin);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const NcnnFormatError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.expected)) << c.name;
        }
    }
}

TEST_F(NcnnModelTest, AlteredParamFailsCleanly) {
    struct Case {
        const char* name;
        std::string from;
        std::string to;
        const char* expected;
    };
    // The end of Conv_2's line: its input and output blobs, then its parameters. The weight count
    // is 64 outputs * 64 inputs * 9 = 36864. Cases swap this text for a variant or append one more
    // parameter to it.
    const std::string conv2 = "105 106 0=64 1=3 4=1 5=1 6=36864";
    // An id of -23300 - n marks parameter n as an array whose first value is its length, so
    // -23310=3,1,2 is parameter 10 announcing three values and giving two. The count 37440 is 64 *
    // 65 * 9, which divides evenly for 65 inputs, so divisibility alone cannot refuse it. The
    // trailing blank in "PRelu_1 " and "Conv_2 " keeps longer names such as PRelu_10 from
    // matching.
    const Case cases[] = {
        {"bad magic", "7767517", "7767518", "line 1: not an ncnn model"},
        {"no magic", "7767517\r\n", "", "not an ncnn model"},
        {"huge layer count", "72 73", "2000000000 73", "layer count 2000000000 is outside 0 to 1024"},
        {"huge blob count", "72 73", "72 99999999", "blob count 99999999 is outside"},
        {"counts not numbers", "72 73", "72 7e", "blob count \"7e\" is not a whole number"},
        {"fewer layers announced", "72 73", "71 73", "announces 71 layers but the file has 72"},
        {"more blobs announced", "72 73", "72 74", "announces 74 blobs but the layers make 73"},
        {"fewer blobs announced", "72 73", "72 60", "more blobs than the header's 60"},
        {"unknown layer", "PReLU            PRelu_1 ", "ReLU             PRelu_1 ",
         "(PRelu_1): layer type ReLU is not supported"},
        {"bad type name", "PReLU            PRelu_1 ", "PR#LU            PRelu_1 ", "is not a layer type"},
        {"kernel 5", conv2, "105 106 0=64 1=5 4=1 5=1 6=36864", "(Conv_2): kernel size 5x5 is not supported"},
        {"kernel 3x1", conv2, "105 106 0=64 1=3 11=1 4=1 5=1 6=36864", "kernel size 3x1"},
        {"stride 2", conv2, "105 106 0=64 1=3 3=2 4=1 5=1 6=36864", "parameter 3 = 2 is not supported"},
        {"dilation 2", conv2, "105 106 0=64 1=3 2=2 4=1 5=1 6=36864", "parameter 2 = 2 is not supported"},
        {"no padding", conv2, "105 106 0=64 1=3 5=1 6=36864", "padding (parameter 4) is missing"},
        {"padding value", conv2, conv2 + " 18=1.5", "parameter 18 = 1.5 is out of the supported range"},
        {"fused activation", conv2, conv2 + " 9=1", "parameter 9 = 1 is not supported"},
        {"int8", conv2, conv2 + " 8=1", "parameter 8 = 1 is not supported"},
        {"no weight count", conv2, "105 106 0=64 1=3 4=1 5=1", "the weight count (parameter 6) is missing"},
        {"no output count", conv2, "105 106 1=3 4=1 5=1 6=36864", "the output channel count (parameter 0) is missing"},
        {"huge channels", conv2, "105 106 0=100000 1=3 4=1 5=1 6=36864", "parameter 0 = 100000 is not supported"},
        {"weight count off", conv2, "105 106 0=64 1=3 4=1 5=1 6=36865", "weight count 36865 does not fit"},
        {"weight count of 65 inputs", conv2, "105 106 0=64 1=3 4=1 5=1 6=37440", ""},
        {"unknown input blob", "1 1 105 106", "1 1 1O5 106", "input blob 1O5 is not made by any earlier layer"},
        {"input read twice", "PRelu_3                  1 1 106 109", "PRelu_3                  1 1 102 109",
         "(PRelu_3): input blob 102 is already read by another layer"},
        {"output made twice", "1 1 105 106", "1 1 105 102", "output blob 102 is made twice"},
        {"input before it is made", "1 1 105 106", "1 1 109 106", "input blob 109 is not made by any earlier layer"},
        {"blob names missing", "Conv_2                   1 1 105", "Conv_2                   1 2 105",
         "\"0=64\" is not a blob name"},
        {"negative count", "Conv_2                   1 1 105", "Conv_2                   1 -1 105",
         "output count -1 is outside 0 to 16"},
        {"huge input count", "Conv_2                   1 1 105", "Conv_2                   99999 1 105",
         "input count 99999 is outside"},
        {"wrong arity", "Conv_2                   1 1 105 106", "Conv_2                   0 1 106",
         "Convolution takes 1 input(s) and 1 output(s), not 0 and 1"},
        {"letters in number", conv2, "105 106 0=6x4 1=3 4=1 5=1 6=36864", "parameter 0 = \"6x4\" is not a whole number"},
        {"fraction for count", conv2, "105 106 0=64.5 1=3 4=1 5=1 6=36864", "is not a whole number"},
        {"empty value", conv2, "105 106 0= 1=3 4=1 5=1 6=36864", "is not of the form id=value"},
        {"no equals", conv2, "105 106 64 1=3 4=1 5=1 6=36864", "is not of the form id=value"},
        {"id not a number", conv2, "105 106 x=64 1=3 4=1 5=1 6=36864", "parameter id \"x\" is not a whole number"},
        {"id out of range", conv2, conv2 + " 99=1", "parameter id 99 is out of range"},
        {"id given twice", conv2, conv2 + " 1=3", "parameter 1 is given twice"},
        {"array on convolution", conv2, conv2 + " -23310=2,1,2", "parameter 10 is not supported for Convolution"},
        {"array too short", conv2, conv2 + " -23310=3,1,2", "announces 3 values but has 2"},
        {"array too long", conv2, conv2 + " -23310=999999,1", "outside 0 to 256"},
        {"array for scalar", conv2, "105 106 -23300=1,64 1=3 4=1 5=1 6=36864", "must be a single number"},
        {"interp not a number", "1=4.000000e+00", "1=nan", "parameter 1 = \"nan\" is not a finite number"},
        {"interp overflow", "1=4.000000e+00", "1=4e99", "is not a finite number"},
        {"interp bilinear", "0=1 1=4", "0=2 1=4", "parameter 0 = 2 is not supported"},
        {"interp fraction", "2=4.000000e+00", "2=3.5", "only whole-number scales are supported"},
        {"interp shrinks", "2=4.000000e+00", "2=0.5", "out of the supported range"},
        {"interp output size", "2=4.000000e+00", "2=4.000000e+00 3=512", "parameter 3 = 512 is not supported"},
        {"shuffle mode", "235 0=4", "235 0=4 1=1", "parameter 1 = 1 is not supported"},
        {"shuffle unknown key", "235 0=4", "235 0=4 7=1", "parameter 7 is not supported for PixelShuffle"},
        {"shuffle factor 0", "235 0=4", "235 0=0", "parameter 0 = 0 is not supported"},
        {"binary multiply", "235 240 output", "235 240 output 0=2", "only addition"},
        {"binary scalar", "235 240 output", "235 240 output 1=1", "parameter 1 = 1 is not supported"},
        {"slope count", "102 105 0=64", "102 105 0=-64", "parameter 0 = -64 is not supported"},
        {"slope count off", "102 105 0=64", "102 105 0=65", ""},
        {"control character", "Conv_2 ", "Conv_2\x01", "unexpected control character"},
        {"long name", "Conv_2 ", std::string(300, 'n') + " ", "layer name is longer than 255"},
    };
    for (const Case& c : cases) {
        std::string param = *param_;
        const std::size_t at = param.find(c.from);
        // Only the first match is replaced. If the text is not in the file, the case would test an
        // undamaged model, so the test stops here instead.
        ASSERT_NE(at, std::string::npos) << c.name;
        param.replace(at, c.from.size(), c.to);
        try {
            parse(param, *bin_);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const NcnnFormatError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.expected)) << c.name;
            // The name ends at the dot so that either file may be blamed: some damage to the
            // .param can show only once the weights are read against it.
            EXPECT_THAT(e.what(), HasSubstr("realesrgan-x4fast.")) << c.name;
        }
    }
}

TEST_F(NcnnModelTest, EmptyAndOversizedFilesFailCleanly) {
    EXPECT_THROW(parse("", *bin_), NcnnFormatError);
    EXPECT_THROW(parse("7767517\n", *bin_), NcnnFormatError);
    // A layer count of 0 lies within the range quoted above, 0 to 1024, so a network without
    // layers has to be refused by some other check.
    EXPECT_THROW(parse("7767517\n0 0\n", {}), NcnnFormatError);
    NcnnLimits small;
    small.maxParamBytes = 1000;
    EXPECT_THROW(NcnnModel::parse(*param_, *bin_, small), NcnnFormatError);
    // Back to the defaults first. Otherwise the small .param limit would still apply and could
    // cause the refusal meant for the weight limit.
    small = {};
    small.maxWeightBytes = 1000;
    EXPECT_THROW(NcnnModel::parse(*param_, *bin_, small), NcnnFormatError);

    const auto& files = ExtractedModel::files();
    try {
        NcnnModel::load(files.param.parent_path() / "missing.param", files.bin);
        ADD_FAILURE() << "a missing file was read";
    } catch (const NcnnFormatError& e) {
        EXPECT_THAT(e.what(), HasSubstr("missing.param: the file cannot be opened"));
    }
    // The file has Windows line endings; plain ones read the same, and so
    // do blank lines and runs of blanks.
    std::string plain;
    // Drops each carriage return, puts a line of blanks after each line and a tab after each
    // space. "72 73\r\n" becomes "72 \t73\n  \n".
    for (const char c : *param_) {
        if (c != '\r') plain += c;
        if (c == '\n') plain += "  \n";
        if (c == ' ') plain += '\t';
    }
    EXPECT_EQ(parse(plain, *bin_).layers.size(), 72u);
}

// Random damage anywhere either parses or throws NcnnFormatError; never
// anything else (run under the sanitizers, also never an over-read).
TEST_F(NcnnModelTest, RandomDamageNeverEscapesTheReader) {
    // The seed is fixed and the standard defines mt19937's output exactly, so each run makes the
    // same damage and a failure can be repeated. Plain remainders are used below because the
    // standard leaves the results of its distributions to the library.
    std::mt19937 random(20240611);
    // Mostly characters the format itself uses, so that many edits give text that is nearly valid
    // and gets past the first checks.
    const std::string alphabet = "0123456789 =-,.e\nAx";
    for (int i = 0; i < 32; ++i) {
        std::string param = *param_;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < edits; ++k) {
            // The right side of an assignment is evaluated first, so the new character is drawn
            // before its position. Splitting this line in the other order would change the damage
            // the seed makes.
            param[random() % param.size()] = alphabet[random() % alphabet.size()];
        }
        try {
            parse(param, *bin_);
        } catch (const NcnnFormatError&) {
        }
    }
    for (int i = 0; i < 8; ++i) {
        std::vector<std::uint8_t> bin = *bin_;
        // Flips a single bit and keeps the size. Such a file may well be accepted, since a changed
        // weight is often still a finite number.
        bin[random() % bin.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        try {
            parse(*param_, bin);
        } catch (const NcnnFormatError&) {
        }
        // The remainder is always below the full size, so at least one byte is missing and, unlike
        // the bit flip, this must throw.
        bin.resize(random() % bin_->size());
        EXPECT_THROW(parse(*param_, bin), NcnnFormatError);
    }
}

}  // namespace
}  // namespace velmora::ncnn
