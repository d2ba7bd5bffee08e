// Times each enhancement filter on a 4000 × 3000 float picture, rendered (the
// result is reduced to its mean so that no full-size buffer is kept), and the
// whole default pipeline from JPEG to JPEG against a plain libvips 2× resize
// of the same JPEG. Ratios of runs in this process are printed at the end.
#include "core/SizeMath.h"
#include "engine/Enhancer.h"
#include "engine/filters/AutoAdjust.h"
#include "engine/filters/Dissolve.h"
#include "engine/filters/LanczosScale.h"
#include "engine/filters/NoiseReduction.h"
#include "engine/filters/SharpenLuminance.h"
#include "engine/filters/UnsharpMask.h"

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <string>

using namespace velmora;
using vips::VImage;

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth gradients, fine texture and grain: photo-like content.
VImage photoLike8() {
    VImage xy = VImage::xyz(kWidth, kHeight);
    VImage x = xy[0], y = xy[1];
    VImage r = (x / 40.0).sin() * 60 + (y / 23.0).cos() * 40 + 128;
    VImage g = ((x + y) / 57.0).sin() * 70 + 110;
    VImage b = ((x * y) / 90000.0).cos() * 50 + 100;
    auto noise = [] { return VImage::gaussnoise(kWidth, kHeight, VImage::option()->set("sigma", 6.0)); };
    VImage rgb = (r + noise()).bandjoin(g + noise()).bandjoin(b + noise());
    return rgb.cast(VIPS_FORMAT_UCHAR).copy_memory();
}

const VImage& photo8() {
    static VImage image = photoLike8();
    return image;
}

const VImage& photoFloat() {
    static VImage image = (photo8().cast(VIPS_FORMAT_FLOAT) / 255.0).copy_memory();
    return image;
}

const std::string& photoJpeg() {
    static std::string bytes = [] {
        void* data = nullptr;
        size_t size = 0;
        photo8().write_to_buffer(".jpg", &data, &size, VImage::option()->set("Q", 90));
        std::string s(static_cast<const char*>(data), size);
        g_free(data);
        return s;
    }();
    return bytes;
}

// CPU seconds of the whole process (all libvips workers), which, unlike wall
// time, hardly depends on what else the machine is running.
double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `body` for each iteration, adding the process CPU time per iteration
// as the counter "cpu_s".
template <class Body>
void timed(benchmark::State& state, Body&& body) {
    double cpu = 0;
    for (auto _ : state) {
        const double start = processSeconds();
        body();
        cpu += processSeconds() - start;
    }
    state.counters["cpu_s"] = cpu / double(state.iterations());
}

void render(benchmark::State& state, const VImage& image) {
    benchmark::DoNotOptimize(image.avg());
    state.counters["Mpx"] = double(image.width()) * image.height() / 1e6;
}

VImage defaultPipeline(const VImage& input) {
    // The render's own steps with the default settings (automatic correction
    // at 0.6, noise reduction 0.35, 2× Lanczos with the unsharp mask,
    // luminance sharpening 0.25).
    const EnhanceSettings settings;
    const OutputPlan plan = SizeMath::plan({input.width(), input.height()}, UpscaleFactor::x2);
    const Image prepared = Enhancer::prepare(Image(input), settings);
    return Enhancer::sharpen(Enhancer::lanczos(prepared, plan), settings.sharpen, plan.effectiveScale).vips();
}

std::string encodeJpeg(const VImage& image) {
    void* data = nullptr;
    size_t size = 0;
    image.write_to_buffer(".jpg", &data, &size, VImage::option()->set("Q", 90));
    std::string s(static_cast<const char*>(data), size);
    g_free(data);
    return s;
}

// Sequential access suits a single streaming pass (the plain resize); the
// pipeline reads the picture twice (analysis, then the render) and needs
// random access.
VImage decodeJpeg(VipsAccess access) {
    const std::string& bytes = photoJpeg();
    return VImage::new_from_buffer(bytes.data(), bytes.size(), "", VImage::option()->set("access", access));
}

