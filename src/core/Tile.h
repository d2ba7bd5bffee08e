// Tile: one piece of a picture on the tiled super-resolution path.
#pragma once

#include "core/PixelSize.h"

namespace velmora {

// One piece of a picture in the tiled super-resolution path.
struct Tile {
    Rect core;   // the part of the picture this tile is responsible for
    Rect frame;  // the square actually processed: the core grown by the margin

    friend bool operator==(const Tile&, const Tile&) = default;
};

}  // namespace velmora
