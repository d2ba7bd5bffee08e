// The HEIC encoder of ImageDestination (libheif and x265), internal to the
// imaging layer.
//
// libheif has no way to stop its encoder once it runs (x265 takes seconds
// for a large picture). The encode therefore runs on a thread of its own
// that owns everything it touches and writes into memory, never into the
// file: a stop lets the caller go at once, and the thread's result is
// dropped when it ends. Only the caller writes the file.
//
// Errors: false for any failure (libheif's, memory, writing); writeError
// holds errno when writing the file failed. Threads: any thread.
#pragma once

#include <stop_token>
#include <string>

#include "imaging/Bitmap.h"

namespace velmora::HeicEncoder {

// What goes into the file besides the pixels.
struct HeicInput {
    double quality = 0.9;  // 0–1
    std::string profile;   // ICC profile; empty for none
    std::string exif;      // Exif block; empty for none
    std::string xmp;       // XMP packet; empty for none
};

// Whether libheif has an HEVC encoder.
bool available();

// Encodes a well-formed bitmap and writes the file's bytes to `fd`.
bool encode(const Bitmap& image, int fd, const HeicInput& input, const std::stop_token& stop, int& writeError);

// Encoder threads still running (also those of saves that were stopped).
int running();
// Waits until no encoder thread runs.
void waitUntilNoneRuns();

}  // namespace velmora::HeicEncoder
