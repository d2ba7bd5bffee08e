// Imaging::render and renderInto: rectangles of a lazy image as 8-bit RGBA.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "imaging/Image.h"
#include "imaging/Imaging.h"
#include "imaging/detail/BitmapLimits.h"
#include "imaging/detail/PixelRect.h"
#include "imaging/detail/ThreadHandOver.h"
#include "imaging/detail/VipsGuard.h"

namespace velmora::Imaging {

using detail::PixelRect;
using vips::VImage;

namespace {

// RGB or RGBA from any band count a working-form image may have.
VImage asRGBOrRGBA(const VImage& in) {
    switch (in.bands()) {
    case 1: return VImage::bandjoin({in, in, in});
    case 2: {
        VImage grey = in.extract_band(0);
        return VImage::bandjoin({grey, grey, grey, in.extract_band(1)});
    }
    case 3:
    case 4: return in;
    default: return in.extract_band(0, VImage::option()->set("n", 4));
    }
}

// Straight 0–1 float pixels to the bitmap's byte layout: clamped, rounded,
// premultiplied or given an opaque fourth byte as the alpha kind asks.
VImage toBytes(const VImage& in, AlphaKind alpha) {
    VImage pixels = asRGBOrRGBA(in);
    const bool hasAlpha = pixels.bands() == 4;
    if (alpha == AlphaKind::noneSkipLast && hasAlpha) pixels = pixels.extract_band(0, VImage::option()->set("n", 3));
    // cast truncates and clips: +0.5 makes it round to nearest.
    VImage bytes = pixels.linear(255.0, 0.5).cast(VIPS_FORMAT_UCHAR);
    if (alpha == AlphaKind::premultipliedLast && hasAlpha)
        bytes = bytes.premultiply(VImage::option()->set("max_alpha", 255.0)).linear(1.0, 0.5).cast(VIPS_FORMAT_UCHAR);
    if (bytes.bands() == 3) bytes = bytes.bandjoin_const({255.0});
    return bytes;
}

// The part of `image` inside `area`.
VImage partOf(const Image& image, const PixelRect& area) {
    VImage part = image.vips();
    if (area.width != image.width() || area.height != image.height())
        part = part.extract_area(int(area.x - image.originX()), int(area.y - image.originY()), int(area.width),
                                 int(area.height));
    return part;
}

std::vector<double> outsideColour(AlphaKind alpha) {
    return alpha == AlphaKind::noneSkipLast ? std::vector<double>{0, 0, 0, 255} : std::vector<double>{0, 0, 0, 0};
}

// The bytes of `wanted`: the image's pixels (`part`, its part inside
// `area`) where it has them, the outside colour elsewhere. `area` is
// wanted ∩ the image's extent, not empty.
VImage bytesOf(const VImage& part, const PixelRect& wanted, const PixelRect& area, AlphaKind alpha) {
    VImage pixels = toBytes(part, alpha);
    if (area != wanted) {
        pixels = pixels.embed(int(area.x - wanted.x), int(area.y - wanted.y), int(wanted.width), int(wanted.height),
                              VImage::option()
                                  ->set("extend", VIPS_EXTEND_BACKGROUND)
                                  ->set("background", outsideColour(alpha)));
    }
    if (pixels.width() != wanted.width || pixels.height() != wanted.height || pixels.bands() != 4 ||
        pixels.format() != VIPS_FORMAT_UCHAR)
        throw vips::VError("unexpected pixel layout");
    return pixels;
}

PixelRect extentOf(const Image& image) {
    return image.isEmpty() ? PixelRect{}
                           : PixelRect{image.originX(), image.originY(), image.width(), image.height()};
}

// What a one-pass render of several rectangles keeps count of: the pixels
// stored in each rectangle (target coordinates), how many rectangles are
// whole, and whether the caller asked to stop. Written by the workers.
struct RectTally {
    explicit RectTally(std::vector<PixelRect> r)
        : rects(std::move(r)), stored(std::make_unique<std::atomic<std::int64_t>[]>(rects.size())) {}

    void add(const PixelRect& tile) {
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const PixelRect common = detail::intersect(tile, rects[i]);
            if (common.isEmpty()) continue;
            const std::int64_t area = common.width * common.height;
            if (stored[i].fetch_add(area) + area == rects[i].width * rects[i].height) complete.fetch_add(1);
        }
    }

