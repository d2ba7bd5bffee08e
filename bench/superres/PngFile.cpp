/*
 * Converts between image files and float RGB samples, so that tools can load a picture, process it
 * and store the result. Both readers divide each byte by 255 and both writers go back through
 * toByte, so an 8-bit value survives a read and write unchanged. Samples are copied in storage
 * order, which therefore has to be interleaved RGB rows without padding.
 */
#include "PngFile.h"

#include <png.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace velmora::bench {
namespace {

std::uint8_t toByte(float v) {
    // The comparisons send NaN to 0 as well, since NaN > 0 is false; lround never sees it.
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    // Halves round away from zero: 0.5 gives 127.5, stored as 128.
    return static_cast<std::uint8_t>(std::lround(c * 255.0f));
}

}  // namespace

RgbImage readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        throw std::runtime_error(path + ": " + image.message);
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(image));
    // With no background given, libpng blends transparent pixels onto the buffer's contents, here
    // zeros, so they darken towards black. Stride 0 means tightly packed rows.
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
        png_image_free(&image);
        throw std::runtime_error(path + ": " + image.message);
    }
    RgbImage out(image.width, image.height);
    for (std::size_t i = 0; i < bytes.size(); ++i) out.samples[i] = bytes[i] / 255.0f;
    return out;
}

void writePng(const std::string& path, const RgbImage& image) {
    std::vector<std::uint8_t> bytes(image.samples.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = toByte(image.samples[i]);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, path.c_str(), 0, bytes.data(), 0, nullptr)) {
        throw std::runtime_error(path + ": " + png.message);
    }
}

RgbImage readPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    long width = 0, height = 0, maxval = 0;
    in >> magic >> width >> height >> maxval;
    // Header comments are not parsed: a # where a number belongs fails the extraction and ends
    // here.
    if (!in || magic != "P6" || maxval != 255 || width < 1 || height < 1 || width > 65535 || height > 65535) {
        throw std::runtime_error(path + ": not an 8-bit binary PPM");
    }
    // Skips exactly one whitespace byte after maxval; skipping more could swallow pixels whose
    // value looks like whitespace.
    in.get();
    RgbImage out(width, height);
    std::vector<char> bytes(out.samples.size());
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) throw std::runtime_error(path + ": truncated");
    // Without the cast, a signed char would turn byte 200 into -56.
    for (std::size_t i = 0; i < bytes.size(); ++i) out.samples[i] = static_cast<std::uint8_t>(bytes[i]) / 255.0f;
    return out;
}

void writePpm(const std::string& path, const RgbImage& image) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (const float v : image.samples) out.put(static_cast<char>(toByte(v)));
    if (!out) throw std::runtime_error(path + ": cannot be written");
}

}  // namespace velmora::bench
