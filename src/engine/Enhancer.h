// The render pipeline: one call of render() takes the plan and the engine
// from planRender() (engine/RenderPlan.h), cleans the picture up, enlarges it (super-resolution frames or
// Lanczos-3), sharpens it and draws it piece by piece into one bitmap.
//
// Threads: render() runs on the caller's (background) thread and may run on
// several threads at once; the filters and libvips are thread-safe and the
// Enhancer itself holds no mutable state. Errors: EnhanceError only (library
// exceptions are turned into it below this layer). Cancellation: the stop
// token is polled before every output rectangle and every frame. Progress: a
// plain callback on the rendering thread.
//
// The words of the engine, in input or output pixels as said:
// - frame: what the model enlarges in one pass (input pixels): a square of
//   the tiling grid, or the whole picture when it is small, padded.
// - tile: a frame with its core, the part of the picture it answers for
//   (core/Tile.h); the cores cover the picture exactly once.
// - target: the output pixels a tile's core lands on (FramePlacement).
// - rect: a rectangle of output pixels drawn in one piece; the Lanczos path
//   draws the whole picture in rects of Tiling::outputRectSide.
// - region: a set of output pixels named for what they are, such as the
//   pending regions still to be refined or the visible region on screen.
// - patch: in the application, a refined tile's pixels handed to the window
//   on top of the picture it already shows.
// The steps that make a tile's pixels are written once (engine/RenderSteps.h)
// and shared by render() and the watched render (engine/RenderSession.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/EngineCapabilities.h"
#include "core/EngineKind.h"
#include "core/EnhanceError.h"
#include "core/EnhanceSettings.h"
#include "core/OutputPlan.h"
#include "core/SizeLimits.h"
#include "engine/FrameUpscaler.h"
#include "engine/RenderPlan.h"
#include "engine/RenderTypes.h"
#include "engine/SourceImage.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"

namespace velmora {

class RenderSession;

// How one render may depart from the engine its plan chose.
struct RenderOptions {
    // The model must enlarge the picture. Where render() would otherwise take
    // the Lanczos path (a plan the model is not chosen for, a picture with
    // transparency, a model failure that falls back), it raises
    // EnhanceError::engine with the reason instead.
    bool requireModel = false;
    // Where the engine note is read (engine/RenderPlan.h).
    NoteReader noteReader = NoteReader::app;
};

class Enhancer {
public:
    using Result = RenderResult;

    using Progress = std::function<void(double)>;
    using UpscalerFactory = velmora::UpscalerFactory;

    struct Constants {
        static constexpr double effectThreshold = 0.001;
        static constexpr double fullBlendThreshold = 0.999;
        static constexpr std::int64_t previewPixelBudget = 24'000'000;
    };

    // The engine of the application, using the on-device model's upscaler.
    static Enhancer& shared();

    // An engine with another upscaler (tests, tools).
    explicit Enhancer(UpscalerFactory factory);

    Result render(const SourceImage& source, const EnhanceSettings& settings, const EngineCapabilities& caps,
                  SizeLimits limits = SizeLimits::standard(), const Progress& progress = {},
                  std::stop_token stop = {}, const RenderOptions& options = {}) const;

    // A render to be watched as it is refined (engine/RenderSession.h):
    // `visible` is the part of the output on screen, empty for all of it.
    std::shared_ptr<RenderSession> openSession(const SourceImage& source, const EnhanceSettings& settings,
                                               const EngineCapabilities& caps, Rect visible = {},
                                               SizeLimits limits = SizeLimits::standard()) const;

    // The unprocessed picture at most 24 megapixels large, for the "before" side.
    std::optional<Bitmap> originalImage(const SourceImage& source) const;

    // The building blocks of render(); each is lazy (no pixels computed).
    static Image prepare(const Image& image, const EnhanceSettings& settings);
    static Image autoEnhance(const Image& image, double strength);
    static Image lanczos(const Image& image, const OutputPlan& plan);
    static Image sharpen(const Image& image, double strength, double scale);
    // The model's enlargement with `detail` (0–1) of it kept and the rest taken
    // from `enlarged`, the Lanczos enlargement of the same prepared picture in
    // the same coordinates: enlarged + detail × (model − enlarged), over the
    // model image's extent. From the full-blend threshold up it is the model's
    // image itself (nothing more is computed); at 0, the Lanczos pixels.
    static Image aiDetail(const Image& model, const Image& enlarged, double detail);

    static std::string fallbackNote(const EnhanceError& error);

private:
    UpscalerFactory makeUpscaler_;
};

}  // namespace velmora