    const std::vector<PixelRect> rects;
    const std::unique_ptr<std::atomic<std::int64_t>[]> stored;
    std::atomic<std::size_t> complete{0};
    std::atomic<bool> stopped{false};
};

// Where the worker threads put their tiles: the rendered rectangle's pixel
// (0, 0) lands at (x, y) of the target. `tally` is set for a one-pass render
// of several rectangles.
struct IntoTarget {
    Bitmap* target;
    std::int64_t x, y;
    RectTally* tally = nullptr;
};

void* noSequence(VipsImage*, void*, void*) {
    static int unused;
    return &unused;
}

int noStop(void*, void*, void*) { return 0; }

// Hands each row of a computed tile that lies inside the target to
// `store(targetRow, tileRow, pixelCount)`; tiles never overlap, so the
// threads write disjoint bytes of the target.
template <typename Store>
int storeRows(VipsRegion* region, const IntoTarget& into, Store store) {
    detail::ThreadHandOver::receive();
    if (into.tally && into.tally->stopped.load()) {
        detail::ThreadHandOver::publish();
        return -1;
    }
    Bitmap& t = *into.target;
    const VipsRect& r = region->valid;
    const std::int64_t x0 = std::max<std::int64_t>(0, into.x + r.left);
    const std::int64_t x1 = std::min<std::int64_t>(t.width, into.x + r.left + r.width);
    if (x0 < x1) {
        for (int row = 0; row < r.height; ++row) {
            const std::int64_t ty = into.y + r.top + row;
            if (ty < 0 || ty >= t.height) continue;
            store(t.row(ty) + x0 * 4, VIPS_REGION_ADDR(region, int(x0 - into.x), r.top + row), x1 - x0);
        }
    }
    if (into.tally) into.tally->add({into.x + r.left, into.y + r.top, r.width, r.height});
    detail::ThreadHandOver::publish();
    return 0;
}

// Copies one computed tile of bytes.
int storeTile(VipsRegion* region, void*, void* a, void*, gboolean*) {
    return storeRows(region, *static_cast<const IntoTarget*>(a), [](std::uint8_t* d, const VipsPel* s, std::int64_t n) {
        std::memcpy(d, s, std::size_t(n) * 4);
    });
}

// Opaque pictures in the working form (float, 3 or 4 bands) skip libvips'
// own conversion to bytes: the workers convert each computed tile straight
// into the target, with the same arithmetic (scaled and offset in double,
// rounded to float, clipped, truncated), so the bytes are the same.
inline std::uint8_t toByte(float v) {
    const float f = float(double(v) * 255.0 + 0.5);
    return f >= 255.0f ? 255 : f > 0.0f ? std::uint8_t(f) : 0;
}

template <int Bands>
int storeFloatTile(VipsRegion* region, void*, void* a, void*, gboolean*) {
    return storeRows(region, *static_cast<const IntoTarget*>(a), [](std::uint8_t* d, const VipsPel* pel, std::int64_t n) {
        const auto* s = reinterpret_cast<const float*>(pel);
        for (std::int64_t i = 0; i < n; ++i, s += Bands, d += 4) {
            d[0] = toByte(s[0]);
            d[1] = toByte(s[1]);
            d[2] = toByte(s[2]);
            d[3] = 255;
        }
    });
}

bool convertsWhileStoring(const VImage& part, AlphaKind alpha) {
    return alpha == AlphaKind::noneSkipLast && part.format() == VIPS_FORMAT_FLOAT &&
           (part.bands() == 3 || part.bands() == 4);
}

}  // namespace

