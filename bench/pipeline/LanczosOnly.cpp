// lanczos-only IN SCALE OUT.png: enlarges IN by SCALE with the engine's
// Lanczos-3 resampler alone (no other filter) and writes an 8-bit PNG.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vips/vips8>

#include "engine/ImageLoader.h"
#include "engine/filters/LanczosScale.h"
#include "imaging/Image.h"
#include "imaging/Imaging.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: lanczos-only IN SCALE OUT.png\n");
        return 2;
    }
    using namespace velmora;
    try {
        const auto source = ImageLoader::load(argv[1]);
        const double scale = std::atof(argv[2]);
        const PixelSize out{std::int64_t(std::llround(double(source.size.width) * scale)),
                            std::int64_t(std::llround(double(source.size.height) * scale))};
        const double sy = double(out.height) / double(source.size.height);
        const double aspect = (double(out.width) / double(source.size.width)) / sy;
        vips::VImage enlarged = Filters::lanczosScale(source.image.vips(), sy, aspect, out);
        (enlarged * 255 + 0.5).cast(VIPS_FORMAT_UCHAR).pngsave(argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lanczos-only: %s\n", e.what());
        return 1;
    }
    return 0;
}
