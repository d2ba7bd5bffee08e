// The shape of graph the super-resolution network runs, found in a parsed
// ncnn model:
//
//   Input -> Split -+-> Convolution [-> PReLU] ... Convolution -> PixelShuffle(r) -+-> BinaryOp(add) -> output
//                   +-> Interp(nearest, r x r) --------------------------------------+
//
// with consistent channel counts (3 in, 3 r^2 before the shuffle). Any other
// graph is refused with NcnnFormatError naming what does not fit. A plain
// value holding layer indices into the model it was made from.
#pragma once

#include "superres/ncnn/NcnnModel.h"

#include <vector>

namespace velmora {

struct SrTopology {
    struct Step {
        enum class Kind { convolution, prelu } kind;
        int layer;  // index into NcnnModel::layers
    };
    std::vector<Step> steps;  // the convolution branch, in order
    int factor = 0;           // pixel shuffle and enlargement of the input
    int channels = 3;         // of the input and of the output

    static SrTopology of(const ncnn::NcnnModel& model);
};

}  // namespace velmora