// What reducing a 12-megapixel float picture to its mean costs by itself.
void BM_SinkOnly(benchmark::State& state) {
    timed(state, [&] { render(state, photoFloat()); });
}
void BM_VipsResize2x(benchmark::State& state) {
    timed(state, [&] { render(state, photoFloat().resize(2.0)); });
}
void BM_Lanczos2x(benchmark::State& state) {
    timed(state, [&] { render(state, Filters::lanczosScale(photoFloat(), 2.0, 1.0, {2 * kWidth, 2 * kHeight})); });
}
void BM_Lanczos1_5x(benchmark::State& state) {
    timed(state, [&] {
        render(state, Filters::lanczosScale(photoFloat(), 1.5, 1.0, {kWidth * 3 / 2, kHeight * 3 / 2}));
    });
}
void BM_NoiseReduction(benchmark::State& state) {
    timed(state, [&] { render(state, Filters::noiseReduction(photoFloat(), Filters::noiseLevelFor(0.35))); });
}
void BM_UnsharpMask(benchmark::State& state) {
    timed(state, [&] {
        render(state, Filters::unsharpMask(photoFloat(), Filters::unsharpRadiusFor(2.0), Filters::kUnsharpIntensity));
    });
}
void BM_SharpenLuminance(benchmark::State& state) {
    timed(state, [&] {
        render(state, Filters::sharpenLuminance(photoFloat(), Filters::sharpenSharpnessFor(0.25),
                                                Filters::sharpenRadiusFor(2.0)));
    });
}
void BM_Dissolve(benchmark::State& state) {
    const VImage other = photoFloat().flip(VIPS_DIRECTION_HORIZONTAL).copy_memory();
    timed(state, [&] { render(state, Filters::dissolve(photoFloat(), other, 0.6)); });
}
void BM_AutoAdjust(benchmark::State& state) {
    // Darkened so that every adjustment is chosen.
    const VImage dark = (photoFloat() * 0.4 + 0.05).copy_memory();
    timed(state, [&] {
        const auto analysis = Filters::analysisCopy(dark);
        VImage out = dark;
        for (const auto& filter : Filters::autoAdjustmentFilters(analysis.image))
            out = Filters::applyFilter(out, filter, analysis.scale);
        render(state, out);
    });
}
void BM_JpegVipsResize2x(benchmark::State& state) {
    timed(state, [&] { benchmark::DoNotOptimize(encodeJpeg(decodeJpeg(VIPS_ACCESS_SEQUENTIAL).resize(2.0))); });
}
void BM_JpegDefaultPipeline2x(benchmark::State& state) {
    timed(state, [&] {
        VImage input = decodeJpeg(VIPS_ACCESS_RANDOM).cast(VIPS_FORMAT_FLOAT) / 255.0;
        VImage out = (defaultPipeline(input) * 255.0).cast(VIPS_FORMAT_UCHAR);
        benchmark::DoNotOptimize(encodeJpeg(out));
    });
}

#define VELMORA_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)
VELMORA_BENCH(BM_SinkOnly);
VELMORA_BENCH(BM_VipsResize2x);
VELMORA_BENCH(BM_Lanczos2x);
VELMORA_BENCH(BM_Lanczos1_5x);
VELMORA_BENCH(BM_NoiseReduction);
VELMORA_BENCH(BM_UnsharpMask);
VELMORA_BENCH(BM_SharpenLuminance);
VELMORA_BENCH(BM_Dissolve);
VELMORA_BENCH(BM_AutoAdjust);
VELMORA_BENCH(BM_JpegVipsResize2x);
VELMORA_BENCH(BM_JpegDefaultPipeline2x);

// Keeps each benchmark's mean wall time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> wall, cpu;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            wall[run.run_name.function_name] = run.GetAdjustedRealTime() / 1e3;
            if (auto it = run.counters.find("cpu_s"); it != run.counters.end())
                cpu[run.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void printRatio(const std::map<std::string, double>& times, const char* what, const char* a, const char* b) {
    auto ia = times.find(a), ib = times.find(b);
    if (ia == times.end() || ib == times.end() || ib->second <= 0) return;
    std::printf("%-58s %7.3f s / %7.3f s = %.2f\n", what, ia->second, ib->second, ia->second / ib->second);
}

void printRatios(const RatioReporter& r, const char* what, const char* a, const char* b) {
    printRatio(r.wall, (std::string(what) + ", wall").c_str(), a, b);
    printRatio(r.cpu, (std::string(what) + ", process CPU").c_str(), a, b);
}

}  // namespace

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);  // every iteration computes its pixels again
    benchmark::Initialize(&argc, argv);
    photoFloat();  // made before any timing starts
    photoJpeg();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (same run):\n");
    printRatios(reporter, "Lanczos-3 2x / vips resize 2x (float)", "BM_Lanczos2x", "BM_VipsResize2x");
    printRatios(reporter, "default pipeline / vips resize 2x (JPEG)", "BM_JpegDefaultPipeline2x",
                "BM_JpegVipsResize2x");
    benchmark::Shutdown();
    vips_shutdown();
    return 0;
}
