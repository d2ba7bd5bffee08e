// The cost of AI detail: one render of a 12-megapixel photo-like picture
// (4000 × 3000, decoded from a quality-92 JPEG) at 2× on the model path with
// AI detail at 60 % against the same render at 100 %, the installed model,
// the engine the application and velmora-cli use. The renders alternate
// (100, 60, 60, 100, …) so that a change in the machine's load falls on both
// sides; each side's best and mean are printed, and the ratio of the means
// (goal: at most 1.05).
//
//   velmora-ai-detail-bench [runs per side, default 2] [width height]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "PhotoLikeJpeg.h"
#include "engine/Enhancer.h"
#include "engine/ImageLoader.h"
#include "superres/SuperResolution.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

fs::path writePhoto(int width, int height, const std::string& name = "photo") {
    const fs::path folder = fs::temp_directory_path() / ("velmora-ai-detail-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path path = folder / (name + ".jpg");
    bench::writePhotoLikeJpeg(path, width, height);
    return path;
}

struct Side {
    std::vector<double> seconds;
    double best() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double mean() const {
        double sum = 0;
        for (double s : seconds) sum += s;
        return sum / double(seconds.size());
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    const int width = argc > 3 ? std::atoi(argv[2]) : 4000;
    const int height = argc > 3 ? std::atoi(argv[3]) : 3000;

    EngineCapabilities caps;
    caps.model = SuperResolution::modelState();
    caps.modelFactors = SuperResolution::nativeFactors();
    caps.preferAI = true;
    if (!caps.model.isReady()) {
        std::fprintf(stderr, "the AI model is not installed: run scripts/setup\n");
        return 1;
    }
    const fs::path photo = writePhoto(width, height);
    const SourceImage source = ImageLoader::load(photo.string());

    EnhanceSettings settings;  // the defaults: 2×, noise reduction, sharpening, auto light and colour
    std::printf("picture: %d × %d photo-like JPEG at 2×, %d runs per side, %ld processors\n", width, height, runs,
                sysconf(_SC_NPROCESSORS_ONLN));
    {
        // A small render first (frames of the same size), so that neither
        // side pays for reading the model and oneDNN's first kernels.
        const fs::path small = writePhoto(1100, 600, "warm-up");
        Enhancer::shared().render(ImageLoader::load(small.string()), settings, caps);
    }
    Side full, mixed;
    for (int i = 0; i < 2 * runs; ++i) {
        // 100, 60, 60, 100, 100, 60, …
        const bool atSixty = (i % 4 == 1) || (i % 4 == 2);
        settings.aiDetail = atSixty ? 0.6 : 1.0;
        const auto result = Enhancer::shared().render(source, settings, caps);
        if (result.engine != EngineKind::superResolution) {
            std::fprintf(stderr, "the render did not take the model path: %s\n", result.engineNote.c_str());
            return 1;
        }
        (atSixty ? mixed : full).seconds.push_back(result.seconds);
        std::printf("  AI detail %3d %%: %.2f s\n", atSixty ? 60 : 100, result.seconds);
        std::fflush(stdout);
    }
    fs::remove_all(photo.parent_path());

    std::printf("AI detail 100 %%: best %.2f s, mean %.2f s\n", full.best(), full.mean());
    std::printf("AI detail  60 %%: best %.2f s, mean %.2f s\n", mixed.best(), mixed.mean());
    const double ratio = mixed.mean() / full.mean();
    std::printf("60 %% against 100 %%: %.3f× (%+.1f %%; goal at most +5 %%) %s\n", ratio, (ratio - 1) * 100,
                ratio <= 1.05 ? "met" : "missed");
    return 0;
}
