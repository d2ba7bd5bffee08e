/*
 * Takes a picture from settings to a finished bitmap. render() plans first, then prepares the
 * picture and fills one canvas, either tile by tile from the model's frames or from one Lanczos
 * enlargement of the whole. A model failure other than cancellation switches to Lanczos on the
 * same canvas, unless the caller insists on the model. The static steps pass images along without
 * touching the object, whose one member is the factory that gives each model render its own
 * upscaler.
 */
#include "engine/Enhancer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/EnhanceError.h"
#include "core/SizeMath.h"
#include "engine/FramePlacement.h"
#include "engine/RenderPlan.h"
#include "engine/RenderSession.h"
#include "engine/RenderSteps.h"
#include "engine/SuperResolutionUpscaler.h"
#include "engine/filters/Filters.h"
#include "imaging/Imaging.h"

namespace velmora {

namespace {

// Progress is optional, and calling an empty std::function throws std::bad_function_call, hence
// the test.
void report(const Enhancer::Progress& progress, double fraction) {
    if (progress) progress(fraction);
}

// Raises the reason the model would not enlarge this picture, if there is one.
void insistOnModel(const RenderPlan& decided) {
    if (decided.engine == EngineKind::superResolution) return;
    // The plan can say the model enlarges and still name another engine; that case is told apart
    // before the note is looked at.
    if (decided.modelEnlarges) throw EnhanceError::engine("AI detail 0 keeps nothing of the AI model's picture");
    if (decided.note == RenderPlan::alphaNote)
        throw EnhanceError::engine("the AI model drops transparency, and this picture has see-through parts");
    // The note is a sentence, but here it goes inside brackets, so one closing full stop is
    // dropped: "Too large." becomes "(Too large)".
    std::string reason = decided.note;
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    throw EnhanceError::engine("the AI model is not used for this picture (" + reason + ")");
}

}  // namespace

Enhancer& Enhancer::shared() {
    // The factory builds a new upscaler on each call, so renders sharing this instance do not
    // share one. The static itself is built once, even when several threads arrive together.
    static Enhancer instance([](PixelSize frame, FrameMode mode) -> std::unique_ptr<FrameUpscaler> {
        return std::make_unique<SuperResolutionUpscaler>(frame, mode);
    });
    return instance;
}

Enhancer::Enhancer(UpscalerFactory factory) : makeUpscaler_(std::move(factory)) {}

std::string Enhancer::fallbackNote(const EnhanceError& error) {
    return "The AI model could not take this picture (" + error.message() + "), so the Lanczos path was used.";
}

Image Enhancer::autoEnhance(const Image& image, double strength) {
    if (strength <= Constants::effectThreshold) return image;
    const Rect extent = image.extent();
    const double longest = std::max(extent.width, extent.height);
    // The adjustments are chosen on a copy whose longer side is at most kAnalysisSize, but applied
    // to the full picture, so g travels with them. A side twice kAnalysisSize gives g = 0.5;
    // smaller pictures are analysed as they are, with g = 1.
    const double g = longest > Filters::kAnalysisSize ? Filters::kAnalysisSize / longest : 1.0;
    const Image analysed = g < 1 ? image.scaled(g, g) : image;

    const auto adjustments = Filters::autoAdjustmentFilters(analysed.vips());
    if (adjustments.empty()) return image;

    vips::VImage running = image.vips();
    for (const auto& adjustment : adjustments) running = Filters::applyFilter(running, adjustment, g);
    // The crop puts the result back on the input's rectangle, which the blend below and later
    // steps count on.
    Image corrected = Image(running).crop(extent);
    if (strength < Constants::fullBlendThreshold)
        corrected = Image(Filters::dissolve(image.vips(), corrected.vips(), strength)).crop(extent);
    return corrected;
}

Image Enhancer::prepare(const Image& image, const EnhanceSettings& settings) {
    // The order matters: noise reduction works on the corrected tones, so swapping the two steps
    // would change the picture.
    Image picture = settings.autoEnhance ? autoEnhance(image, settings.autoStrength) : image;
    if (settings.denoise > Constants::effectThreshold)
        picture = Image(Filters::noiseReduction(picture.vips(), Filters::noiseLevelFor(settings.denoise), 0));
    return picture;
}

Image Enhancer::lanczos(const Image& image, const OutputPlan& plan) {
    // The height sets the scale and the aspect corrects the width, because the planned sides may
    // be rounded differently. From 1000 × 500 to 2001 × 1000, scale is 2 and aspect is 2.001 / 2 =
    // 1.0005.
    const double scale = double(plan.output.height) / double(plan.input.height);
    const double aspect = (double(plan.output.width) / double(plan.input.width)) / scale;
    vips::VImage enlarged = Filters::lanczosScale(image.vips(), scale, aspect, plan.output);
    return Image(Filters::unsharpMask(enlarged, Filters::unsharpRadiusFor(plan.effectiveScale), Filters::kUnsharpIntensity));
}

Image Enhancer::sharpen(const Image& image, double strength, double scale) {
    if (strength <= Constants::effectThreshold) return image;
    return Image(Filters::sharpenLuminance(image.vips(), Filters::sharpenSharpnessFor(strength), Filters::sharpenRadiusFor(scale)));
}

Image Enhancer::aiDetail(const Image& model, const Image& enlarged, double detail) {
    // Written as a negated comparison so that a NaN detail also returns the model's picture. An
    // empty or broken model image goes back unchanged too, for there is nothing to mix.
    if (!(detail < Constants::fullBlendThreshold) || model.isEmpty() || model.isBroken()) return model;
    // The Lanczos pixels under the model's, colour only (the model path is
    // opaque), in the working form both are in.
    const Image under = enlarged.withoutAlpha().clampedCrop(model.extent());
    // The mix pairs pixels by position, so both pictures must cover the same rectangle; otherwise
    // a broken image is returned rather than a shifted blend.
    if (under.isBroken() || under.extent() != model.extent()) return Image::broken();
    // A negative detail counts as 0, and the model's origin is given again so that the mixed piece
    // keeps its place.
    return Image(Filters::dissolve(under.vips(), model.withoutAlpha().vips(), std::max(detail, 0.0)), model.originX(),
                 model.originY());
}

Enhancer::Result Enhancer::render(const SourceImage& source, const EnhanceSettings& settings,
                                  const EngineCapabilities& caps, SizeLimits limits, const Progress& progress,
                                  std::stop_token stop, const RenderOptions& options) const {
    const auto start = std::chrono::steady_clock::now();
    // Everything below reads s, not settings, so the plan and the filters work from the same
    // clamped values.
    const EnhanceSettings s = settings.clamped();
    const RenderPlan decided = planRender(source.size, source.hasAlpha, s, caps, {limits, options.noteReader});
    // Refused before the canvas is made or any pixel is computed.
    if (options.requireModel) insistOnModel(decided);
    const OutputPlan plan = decided.plan;
    EngineKind engine = decided.engine;
    std::string note = decided.note;

    const Image prepared = prepare(source.image, s);
    const AlphaKind alpha = source.hasAlpha ? AlphaKind::premultipliedLast : AlphaKind::noneSkipLast;
    Bitmap canvas = RenderSteps::blankCanvas(plan.output, source.colorSpace, alpha);

    // The rectangles are computed in one pass; each is reported when its
    // last pixel is in, and the token is polled between tiles.
    auto drawLanczosPath = [&](const Image& enlarged) {
        RenderSteps::drawWhole(RenderSteps::lanczosPicture(enlarged, s, plan), canvas, stop, progress);
    };

    auto drawSuperResolutionPath = [&] {
        const FrameLayout layout = FrameLayout::of(plan.input);
        auto upscaler = makeUpscaler_(layout.frameSize, layout.mode);
        const FramePlacement placement(plan.input, plan.output, upscaler->factor());
        // Below full AI detail each frame is mixed with the Lanczos
        // enlargement before it is sharpened.
        const Image enlarged =
            s.aiDetail < Constants::fullBlendThreshold ? lanczos(prepared.withoutAlpha(), plan) : Image();
        // Tiles are drawn one after another, and progress is reported once a tile is on the
        // canvas: with four tiles, 0.25, 0.5, 0.75 and 1.
        for (size_t i = 0; i < layout.tiles.size(); ++i) {
            RenderSteps::checkStop(stop);
            const Tile& tile = layout.tiles[i];
            const auto placed = placement.place(upscaler->upscale(RenderSteps::cutFrame(prepared, tile)), tile);
            RenderSteps::drawRect(RenderSteps::tilePicture(placed, enlarged, s, plan), placement.target(tile), canvas);
            report(progress, double(i + 1) / double(layout.tiles.size()));
        }
    };

    if (engine != EngineKind::superResolution) {
        drawLanczosPath(engine == EngineKind::none ? prepared : lanczos(prepared, plan));
    } else {
        try {
            drawSuperResolutionPath();
        } catch (const EnhanceError& error) {
            // Cancellation must not fall back, or a stopped render would begin again on the
            // Lanczos path. The bare throw passes the original error on.
            if (error.kind() == EnhanceError::Kind::cancelled || options.requireModel) throw;
            engine = EngineKind::coreImage;
            note = fallbackNote(error);
            // Draws the whole output, covering tiles the model finished before it failed, so the
            // two engines are not mixed in one picture. The engine and note set above go into the
            // result.
            drawLanczosPath(lanczos(prepared, plan));
        }
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Result{std::move(canvas), plan, engine, note, seconds};
}

std::shared_ptr<RenderSession> Enhancer::openSession(const SourceImage& source, const EnhanceSettings& settings,
                                                     const EngineCapabilities& caps, Rect visible,
                                                     SizeLimits limits) const {
    return std::make_shared<RenderSession>(makeUpscaler_, source, settings, caps, visible, limits);
}

std::optional<Bitmap> Enhancer::originalImage(const SourceImage& source) const {
    const double p = double(source.size.width) * double(source.size.height);
    Image picture = source.image;
    std::int64_t w = source.size.width, h = source.size.height;
    if (p > double(Constants::previewPixelBudget)) {
        // Both sides shrink by the square root of the pixel ratio, and flooring keeps the product
        // within the budget. 8000 × 6000 is 48 million pixels, so scale is about 0.7071 and the
        // result is 5656 × 4242.
        const double scale = std::sqrt(double(Constants::previewPixelBudget) / p);
        w = std::int64_t(std::floor(double(source.size.width) * scale));
        h = std::int64_t(std::floor(double(source.size.height) * scale));
        // Scales by the floored sides rather than by scale, so the picture matches the w × h
        // rectangle rendered below.
        picture = picture.scaled(double(w) / double(source.size.width), double(h) / double(source.size.height));
    }
    const AlphaKind alpha = source.hasAlpha ? AlphaKind::premultipliedLast : AlphaKind::noneSkipLast;
    return Imaging::render(picture, {0, 0, double(w), double(h)}, source.colorSpace, alpha);
}

}  // namespace velmora
