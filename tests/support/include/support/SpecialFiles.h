// Test files libvips cannot write here: a HEIC whose container turns the
// picture (irot), small DNG camera raw files, and a BMP.
#pragma once

#include <cstddef>
#include <string>

#include <vips/vips8>

namespace velmora::picturefixtures {

// Encodes an 8-bit sRGB picture (even sides) as HEIC with the container
// orientation `orientation` (Exif numbering; libheif writes irot/imir).
void writeHeic(const vips::VImage& picture, const std::string& path, int orientation);

// Writes a 16-bit linear DNG (LinearRaw, three samples per pixel, the sRGB
// colour matrix) of an 8-bit sRGB picture (sides at least 22) with the TIFF
// orientation tag `orientation`.
void writeLinearDng(const vips::VImage& picture, const std::string& path, int orientation);

// Writes a 12-bit camera raw DNG of an 8-bit sRGB picture (even sides at
// least 22): an RGGB mosaic in linear light, compressed as lossless JPEG
// (as cameras and converters write them). Gives the number of bytes of raw
// data, which end the file. With a tile size the data is stored in tiles of
// that size (each its own lossless JPEG) instead of one strip.
std::size_t writeLosslessDng(const vips::VImage& picture, const std::string& path, int tileWidth = 0,
                             int tileLength = 0);

// Writes an uncompressed 24-bit BMP (bottom-up rows) of an 8-bit sRGB
// picture; libvips' own BMP writer (ImageMagick) is blocked in this process.
void writeBmp(const vips::VImage& picture, const std::string& path);

}  // namespace velmora::picturefixtures
