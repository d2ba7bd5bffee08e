// The imaging layer: lazy images over libvips, bitmaps, codec sources, raw
// decoding. This header holds the layer's set-up and its rendering entry.
//
// Conventions of the whole layer:
// - Errors: no libvips, exiv2 or LibRaw exception leaves the layer. Operations
//   that can fail give an empty std::optional; the engine above turns that
//   into its EnhanceError.
// - Threads: every function may be called from any thread at the same time.
//   libvips runs its own worker threads (ImagingOptions::concurrency).
// - Coordinates: origin at the top-left, y pointing down (unlike the y-up
//   convention of some frameworks; nothing here flips).
// - Working pixel form of every engine Image: RGB or RGBA, float, values 0–1,
//   alpha straight (not premultiplied), values as encoded in the picture's own
//   colour space (no linearisation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/PixelSize.h"
#include "imaging/Bitmap.h"

namespace velmora {

class Image;

struct ImagingOptions {
    // Worker threads libvips may use per operation; 0 = VIPS_CONCURRENCY
    // from the environment when set, else the number of cores.
    int concurrency = 0;
    // Operations libvips keeps in its cache; 0 switches the cache off, so that
    // decoded pictures and intermediate results are released with the last
    // image that uses them.
    int cacheMaxOperations = 0;
    // The heaps (glibc's arenas) the process's threads allocate from; 0
    // leaves glibc's default of eight per core. libvips' workers, the
    // network's threads and the application's pool each allocate and free
    // large buffers, and an arena keeps what was freed in it for the
    // threads that use it: with an arena per thread the process holds tens
    // of megabytes more than it uses (two is libvips' own advice).
    // MALLOC_ARENA_MAX in the environment wins. Only the first call counts,
    // best made before the program starts threads of its own.
    int mallocArenas = 2;
};

namespace Imaging {

// Starts libvips once for the process (thread-safe; later calls do nothing,
// and options passed after the first call are ignored). Also sets the loader
// policy: only the loaders for JPEG, PNG, HEIF/AVIF, TIFF, WebP, GIF and BMP
// are allowed; everything libvips marks untrusted is blocked except
// ImageMagick's buffer loader, which the codec source uses for BMP only.
// libvips' own warnings (damaged tiles, odd tags) are dropped rather than
// printed: failures reach callers as empty results instead. Every public
// entry point of the layer calls this itself; programs call it first thing.
void initialize(const ImagingOptions& options = {});

// Computes the pixels of `rect` (picture coordinates; rounded outwards to
// whole pixels) of a working-form image as an 8-bit RGBA bitmap labelled
// with `colorSpace` (no conversion: the image's values are taken to be in
// that space). Values are clamped to 0–1 and rounded. With
// AlphaKind::premultipliedLast the colour is premultiplied by alpha; with
// noneSkipLast the fourth byte is 255. Parts of the rectangle outside the
// image's extent are transparent black. Only that rectangle is computed.
// Gives nothing when the rectangle is empty or absurdly large, or when any
// pixel cannot be produced (for example a damaged file found while decoding).
std::optional<Bitmap> render(const Image& image, Rect rect, const ColorSpace& colorSpace, AlphaKind alpha);

// The same pixels as render() of `rect` with target.alpha, written straight
// into `target` with the rectangle's top-left corner at (x, y); parts that
// fall outside the target are left out. libvips' worker threads compute and
// store the pixels tile by tile, so no bitmap of the rectangle is made. The
// target's colour space label is not looked at. False when the rectangle is
// empty or absurdly large, the target is malformed, or a pixel cannot be
// produced; the target may then be partly written.
bool renderInto(const Image& image, Rect rect, Bitmap& target, std::int64_t x, std::int64_t y);

// The colour of render() of `rect` (sRGB label, opaque) written as 8-bit RGB
// into `rgb`, a picture of `size` with rows of size.width × 3 bytes, at the
// rectangle's own place. False when the rectangle does not lie inside that
// picture or rendering fails; the buffer is then unchanged.
bool renderRgb8Into(const Image& image, Rect rect, std::uint8_t* rgb, PixelSize size);

// Watching renderRectsInto. Both are called on the calling thread between
// the tiles the workers compute.
struct RectsWatch {
    // Another rectangle has all its pixels in the target; `done` counts the
    // rectangles complete so far (1, 2, … up to their number).
    std::function<void(std::size_t done)> rectDone;
    // Polled after every tile; true stops the render.
    std::function<bool()> shouldStop;
};

enum class RenderOutcome { done, stopped, failed };

// renderInto of every rectangle of `rects` at its own place (the picture's
// pixel (x, y) goes to the target's (x, y)), in one pass of libvips' workers
// over the rectangles' bounding box instead of one pass per rectangle: the
// neighbourhoods along the rectangles' borders are computed once, and no
// worker waits for the last tile of one rectangle before starting the next.
// The rectangles must cover their bounding box exactly once (as
// SizeMath::outputRects makes them). `stopped` when watch.shouldStop asked
// for it before the last tile; `failed` as renderInto fails, and for
// rectangles that overlap or leave gaps. The target may be partly written
// unless the outcome is `done`. An exception thrown by a callback stops the
// render and leaves this function.
RenderOutcome renderRectsInto(const Image& image, const std::vector<Rect>& rects, Bitmap& target,
                              const RectsWatch& watch);

}  // namespace Imaging
}  // namespace velmora
