// Internal to the imaging layer: finding the head of a JPEG stream, from its
// start through the header of its first scan. Everything a JPEG says about
// itself (metadata segments, colour profile, tables) sits in the head; what
// follows is the compressed picture.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::detail::JpegHead {

struct Scan {
    enum class Result { complete, incomplete, malformed };
    Result result = Result::incomplete;
    std::size_t length = 0;             // of the head, when complete
    std::size_t scanHeaderLength = 0;   // its last segment: marker, length and fields
};

// Walks the segments at the start of `bytes`, which may be only the first
// part of a stream: `incomplete` until the first scan header is whole;
// `malformed` when the bytes cannot be the start of a JPEG.
Scan scan(std::string_view bytes);

}  // namespace velmora::detail::JpegHead
