// The numbers of the network's 8-bit plan: the weights of its 8-bit
// convolutions and the steps of the activations they read, from a
// calibration table (SrCalibration) of the same weights.
//
// Activations are quantised per channel after their PReLU: channel c of
// convolution k's activated output is held as a multiple of range[c] / 127 in
// s8, clipped to ±range[c] (the calibration's choice). A per-channel step
// cannot be given to oneDNN as the next convolution's source scale (one per
// tensor), so it is folded into that convolution's weights:
// w'[o][i] = w[o][i] * step[i], quantised per output channel o to s8 with the
// step max|w'[o]| / 127. The convolution's output scale then carries the
// accumulated sum back to real values, and the bias into the accumulator's
// units. The PReLU runs on those floats, and a reorder rounds them to the next
// convolution's steps: run on the s8 values in place, it would round each
// shrunk negative value a second time (towards zero, which shifts flat areas),
// and the steps would have to span the values before the PReLU, whose
// negative side is many times wider. Only a convolution without a PReLU
// after it writes the next one's s8 steps directly. The picture goes in as
// u8 (0 to 255).
//
// Plain values and a pure function of them: no oneDNN, safe from any thread.
#pragma once

#include "superres/ncnn/NcnnModel.h"
#include "superres/network/SrCalibration.h"
#include "superres/network/SrNetwork.h"
#include "superres/network/SrTopology.h"

#include <cstdint>
#include <vector>

namespace velmora {

// One 8-bit convolution as oneDNN applies it: weights per output channel in
// s8 (oihw), bias and output scales such that
// output = scale * (accumulated + bias).
struct SrQuantisedConvolution {
    std::vector<std::int8_t> weights;
    std::vector<float> bias;
    std::vector<float> scales;
};

struct SrQuantisation {
    // Per topology step: filled for the convolutions that run in 8 bits,
    // empty for the others and for the PReLU steps.
    std::vector<SrQuantisedConvolution> convolutions;
    // Per convolution whose output is converted to s8 for the next one by a
    // reorder: the scale of each channel (127 / its range); empty otherwise.
    std::vector<std::vector<float>> toInt8Scales;
};

// The 8-bit plan of `model` (whose graph is `topology`) with the precision of
// each convolution, counted from the first, given by `precisions`.
// `calibration` holds one range, mean and clip shift per channel of every
// convolution.
SrQuantisation quantiseForInt8(const ncnn::NcnnModel& model, const SrTopology& topology,
                               const std::vector<SrPrecision>& precisions, const SrCalibration& calibration);

}  // namespace velmora
