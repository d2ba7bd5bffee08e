/*
 * Binds the replaceable functions of AppServices to the engine, the exporter, the picture library
 * and the model service. standard() fills every entry, so its result can be called without testing
 * for empty functions. The functions capture nothing, and the rendering ones all go to
 * Enhancer::shared(), so copies of the value use the same engine. Some also convert results, such
 * as file system paths into strings.
 */
#include "app/AppServices.h"

#include <unistd.h>

#include <cerrno>

#include "core/PropertyKeys.h"
#include "core/PropertyValue.h"
#include "engine/ImageLoader.h"
#include "imaging/codec/ImageSource.h"
#include "superres/SuperResolution.h"
#include "output/Exporter.h"
#include "output/photos/PhotosSaver.h"
#include "output/samples/SampleImages.h"

namespace velmora {

namespace {

// Reads only the properties of the first image and decodes no pixels itself. A file that does not
// open, holds no image, or lacks properties or a usable size gives nothing; a missing alpha
// property counts as no alpha.
std::optional<AppServices::Measured> measureFile(const std::string& path) {
    const auto source = ImageSource::open(path);
    if (!source || source->count() < 1) return std::nullopt;
    const auto properties = source->properties(0);
    if (!properties) return std::nullopt;
    const auto size = ImageLoader::orientedSize(*properties);
    if (!size) return std::nullopt;
    return AppServices::Measured{*size,
                                 Properties::number(*properties, PropertyKey::HasAlpha).value_or(0.0) != 0.0};
}

}  // namespace

AppServices AppServices::standard() {
    AppServices s;
    s.measure = measureFile;
    // Only EACCES counts as lacking permission. A missing file fails with ENOENT and gives true,
    // so it is not reported as a permission problem.
    s.mayRead = [](const std::string& path) { return ::access(path.c_str(), R_OK) == 0 || errno != EACCES; };
    s.thumbnail = [](const std::string& path, int maxSide) { return ImageLoader::thumbnail(path, maxSide); };
    s.load = [](const std::string& path) { return ImageLoader::load(path); };
    s.originalImage = [](const SourceImage& source) { return Enhancer::shared().originalImage(source); };
    s.render = [](const SourceImage& source, const EnhanceSettings& settings, const EngineCapabilities& caps,
                  SizeLimits limits, const Enhancer::Progress& progress, std::stop_token stop) {
        return Enhancer::shared().render(source, settings, caps, limits, progress, std::move(stop));
    };
    s.openSession = [](const SourceImage& source, const EnhanceSettings& settings, const EngineCapabilities& caps,
                       Rect visible) { return Enhancer::shared().openSession(source, settings, caps, visible); };
    s.canWrite = [](ExportFormat format) { return Exporter::canWrite(format); };
    s.photosRefusal = []() -> std::optional<std::string> {
        // Only the message of the refusal is passed on; an empty optional means that saving is
        // allowed.
        if (auto refused = PhotosSaver::refusal()) return refused->message();
        return std::nullopt;
    };
    s.saveToPhotos = [](const std::string& file, std::optional<TimePoint> date, std::optional<Location> location) {
        return PhotosSaver::save(std::filesystem::path(file), date, location).string();
    };
    s.modelState = [] { return SuperResolution::modelState(); };
    s.nativeFactors = [] { return SuperResolution::nativeFactors(); };
    s.downloadModel = [](const std::function<void(double)>& progress, std::stop_token stop) {
        return SuperResolution::downloadModel(progress, std::move(stop));
    };
    s.sampleFiles = [] {
        std::vector<std::string> paths;
        for (const auto& path : SampleImages::sampleFiles()) paths.push_back(path.string());
        return paths;
    };
    return s;
}

}  // namespace velmora
