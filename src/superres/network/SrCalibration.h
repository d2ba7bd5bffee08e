// The activation ranges of the network's 8-bit path, measured on calibration
// pictures: per convolution and output channel, the magnitude its output is
// clipped to after its PReLU, as the next convolution reads it (a range
// measured before the PReLU would let the large negative values that the
// PReLU shrinks set the step of every value). The committed table takes the largest
// magnitude of the fp32 outputs over the pictures of `velmora_sr_tool
// calibrate` (hard-edged ones among them), so that the values that carry
// edges are never clipped; SrNetwork::calibrate can instead choose from
// histograms the range whose 8-bit steps and clipping together err least.
// A table belongs to one set of weights, named by the SHA-256 of the weight
// file; the network never uses a table for other weights.
// A plain value; committed() is safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct SrCalibration {
    std::string weightsSha256;
    std::string pictures;  // what it was measured on, in words
    std::vector<std::vector<float>> ranges;  // [convolution][channel]
    // For the correction of the bias: the mean of each channel after its
    // PReLU, and the mean change its clipping to `ranges` makes.
    std::vector<std::vector<float>> means;
    std::vector<std::vector<float>> clipShifts;
    std::vector<float> inputMeans;  // of the pictures, red, green, blue

    // The tables committed with the program.
    static const std::vector<SrCalibration>& committed();
    // The committed table for these weights, or nullptr.
    static const SrCalibration* find(std::string_view weightsSha256);
};

}  // namespace velmora