std::optional<Bitmap> render(const Image& image, Rect rect, const ColorSpace& colorSpace, AlphaKind alpha) {
    initialize();
    if (image.isBroken()) return std::nullopt;
    const auto wanted = detail::outward(rect);
    if (!wanted || wanted->isEmpty() || !detail::bitmapSizeIsSane(wanted->width, wanted->height)) return std::nullopt;

    return detail::guarded([&]() -> std::optional<Bitmap> {
        Bitmap out;
        out.width = wanted->width;
        out.height = wanted->height;
        out.rowBytes = wanted->width * 4;
        out.colorSpace = colorSpace;
        out.alpha = alpha;
        const std::size_t bytes = std::size_t(out.rowBytes) * std::size_t(out.height);

        const PixelRect area = detail::intersect(*wanted, extentOf(image));
        if (area.isEmpty()) {
            out.pixels.assign(bytes, 0);
            if (alpha == AlphaKind::noneSkipLast)
                for (std::size_t i = 3; i < bytes; i += 4) out.pixels[i] = 255;
            return out;
        }

        const VImage pixels = bytesOf(partOf(image, area), *wanted, area, alpha);
        // libvips writes straight into the bitmap's own buffer, which must
        // therefore match the pixels exactly.
        out.pixels.resize(bytes);
        VipsImage* target = vips_image_new_from_memory(out.pixels.data(), bytes, int(out.width), int(out.height), 4,
                                                       VIPS_FORMAT_UCHAR);
        if (!target) throw vips::VError();
        const VImage owner(target);
        if (vips_image_write(pixels.get_image(), target) != 0) throw vips::VError();
        return out;
    });
}

bool renderRgb8Into(const Image& image, Rect rect, std::uint8_t* rgb, PixelSize size) {
    const auto wanted = detail::outward(rect);
    if (!rgb || !wanted || wanted->x < 0 || wanted->y < 0 || wanted->x + wanted->width > size.width ||
        wanted->y + wanted->height > size.height)
        return false;
    const auto plain = render(image, rect, ColorSpace::sRGB(), AlphaKind::noneSkipLast);
    if (!plain) return false;
    const auto stride = std::size_t(size.width) * 3;
    for (std::int64_t y = 0; y < plain->height; ++y) {
        const std::uint8_t* from = plain->row(y);
        std::uint8_t* to = rgb + std::size_t(wanted->y + y) * stride + std::size_t(wanted->x) * 3;
        for (std::int64_t x = 0; x < plain->width; ++x, from += 4, to += 3) std::memcpy(to, from, 3);
    }
    return true;
}

namespace {

bool isUsableTarget(const Bitmap& target) {
    return target.width > 0 && target.height > 0 && target.rowBytes >= target.width * 4 &&
           std::int64_t(target.pixels.size()) >= target.rowBytes * target.height;
}

// The pixels of `wanted` as the workers should store them into a target of
// alpha kind `alpha`, with the store that takes them.
std::pair<VImage, VipsGenerateFn> storablePixels(const Image& image, const PixelRect& wanted, AlphaKind alpha) {
    const PixelRect area = detail::intersect(wanted, extentOf(image));
    if (area.isEmpty())
        return {VImage::black(int(wanted.width), int(wanted.height))
                    .new_from_image(outsideColour(alpha))
                    .cast(VIPS_FORMAT_UCHAR),
                storeTile};
    const VImage part = partOf(image, area);
    if (area == wanted && convertsWhileStoring(part, alpha))
        return {part, part.bands() == 3 ? storeFloatTile<3> : storeFloatTile<4>};
    return {bytesOf(part, wanted, area, alpha), storeTile};
}

// Passes the pixels of the image in `a` through unchanged.
int passThrough(VipsRegion* out, void* seq, void*, void*, gboolean*) {
    auto* in = static_cast<VipsRegion*>(seq);
    if (vips_region_prepare(in, &out->valid) != 0) return -1;
    return vips_region_region(out, in, &out->valid, out->valid.left, out->valid.top);
}

// An image of our own over `in`, outside libvips' operation cache, so that
// the progress signals of one render reach that render alone.
VImage privateView(const VImage& in) {
    VipsImage* out = vips_image_new();
    VImage owner(out);
    if (vips_image_pipelinev(out, in.get_image()->dhint, in.get_image(), nullptr) != 0 ||
        vips_image_generate(out, vips_start_one, passThrough, vips_stop_one, in.get_image(), nullptr) != 0)
        throw vips::VError();
    return owner;
}

// Between tiles, on the calling thread: reports the rectangles completed
// since the last call and passes a request to stop on to the workers.
struct TallyWatch {
    RectTally* tally;
    const RectsWatch* watch;
    std::size_t reported = 0;
    std::exception_ptr error;  // thrown by a callback; rethrown after the render

