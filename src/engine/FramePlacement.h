// The frames the model enlarges and where their results land in the output.
//
// A layout cuts the picture into overlapping frames (or takes it whole when
// it is small); a placement maps an enlarged frame onto the output's pixel
// grid: at the model's own factor the frame lands on whole pixels, at any
// other scale it is resampled (Lanczos-3) at its exact fractional position,
// so that neighbouring frames line up. Pure functions and values; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/PixelSize.h"
#include "core/SizeMath.h"
#include "core/Tile.h"
#include "engine/FrameUpscaler.h"
#include "imaging/Image.h"

namespace velmora {

struct FrameLayout {
    FrameMode mode = FrameMode::tiled;
    PixelSize frameSize;
    std::vector<Tile> tiles;

    // Pictures up to this size on both sides are one whole frame, padded to
    // at least smallestFrameSide.
    static constexpr std::int64_t wholeFrameLimit = 1024;
    static constexpr std::int64_t smallestFrameSide = 64;

    // Frames cut around a visible part, when it fits one: sides between
    // these (multiples of 16 for the network's kernels).
    static constexpr std::int64_t smallestCutSide = 384;
    static constexpr std::int64_t largestCutSide = 640;

    // Frames of the tiling grid, row by row from the top-left.
    static FrameLayout of(PixelSize input);
    // Frames of `frame` size (the standard 512 × 512 unless given) with the
    // grid's lines through (anchorX, anchorY) in input pixels, so that a
    // rectangle starting there takes the fewest frames; the first row and
    // column may have narrower cores. Row order.
    static FrameLayout anchoredAt(PixelSize input, std::int64_t anchorX, std::int64_t anchorY,
                                  PixelSize frame = {Tiling::frameSide, Tiling::frameSide});
    // The grid for a picture of which `visible` (input pixels) is on screen:
    // when the visible part and its margins fit a frame of at most
    // largestCutSide a side, the frames are cut to that size around it, so
    // that one frame covers it; otherwise the standard frames with their
    // lines through its corner (at fit: the ordinary grid).
    static FrameLayout around(PixelSize input, const Rect& visible);
};

class FramePlacement {
public:
    FramePlacement(PixelSize input, PixelSize output, std::int64_t factor);

    // The output pixels a tile's core covers (whole pixels; neighbouring
    // tiles share their edges and together cover the output exactly once).
    Rect target(const Tile& tile) const;

    // An enlarged frame (factor × the tile's frame, origin (0, 0)) on the
    // output's pixel grid: `image` holds output pixels starting at (x, y).
    struct Placed {
        Image image;
        std::int64_t x = 0;
        std::int64_t y = 0;
    };
    // Throws EnhanceError (engine) when the resampling cannot be set up.
    Placed place(const Image& enlarged, const Tile& tile) const;

private:
    PixelSize output_;
    double sx_, sy_, factor_;
    bool rescale_;
};

}  // namespace velmora
