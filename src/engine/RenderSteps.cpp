/*
 * Turns lazy pictures into finished pixels, tile by tile or in one pass. For tiles, cutFrame makes
 * the upscaler's input, tilePicture blends and sharpens what comes back, and drawRect writes it to
 * the canvas; a whole picture, such as lanczosPicture gives, goes through drawWhole instead. The
 * canvas is passed in by the caller, and no state is kept between calls.
 */
#include "engine/RenderSteps.h"

#include "core/EnhanceError.h"
#include "engine/Enhancer.h"
#include "imaging/BitmapContext.h"
#include "imaging/Imaging.h"

namespace velmora::RenderSteps {

namespace {

EnhanceError notRendered() { return EnhanceError::engine("a part of the picture could not be rendered"); }

}  // namespace

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw EnhanceError::cancelled();
}

Bitmap blankCanvas(PixelSize size, const ColorSpace& space, AlphaKind alpha) {
    auto context = BitmapContext::create(size.width, size.height, space, alpha);
    if (!context) context = BitmapContext::create(size.width, size.height, ColorSpace::sRGB(), alpha);
    // A failed snapshot ends in the same error as a context that neither colour space could give.
    auto bitmap = context ? context->snapshot() : std::nullopt;
    if (!bitmap) throw EnhanceError::engine("not enough memory for a " + size.text() + " picture");
    return std::move(*bitmap);
}

Image lanczosPicture(const Image& enlarged, const EnhanceSettings& settings, const OutputPlan& plan) {
    return Enhancer::sharpen(enlarged, settings.sharpen, plan.effectiveScale);
}

Image cutFrame(const Image& prepared, const Tile& tile) {
    return prepared.withoutAlpha()
        .clampedCrop(tile.frame)
        .translated(-std::int64_t(tile.frame.minX()), -std::int64_t(tile.frame.minY()));
}

Image tilePicture(const FramePlacement::Placed& placed, const Image& enlarged, const EnhanceSettings& settings,
                  const OutputPlan& plan) {
    // The enlargement is shifted into the tile's own coordinates before mixing: for a tile placed
    // at x = 960, output column 970 meets tile column 10. The last translation undoes the shift.
    const Image mixed = Enhancer::aiDetail(placed.image, enlarged.translated(-placed.x, -placed.y), settings.aiDetail);
    return Enhancer::sharpen(mixed, settings.sharpen, plan.effectiveScale).translated(placed.x, placed.y);
}

void drawRect(const Image& image, const Rect& target, Bitmap& canvas) {
    if (target.width <= 0 || target.height <= 0) return;
    if (!Imaging::renderInto(image, target, canvas, std::int64_t(target.x), std::int64_t(target.y)))
        throw notRendered();
}

void drawWhole(const Image& image, Bitmap& canvas, const std::stop_token& stop,
               const std::function<void(double)>& progress) {
    const auto rects = Tiling::outputRects({canvas.width, canvas.height}, rectSide);
    checkStop(stop);
    Imaging::RectsWatch watch{{}, [&] { return stop.stop_requested(); }};
    if (progress) watch.rectDone = [&](std::size_t done) { progress(double(done) / double(rects.size())); };
    const auto outcome = Imaging::renderRectsInto(image, rects, canvas, watch);
    // Tested before the general check, otherwise a cancelled render would be reported as a failed
    // one.
    if (outcome == Imaging::RenderOutcome::stopped) throw EnhanceError::cancelled();
    if (outcome != Imaging::RenderOutcome::done) throw notRendered();
}

}  // namespace velmora::RenderSteps