    void reportCompleted() {
        const std::size_t complete = tally->complete.load();
        while (reported < complete) {
            ++reported;
            if (watch->rectDone) watch->rectDone(reported);
        }
    }
};

void onEval(VipsImage*, VipsProgress*, void* a) {
    auto& w = *static_cast<TallyWatch*>(a);
    detail::ThreadHandOver::receive();
    if (w.error) return;
    try {
        w.reportCompleted();
        if (w.watch->shouldStop && w.watch->shouldStop()) w.tally->stopped.store(true);
    } catch (...) {
        // Nothing may unwind through libvips: the render stops instead.
        w.error = std::current_exception();
        w.tally->stopped.store(true);
    }
}

// Whether `rects` cover their bounding box exactly once.
bool tileTheirBounds(const std::vector<PixelRect>& rects, PixelRect& bounds) {
    std::int64_t x0 = rects[0].x, y0 = rects[0].y, x1 = x0, y1 = y0, area = 0;
    for (const auto& r : rects) {
        if (r.isEmpty() || !detail::bitmapSizeIsSane(r.width, r.height)) return false;  // areas cannot overflow
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.width);
        y1 = std::max(y1, r.y + r.height);
        area += r.width * r.height;
    }
    for (std::size_t i = 0; i < rects.size(); ++i)
        for (std::size_t j = i + 1; j < rects.size(); ++j)
            if (!detail::intersect(rects[i], rects[j]).isEmpty()) return false;
    bounds = {x0, y0, x1 - x0, y1 - y0};
    return area == bounds.width * bounds.height;
}

}  // namespace

bool renderInto(const Image& image, Rect rect, Bitmap& target, std::int64_t x, std::int64_t y) {
    initialize();
    if (image.isBroken()) return false;
    const auto wanted = detail::outward(rect);
    if (!wanted || wanted->isEmpty() || !detail::bitmapSizeIsSane(wanted->width, wanted->height)) return false;
    if (!isUsableTarget(target)) return false;

    return detail::guarded([&]() -> std::optional<bool> {
               const auto [pixels, store] = storablePixels(image, *wanted, target.alpha);
               IntoTarget into{&target, x, y};
               detail::ThreadHandOver::publish();  // `into` and the target go to the workers
               const int failed = vips_sink(pixels.get_image(), noSequence, store, noStop, &into, nullptr);
               detail::ThreadHandOver::receive();  // the workers' tiles are in the target now
               if (failed != 0) throw vips::VError();
               return true;
           })
        .value_or(false);
}

RenderOutcome renderRectsInto(const Image& image, const std::vector<Rect>& rects, Bitmap& target,
                              const RectsWatch& watch) {
    initialize();
    if (image.isBroken() || rects.empty() || !isUsableTarget(target)) return RenderOutcome::failed;
    std::vector<PixelRect> pixelRects;
    for (const Rect& r : rects) {
        const auto p = detail::outward(r);
        if (!p) return RenderOutcome::failed;
        pixelRects.push_back(*p);
    }
    PixelRect bounds;
    if (!tileTheirBounds(pixelRects, bounds) || !detail::bitmapSizeIsSane(bounds.width, bounds.height))
        return RenderOutcome::failed;

    RectTally tally(std::move(pixelRects));
    TallyWatch tallyWatch{&tally, &watch, 0, nullptr};
    const auto finished = detail::guarded([&]() -> std::optional<bool> {
        const auto [pixels, store] = storablePixels(image, bounds, target.alpha);
        const VImage view = privateView(pixels);
        vips_image_set_progress(view.get_image(), TRUE);
        g_signal_connect(view.get_image(), "eval", G_CALLBACK(onEval), &tallyWatch);
        IntoTarget into{&target, bounds.x, bounds.y, &tally};
        detail::ThreadHandOver::publish();
        const int failed = vips_sink(view.get_image(), noSequence, store, noStop, &into, nullptr);
        detail::ThreadHandOver::receive();
        g_signal_handlers_disconnect_by_data(view.get_image(), &tallyWatch);
        if (failed != 0) {
            if (!tally.stopped.load()) throw vips::VError();
            vips_error_clear();
            return false;
        }
        return true;
    });
    if (tallyWatch.error) std::rethrow_exception(tallyWatch.error);
    if (!finished) return RenderOutcome::failed;
    if (!*finished) return RenderOutcome::stopped;
    tallyWatch.reportCompleted();  // the last tiles may have come after the last signal
    return tally.complete.load() == tally.rects.size() ? RenderOutcome::done : RenderOutcome::failed;
}

}  // namespace velmora::Imaging
