// The three sample pictures: small landscapes with a house, drawn with cairo,
// reduced by four, given reproducible noise and written as JPEG files that
// carry a capture date, a time-zone offset and a place.
//
// Conventions:
// - Pictures are Bitmaps of 8-bit red, green, blue and an ignored fourth byte
//   (AlphaKind::noneSkipLast), rows of 4 × width bytes, top row first, sRGB.
//   A pixel buffer is the bare bytes of such a picture.
// - Failures are silent: functions give nothing (or false, or leave a sample
//   out) instead of throwing. No cairo, libvips or exiv2 error leaves here.
// - Threads: stateless; any thread. Sample files are placed with a rename
//   that never replaces a file, so two processes making samples in one
//   folder at the same time both end up with complete files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/Bitmap.h"

namespace velmora::SampleImages {

struct Rgb {
    double red = 0, green = 0, blue = 0;
};

// One sample of the set.
struct Sample {
    const char* name;      // "Garden house"
    const char* fileName;  // "Garden house.jpg"
    Rgb skyTop;
    Rgb horizon;
    Rgb ground;
};

// The three samples, in order; the index is also the scene variant, the
// noise seed offset and the date digit.
std::span<const Sample> samples();

// "2026:06:1<index> 17:3<index>:00"
std::string dateText(int index);
// "+01:00"
std::string offsetText(int index);
// (46 + 0.1 × index, 7.5 + 0.1 × index) degrees
std::pair<double, double> place(int index);

// The scene at width × height pixels. The drawing is described with the
// origin at the bottom-left and y growing upwards. Variant picks the palette
// (|variant| mod 3) and shifts the hills. Nothing when the surface cannot
// be made.
std::optional<Bitmap> scene(int width, int height, int variant);

// The picture's pixels as a buffer (4 × width bytes per row, no gaps). An
// opaque picture keeps its fourth bytes; a picture with alpha is laid over
// black with the fourth byte 255. Colour values are taken as sRGB.
std::optional<std::vector<std::uint8_t>> rgba(const Bitmap& picture);

// A picture over a buffer of exactly width × height × 4 bytes.
std::optional<Bitmap> makeImage(std::vector<std::uint8_t> buffer, std::int64_t width, std::int64_t height);

// A quarter of the size each way (at least 1), each colour the rounded-down
// mean of its 4 × 4 source pixels; fourth byte 255.
std::optional<Bitmap> reduceByFour(const Bitmap& picture);

// Gaussian noise of strength sigma on each red, green and blue byte, from
// SplitMix64 seeded with seed (two draws per byte, Box–Muller, cosine
// branch), rounded half away from zero and clamped to 0–255. The fourth byte
// is kept. The same picture and seed always give the same bytes.
std::optional<Bitmap> addNoise(const Bitmap& picture, double sigma, std::uint64_t seed);

// Writes the picture as a JPEG file at `to` with the given quality and
// orientation, the Exif capture date and its offset when given, the GPS
// position with its N/S and E/W references when given, and TIFF make
// "Sample" and model "Built-in". The file appears under its name only when
// complete, and an existing file is never replaced (false then).
bool writeJPEG(const Bitmap& picture, const std::filesystem::path& to, double quality,
               const std::optional<std::string>& date, const std::optional<std::string>& offset,
               const std::optional<std::pair<double, double>>& gps, int orientation);

// Makes the sample files in `folder` that are not there yet and gives the
// paths of those that exist afterwards, in sample order. Existing files are
// reused, never redrawn. A missing folder is made (readable by its owner
// only); a folder that is not the user's own, is a symbolic link or is
// writable by everyone is not used (nothing is given).
std::vector<std::filesystem::path> makeSampleFiles(const std::filesystem::path& folder);

// "Samples" in the user's own folder in the system's temporary folder
// ($TMPDIR, else /tmp): "velmora-<uid>/Samples", both made private.
std::filesystem::path samplesFolder();

// makeSampleFiles(samplesFolder()): what the application adds when the user
// asks for the samples.
std::vector<std::filesystem::path> sampleFiles();

}  // namespace velmora::SampleImages
