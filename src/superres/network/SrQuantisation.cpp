/*
 * Turns a network's float weights and its calibrated activation ranges into the integers, biases
 * and scales of the 8-bit convolutions. One walk over the convolutions settles how each output
 * reaches its successor's s8 steps and then, for those running in 8 bits, quantises the weights. A
 * convolution takes its input steps from its predecessor's calibration entry, and its output
 * handling from its successor's precision.
 */
#include "superres/network/SrQuantisation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <variant>

namespace velmora {

// The tables are indexed directly: `precisions` needs an entry for every convolution, and the
// calibration's channel counts must match the model's.
SrQuantisation quantiseForInt8(const ncnn::NcnnModel& model, const SrTopology& topology,
                               const std::vector<SrPrecision>& precisions, const SrCalibration& calibration) {
    std::vector<std::size_t> convSteps;  // the topology step of each convolution
    for (std::size_t i = 0; i < topology.steps.size(); ++i)
        if (topology.steps[i].kind == SrTopology::Step::Kind::convolution) convSteps.push_back(i);
    // Whether a PReLU follows convolution k.
    auto preluAfter = [&](std::size_t k) {
        const std::size_t i = convSteps[k] + 1;
        return i < topology.steps.size() && topology.steps[i].kind == SrTopology::Step::Kind::prelu;
    };
    SrQuantisation result;
    result.convolutions.assign(topology.steps.size(), {});
    const std::size_t count = convSteps.size();
    result.toInt8Scales.assign(count, {});
    auto stepsOf = [&](std::size_t k, std::size_t channels) {
        std::vector<float> steps(channels, 1.0f);
        for (std::size_t c = 0; c < channels; ++c) {
            const float range = calibration.ranges[k][c];
            // A range of 2.54 gives a step of 0.02. A channel with range 0 gets step 1, which
            // keeps the divisions by the step below finite.
            steps[c] = range > 0 ? range / 127.0f : 1.0f;
        }
        return steps;
    };
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = convSteps[k];
        const auto& conv = std::get<ncnn::ConvolutionLayer>(model.layers[static_cast<std::size_t>(topology.steps[i].layer)].kind);
        const auto in = static_cast<std::size_t>(conv.numInput), out = static_cast<std::size_t>(conv.numOutput);
        const bool nextInt8 = k + 1 < count && precisions[k + 1] == SrPrecision::int8;
        const bool direct = nextInt8 && precisions[k] == SrPrecision::int8 && !preluAfter(k);
        // This comes before the `continue` because a bf16 or fp32 convolution also needs these
        // scales when its successor runs in 8 bits.
        if (nextInt8 && !direct) {
            std::vector<float> scales = stepsOf(k, out);
            for (float& v : scales) v = 1.0f / v;
            result.toInt8Scales[k] = std::move(scales);
        }
        if (precisions[k] != SrPrecision::int8) continue;
        // The mean of each input channel and the mean change that clipping
        // makes to it, as the calibration measured them: the systematic
        // error of the 8-bit steps is taken out of the bias (flat areas
        // would otherwise shift in colour by a few levels).
        const std::vector<float> inputStep = k == 0 ? std::vector<float>(in, 1.0f / 255.0f) : stepsOf(k - 1, in);
        const std::vector<float> inputMean = k == 0 ? calibration.inputMeans : calibration.means[k - 1];
        const std::vector<float> inputShift = k == 0 ? std::vector<float>(in, 0.0f) : calibration.clipShifts[k - 1];
        const std::vector<float> outputStep = direct ? stepsOf(k, out) : std::vector<float>(out, 1.0f);
        SrQuantisedConvolution& q = result.convolutions[i];
        q.weights.resize(out * in * 9);
        q.bias.resize(out);
        q.scales.resize(out);
        for (std::size_t o = 0; o < out; ++o) {
            double largest = 0;
            for (std::size_t j = 0; j < in * 9; ++j)
                largest = std::max(largest, std::fabs(double(conv.weights[o * in * 9 + j]) * inputStep[j / 9]));
            // With an input step of 0.02 and a largest folded weight of 0.0254, the weight step is
            // 0.0002: a weight of 0.503 folds to 0.01006, rounds to 50 and stands for 0.5. An
            // all-zero output channel takes step 1 to avoid dividing by zero.
            const double weightStep = largest > 0 ? largest / 127.0 : 1.0;
            double expectedError = 0;
            for (std::size_t j = 0; j < in * 9; ++j) {
                const double real = conv.weights[o * in * 9 + j];
                const long quantum = std::clamp(std::lround(real * inputStep[j / 9] / weightStep), -127L, 127L);
                q.weights[o * in * 9 + j] = static_cast<std::int8_t>(quantum);
                const double kept = double(quantum) * weightStep / inputStep[j / 9];
                // An input of mean m, shifted by s through clipping, yields kept * (m + s) instead
                // of real * m; this is the difference, summed over the kernel.
                expectedError += (kept - real) * inputMean[j / 9] + kept * inputShift[j / 9];
            }
            // The input step cancels between weight and activation, so one accumulator unit is
            // worth `weightStep`, and the bias must be expressed in that unit.
            q.bias[o] = static_cast<float>((conv.bias[o] - expectedError) / weightStep);
            q.scales[o] = static_cast<float>(weightStep / outputStep[o]);
        }
    }
    return result;
}

}  // namespace velmora
