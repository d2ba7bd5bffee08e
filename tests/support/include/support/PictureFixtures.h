// Synthetic pictures for the decoding tests, made with libvips into a
// temporary folder: an asymmetric four-colour picture (so that any turn or
// mirror shows), stored turned for each Exif orientation, grey, CMYK,
// 16-bit, with alpha, with an ICC profile, and damaged copies. exiftool, an
// independent writer, puts the orientation tags in.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <vips/vips8>

#include "imaging/Image.h"
#include "imaging/Imaging.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

namespace velmora::picturefixtures {

// A temporary folder for the pictures a test makes.
class TempDir : public support::TempFolder {
public:
    TempDir() : TempFolder("velmora-pictures") {}
};

// The upright picture: red top-left, green top-right, blue bottom-left,
// white bottom-right quadrant. 8-bit sRGB.
inline vips::VImage quadrants(int width = 48, int height = 32) {
    using vips::VImage;
    VImage xy = VImage::xyz(width, height);
    VImage left = xy[0] < width / 2, top = xy[1] < height / 2;
    VImage picture = (left & top).ifthenelse(
        std::vector<double>{255, 0, 0},
        top.ifthenelse(std::vector<double>{0, 255, 0},
                       left.ifthenelse(std::vector<double>{0, 0, 255}, std::vector<double>{255, 255, 255})));
    return picture.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// What must be stored so that a reader honouring Exif orientation `o`
// shows `upright` (each orientation's inverse).
inline vips::VImage storedFor(const vips::VImage& upright, int o) {
    switch (o) {
    case 2: return upright.flip(VIPS_DIRECTION_HORIZONTAL);
    case 3: return upright.rot(VIPS_ANGLE_D180);
    case 4: return upright.flip(VIPS_DIRECTION_VERTICAL);
    case 5: return upright.rot(VIPS_ANGLE_D90).flip(VIPS_DIRECTION_HORIZONTAL);   // transpose
    case 6: return upright.rot(VIPS_ANGLE_D270);
    case 7: return upright.rot(VIPS_ANGLE_D270).flip(VIPS_DIRECTION_HORIZONTAL);  // transverse
    case 8: return upright.rot(VIPS_ANGLE_D90);
    default: return upright;
    }
}

// Saves without any orientation tag of libvips' own.
inline void save(const vips::VImage& image, const std::string& path) {
    vips::VImage plain = image.copy();
    plain.remove(VIPS_META_ORIENTATION);
    plain.write_to_file(path.c_str());
}

// Runs one exiftool process over several (arguments, file) jobs.
inline void exiftool(const std::vector<std::pair<std::string, std::string>>& jobs) {
    std::string command = "exiftool -q -q";
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (i > 0) command += " -execute";
        command += " -overwrite_original " + jobs[i].first + " '" + jobs[i].second + "'";
    }
    command += " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "exiftool failed (is libimage-exiftool-perl installed?)";
}

inline void truncateFile(const std::string& from, const std::string& to, double fraction) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(to, std::ios::binary).write(bytes.data(), std::streamsize(double(bytes.size()) * fraction));
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readBytes(const std::string& path) { return support::readFile(path); }

// A picture full of fine detail, so that a truncated file loses real data.
inline vips::VImage noisy(int width, int height) {
    using vips::VImage;
    VImage noise = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 60.0)->set("mean", 128.0));
    return VImage::bandjoin({noise, noise.rot(VIPS_ANGLE_D180), noise.flip(VIPS_DIRECTION_HORIZONTAL)})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// A 512 × 512 working-form picture whose file (in `dir`) was cut short
// after libvips opened it: the pipeline fails only when the pixels are
// computed. The picture is noise and large, so no read-ahead buffer holds it
// whole.
inline Image cutShortAfterOpening(const TempDir& dir) {
    const std::string path = dir.file("gone.png");
    noisy(512, 512).write_to_file(path.c_str());
    vips::VImage lazy = vips::VImage::new_from_source(vips::VSource::new_from_file(path.c_str()), "",
                                                      vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM));
    std::filesystem::resize_file(path, 60);
    return Image(lazy.cast(VIPS_FORMAT_FLOAT).linear(1.0 / 255, 0.0));
}

// The pixel of a working-form image at picture coordinates (x, y).
inline std::vector<double> pixel(const Image& image, int x, int y) {
    if (image.vips().is_null()) throw std::runtime_error("the image has no pixels");
    return image.vips().getpoint(x - int(image.originX()), y - int(image.originY()));
}

// Names the colour of a 0–1 pixel: 'R', 'G', 'B', 'W' or '?'.
inline char colourName(const std::vector<double>& p) {
    auto high = [](double v) { return v > 0.7; };
    auto low = [](double v) { return v < 0.3; };
    if (high(p[0]) && high(p[1]) && high(p[2])) return 'W';
    if (high(p[0]) && low(p[1]) && low(p[2])) return 'R';
    if (low(p[0]) && high(p[1]) && low(p[2])) return 'G';
    if (low(p[0]) && low(p[1]) && high(p[2])) return 'B';
    return '?';
}

// The colours at the centres of the four quadrants, in reading order:
// "RGBW" for the upright picture.
inline std::string quadrantColours(const Image& image) {
    const int w = int(image.width()), h = int(image.height());
    const int x0 = int(image.originX()), y0 = int(image.originY());
    std::string out;
    for (auto [fx, fy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}})
        out += colourName(pixel(image, x0 + w * fx / 4, y0 + h * fy / 4));
    return out;
}

}  // namespace velmora::picturefixtures
