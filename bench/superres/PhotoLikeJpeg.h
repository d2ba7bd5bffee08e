// The photo-like picture (PhotoLike.h) written as an 8-bit JPEG by the
// project's own exporter, for the benchmarks that start from a file.
// Header-only: the network's benchmarks and tests link no exporter.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "PhotoLike.h"
#include "imaging/Bitmap.h"
#include "output/Exporter.h"

namespace velmora::bench {

inline void writePhotoLikeJpeg(const std::filesystem::path& path, int width, int height) {
    const RgbImage photo = photoLike(width, height, 12);
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rowBytes = std::int64_t(width) * 4;
    bitmap.pixels.resize(std::size_t(bitmap.rowBytes) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.row(y);
        for (int x = 0; x < width; ++x) {
            const float* p = photo.pixel(x, y);
            for (int c = 0; c < 3; ++c) row[4 * x + c] = std::uint8_t(std::clamp(p[c] * 255.0f + 0.5f, 0.0f, 255.0f));
            row[4 * x + 3] = 255;
        }
    }
    Exporter::write(bitmap, path.string(), ExportFormat::jpeg, 0.92, {});
}

}  // namespace velmora::bench
