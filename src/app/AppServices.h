// What the application model asks of the layers below it, as one value of
// replaceable functions. standard() binds the real engine, output and model
// service; a test may wrap one of them (to count renders, hold a render at a
// chosen moment, or pretend a format cannot be written).
//
// Every function may be called from any thread. They keep the conventions of
// the functions they stand for: load and render throw EnhanceError, the photo
// library's save throws PhotosSaver::Failure, the others do not throw.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/CaptureInfo.h"
#include "core/EngineCapabilities.h"
#include "core/EnhanceError.h"
#include "core/EnhanceSettings.h"
#include "core/ExportFormat.h"
#include "core/ModelState.h"
#include "core/PixelSize.h"
#include "core/SizeLimits.h"
#include "engine/Enhancer.h"
#include "engine/RenderSession.h"
#include "engine/SourceImage.h"
#include "imaging/Bitmap.h"

namespace velmora {

struct AppServices {
    // What adding a file learns from its header: the displayed size, and
    // whether the picture has see-through parts.
    struct Measured {
        PixelSize size;
        bool hasAlpha = false;
    };
    // Adding to the list: what a file's content says of it (nothing when it
    // is not a picture this build can open), and its thumbnail.
    std::function<std::optional<Measured>(const std::string& path)> measure;
    std::function<std::optional<Bitmap>(const std::string& path, int maxSide)> thumbnail;
    // False when this user has no permission to read the file (told apart
    // from a file that is no picture).
    std::function<bool(const std::string& path)> mayRead;

    // The engine.
    std::function<SourceImage(const std::string& path)> load;
    std::function<std::optional<Bitmap>(const SourceImage&)> originalImage;
    std::function<Enhancer::Result(const SourceImage&, const EnhanceSettings&, const EngineCapabilities&,
                                   SizeLimits, const Enhancer::Progress&, std::stop_token)>
        render;
    // A preview on the model path, refined tile by tile (engine/RenderSession.h);
    // `visible` is the part of the output on screen, empty for all of it.
    std::function<std::shared_ptr<RenderSession>(const SourceImage&, const EnhanceSettings&, const EngineCapabilities&,
                                                 Rect visible)>
        openSession;

    // Output.
    std::function<bool(ExportFormat)> canWrite;
    // Nothing when the picture library may be added to, else why not.
    std::function<std::optional<std::string>()> photosRefusal;
    // Adds a file to the picture library; gives the copy's path.
    std::function<std::string(const std::string& file, std::optional<TimePoint>, std::optional<Location>)>
        saveToPhotos;

    // The on-device model.
    std::function<ModelState()> modelState;
    std::function<std::vector<std::int64_t>()> nativeFactors;
    std::function<ModelState(const std::function<void(double)>& progress, std::stop_token)> downloadModel;

    // The sample pictures: makes or reuses them and gives their paths.
    std::function<std::vector<std::string>()> sampleFiles;

    static AppServices standard();
};

}  // namespace velmora
