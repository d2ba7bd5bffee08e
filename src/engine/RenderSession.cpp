#include "engine/RenderSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/SizeMath.h"
#include "engine/RenderPlan.h"
#include "imaging/BitmapContext.h"
#include "imaging/Imaging.h"

namespace velmora {

namespace {

constexpr int standInRectSide = 2048;

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw EnhanceError::cancelled();
}

bool intersects(const Rect& a, const Rect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

class Clock {
public:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A picture of `size`, all zero, in `space` (sRGB when that fails).
std::shared_ptr<Bitmap> blankCanvas(PixelSize size, const ColorSpace& space, AlphaKind alpha) {
    auto context = BitmapContext::create(size.width, size.height, space, alpha);
    if (!context) context = BitmapContext::create(size.width, size.height, ColorSpace::sRGB(), alpha);
    auto bitmap = context ? context->snapshot() : std::nullopt;
    if (!bitmap) throw EnhanceError::engine("not enough memory for a " + size.text() + " picture");
    return std::make_shared<Bitmap>(std::move(*bitmap));
}

// The pixels of `image` computed now and held in memory: the same values,
// read as often as needed without being computed again.
Image computedNow(const Image& image) {
    if (image.isEmpty() || image.isBroken()) return image;
    VipsImage* memory = vips_image_copy_memory(image.vips().get_image());
    if (!memory) {
        vips_error_clear();
        return Image::broken();
    }
    return Image(vips::VImage(memory), image.originX(), image.originY());
}

}  // namespace

RenderSession::RenderSession(Enhancer::UpscalerFactory factory, const SourceImage& source,
                             const EnhanceSettings& settings, const EngineCapabilities& caps, Rect visible,
                             SizeLimits limits)
    : factory_(std::move(factory)), settings_(settings.clamped()), visible_(visible) {
    const RenderPlan decided = planRender(source.size, source.hasAlpha, settings_, caps, {limits});
    plan_ = decided.plan;
    engine_ = decided.engine;
    note_ = decided.note;

    prepared_ = Enhancer::prepare(source.image, settings_);
    if (engine_ != EngineKind::none) enlarged_ = Enhancer::lanczos(prepared_, plan_);
    standIn_ = engine_ == EngineKind::none ? prepared_
                                           : Enhancer::sharpen(enlarged_, settings_.sharpen, plan_.effectiveScale);

    const AlphaKind alpha = source.hasAlpha ? AlphaKind::premultipliedLast : AlphaKind::noneSkipLast;
    canvas_ = blankCanvas(plan_.output, source.colorSpace, alpha);

    if (engine_ == EngineKind::superResolution) {
        // Frames are cut around the visible part, so that the fewest cover
        // it; at fit this is the ordinary grid.
        const double sx = double(plan_.output.width) / double(plan_.input.width);
        const double sy = double(plan_.output.height) / double(plan_.input.height);
        const bool whole = visible.width <= 0 || visible.height <= 0;
        layout_ = FrameLayout::around(
            plan_.input, whole ? Rect{} : Rect{visible.x / sx, visible.y / sy, visible.width / sx, visible.height / sy});
        // Placement needs the upscaler's factor; the targets only the scale.
        const FramePlacement targets(plan_.input, plan_.output, 1);
        for (const Tile& tile : layout_.tiles) targets_.push_back(targets.target(tile));
        done_.assign(layout_.tiles.size(), false);
    }
    drawn_.assign(done_.size(), false);
}

RenderSession::~RenderSession() = default;

std::shared_ptr<RenderSession> RenderSession::resharpened(std::shared_ptr<RenderSession> from,
                                                         const EnhanceSettings& settings) {
    while (from) {
        RenderSession& previous = *from;
        std::lock_guard run(previous.runMutex_);
        std::shared_ptr<RenderSession> next(new RenderSession());
        {
            std::lock_guard lock(previous.mutex_);
            if (previous.spent_) {
                from = previous.successor_.lock();
                continue;
            }
            previous.spent_ = true;
            previous.successor_ = next;
            next->engine_ = previous.engine_;
            next->note_ = previous.note_;
            next->done_ = previous.done_;
            next->doneCount_ = previous.doneCount_;
            next->visible_ = previous.visible_;
        }
        next->takeOver(previous, settings);
        return next;
    }
    return nullptr;
}

void RenderSession::takeOver(RenderSession& previous, const EnhanceSettings& settings) {
    RenderSession* next = this;
    next->factory_ = previous.factory_;
    next->settings_ = settings.clamped();
    next->plan_ = previous.plan_;
    next->prepared_ = previous.prepared_;
    next->enlarged_ = previous.enlarged_;
    next->standIn_ = next->engine_ == EngineKind::none
                         ? next->prepared_
                         : Enhancer::sharpen(next->enlarged_, next->settings_.sharpen, next->plan_.effectiveScale);
    next->layout_ = std::move(previous.layout_);
    next->targets_ = std::move(previous.targets_);
    next->upscaler_ = std::move(previous.upscaler_);
    next->placement_ = previous.placement_;
    next->kept_ = std::move(previous.kept_);
    // A picture nobody else holds any more is drawn over; one that is
    // still shown or saved stays as it is, and this one is drawn anew.
    const long ownHolds = previous.finished_ == previous.canvas_ ? 2 : 1;
    if (previous.canvas_.use_count() == ownHolds) {
        next->canvas_ = std::move(previous.canvas_);
    } else {
        next->canvas_ = blankCanvas(next->plan_.output, previous.canvas_->colorSpace, previous.canvas_->alpha);
        previous.canvas_.reset();
    }
    previous.finished_.reset();
    next->drawn_.assign(next->done_.size(), false);
}

bool RenderSession::sameUpstream(const EnhanceSettings& other) const {
    EnhanceSettings a = settings_, b = other.clamped();
    a.sharpen = b.sharpen = 0;
    a.aiDetail = b.aiDetail = 1;
    return a.look() == b.look();
}

EngineKind RenderSession::engine() const {
    std::lock_guard lock(mutex_);
    return engine_;
}

std::string RenderSession::engineNote() const {
    std::lock_guard lock(mutex_);
    return note_;
}

std::size_t RenderSession::tileCount() const {
    std::lock_guard lock(mutex_);
    return done_.size();
}

std::size_t RenderSession::tilesDone() const {
    std::lock_guard lock(mutex_);
    return doneCount_;
}

std::vector<Rect> RenderSession::pendingRegions() const {
    std::lock_guard lock(mutex_);
    std::vector<Rect> pending;
    for (std::size_t i = 0; i < done_.size(); ++i)
        if (!done_[i]) pending.push_back(targets_[i]);
    return pending;
}

void RenderSession::setVisible(Rect outputRect) {
    std::lock_guard lock(mutex_);
    visible_ = outputRect;
}

void RenderSession::run(const Publish& publish, std::stop_token stop) {
    std::lock_guard run(runMutex_);
    runLocked(publish, stop);
}

Enhancer::Result RenderSession::finish(std::stop_token stop) {
    const auto picture = finishedPicture(std::move(stop));
    std::lock_guard lock(mutex_);
    return Enhancer::Result{*picture, plan_, engine_, note_, seconds_};
}

std::shared_ptr<const Bitmap> RenderSession::finishedPicture(std::stop_token stop) {
    std::lock_guard run(runMutex_);
    runLocked({}, stop);
    return finished_;
}

void RenderSession::runLocked(const Publish& publish, const std::stop_token& stop) {
    {
        std::lock_guard lock(mutex_);
        if (spent_) throw EnhanceError::cancelled();
    }
    const Clock clock;
    auto tell = [&](Update::Kind kind, Rect rect) {
        if (!publish) return;
        std::shared_ptr<const Bitmap> picture = finished_ ? finished_ : canvas_;
        Update update{kind, rect, std::move(picture), 0, 0, pendingRegions(), seconds_ + clock.seconds()};
        {
            std::lock_guard lock(mutex_);
            update.tilesDone = doneCount_;
            update.tiles = done_.size();
        }
        publish(update);
    };
    const Rect whole{0, 0, double(plan_.output.width), double(plan_.output.height)};
    if (finished_) {
        tell(Update::Kind::finished, whole);
        return;
    }

    try {
        // What is on screen first: its stand-in, then its tiles from the
        // model; then the stand-in of the rest, then the rest's tiles.
        while (true) {
            checkStop(stop);
            if (!standInDrawn_) {
                auto first = undrawnTiles(!undrawnFinishedTile());
                if (!first.empty()) {
                    drawStandIn(first, stop);
                    if (tilesDone() < tileCount()) tell(Update::Kind::standIn, whole);
                    continue;
                }
            }
            const auto index = nextTile();
            if (!index) break;
            if (!standInDrawn_ && !isVisible(targets_[*index])) {
                drawStandIn(undrawnTiles(false), stop);
                tell(Update::Kind::standIn, whole);
                continue;
            }
            refine(*index, stop);
            tell(Update::Kind::refined, targets_[*index]);
        }
        if (!standInDrawn_) drawStandIn(undrawnTiles(false), stop);  // the Lanczos path: no tiles
    } catch (const EnhanceError& error) {
        if (error.kind() == EnhanceError::Kind::cancelled) {
            seconds_ += clock.seconds();
            throw;
        }
        fallBack(error, stop);
    }
    finishCanvas();
    tell(Update::Kind::finished, whole);
    seconds_ += clock.seconds();
}

Rect RenderSession::visibleRect() const {
    std::lock_guard lock(mutex_);
    const bool whole = visible_.width <= 0 || visible_.height <= 0;
    return whole ? Rect{0, 0, double(plan_.output.width), double(plan_.output.height)} : visible_;
}

bool RenderSession::isVisible(const Rect& target) const { return intersects(target, visibleRect()); }

std::vector<std::size_t> RenderSession::undrawnTiles(bool visibleOnly) const {
    const Rect visible = visibleRect();
    std::vector<std::size_t> tiles;
    for (std::size_t i = 0; i < drawn_.size(); ++i)
        if (!drawn_[i] && (!visibleOnly || intersects(targets_[i], visible))) tiles.push_back(i);
    return tiles;
}

bool RenderSession::undrawnFinishedTile() const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < drawn_.size(); ++i)
        if (done_[i] && !drawn_[i]) return true;
    return false;
}

void RenderSession::drawStandIn(const std::vector<std::size_t>& tiles, const std::stop_token& stop) {
    checkStop(stop);
    std::vector<std::size_t> done, pending;
    {
        std::lock_guard lock(mutex_);
        for (const std::size_t i : tiles) (done_[i] ? done : pending).push_back(i);
    }
    // One pass over the whole picture when all of it is drawn at once and
    // all of it comes from the same picture; tile by tile otherwise.
    auto drawAll = [&](const Image& image) {
        const auto rects = Tiling::outputRects(plan_.output, standInRectSide);
        const auto outcome = Imaging::renderRectsInto(image, rects, *canvas_,
                                                      {{}, [&] { return stop.stop_requested(); }});
        if (outcome == Imaging::RenderOutcome::stopped) throw EnhanceError::cancelled();
        if (outcome != Imaging::RenderOutcome::done)
            throw EnhanceError::engine("a part of the picture could not be rendered");
    };
    auto drawTiles = [&](const std::vector<std::size_t>& indices, const Image& image) {
        for (const std::size_t i : indices) {
            checkStop(stop);
            const Rect& t = targets_[i];
            if (t.width > 0 && t.height > 0 &&
                !Imaging::renderInto(image, t, *canvas_, std::int64_t(t.x), std::int64_t(t.y)))
                throw EnhanceError::engine("a part of the picture could not be rendered");
            drawn_[i] = true;
        }
    };
    const bool all = tiles.size() == drawn_.size() &&
                     std::none_of(drawn_.begin(), drawn_.end(), [](bool drawn) { return drawn; });
    if (all && done.empty()) {
        drawAll(standIn_);
    } else {
        const Image refined =
            done.empty() ? Image()
                         : Enhancer::sharpen(Enhancer::aiDetail(keptImage(), enlarged_, settings_.aiDetail),
                                             settings_.sharpen, plan_.effectiveScale);
        if (all && pending.empty()) {
            drawAll(refined);
        } else {
            drawTiles(done, refined);
            drawTiles(pending, standIn_);
        }
    }
    for (const std::size_t i : tiles) drawn_[i] = true;
    standInDrawn_ = std::all_of(drawn_.begin(), drawn_.end(), [](bool drawn) { return drawn; });
}

std::optional<std::size_t> RenderSession::nextTile() const {
    std::lock_guard lock(mutex_);
    const bool whole = visible_.width <= 0 || visible_.height <= 0;
    const Rect visible = whole ? Rect{0, 0, double(plan_.output.width), double(plan_.output.height)} : visible_;
    const double cx = visible.x + visible.width / 2, cy = visible.y + visible.height / 2;
    std::optional<std::size_t> best;
    std::pair<bool, double> bestKey{true, std::numeric_limits<double>::infinity()};
    for (std::size_t i = 0; i < done_.size(); ++i) {
        if (done_[i]) continue;
        const Rect& t = targets_[i];
        const double dx = t.x + t.width / 2 - cx, dy = t.y + t.height / 2 - cy;
        const std::pair<bool, double> key{!intersects(t, visible), dx * dx + dy * dy};
        if (!best || key < bestKey) {
            best = i;
            bestKey = key;
        }
    }
    return best;
}

void RenderSession::refine(std::size_t index, const std::stop_token& stop) {
    if (!upscaler_) {
        upscaler_ = factory_(layout_.frameSize, layout_.mode);
        placement_.emplace(plan_.input, plan_.output, upscaler_->factor());
    }
    const Tile& tile = layout_.tiles[index];
    const Rect& target = targets_[index];
    const Image frame = prepared_.withoutAlpha()
                            .clampedCrop(tile.frame)
                            .translated(-std::int64_t(tile.frame.minX()), -std::int64_t(tile.frame.minY()));
    auto placed = placement_->place(upscaler_->upscaleOrStop(frame, stop), tile);
    if (target.width > 0 && target.height > 0) {
        // Both the kept output and the picture read the placed frame (the
        // network's output resampled onto the output grid): made once.
        placed.image = computedNow(placed.image);
        // The model's output is kept before the mix and the sharpening, as
        // 8-bit RGB.
        const auto plain = Imaging::render(placed.image.translated(placed.x, placed.y), target, ColorSpace::sRGB(),
                                           AlphaKind::noneSkipLast);
        if (!plain) throw EnhanceError::engine("a part of the picture could not be rendered");
        const std::size_t w = std::size_t(plan_.output.width);
        if (!kept_.data()) kept_ = FreshBuffer(w * std::size_t(plan_.output.height) * 3);
        auto* kept = static_cast<std::uint8_t*>(kept_.data());
        for (std::int64_t y = 0; y < plain->height; ++y) {
            const std::uint8_t* from = plain->row(y);
            std::uint8_t* to = kept + ((std::size_t(target.y) + std::size_t(y)) * w + std::size_t(target.x)) * 3;
            for (std::int64_t x = 0; x < plain->width; ++x, from += 4, to += 3) std::memcpy(to, from, 3);
        }
        const Image mixed =
            Enhancer::aiDetail(placed.image, enlarged_.translated(-placed.x, -placed.y), settings_.aiDetail);
        const Image sharpened =
            Enhancer::sharpen(mixed, settings_.sharpen, plan_.effectiveScale).translated(placed.x, placed.y);
        if (!Imaging::renderInto(sharpened, target, *canvas_, std::int64_t(target.x), std::int64_t(target.y)))
            throw EnhanceError::engine("a part of the picture could not be rendered");
    }
    drawn_[index] = true;
    std::lock_guard lock(mutex_);
    done_[index] = true;
    ++doneCount_;
}

void RenderSession::fallBack(const EnhanceError& error, const std::stop_token& stop) {
    {
        std::lock_guard lock(mutex_);
        engine_ = EngineKind::coreImage;
        note_ = Enhancer::fallbackNote(error);
        std::fill(done_.begin(), done_.end(), false);
        doneCount_ = 0;
    }
    kept_ = FreshBuffer();
    upscaler_.reset();
    drawn_.assign(drawn_.size(), false);
    drawStandIn(undrawnTiles(false), stop);
    std::lock_guard lock(mutex_);
    done_.assign(done_.size(), true);
    doneCount_ = done_.size();
}

void RenderSession::finishCanvas() { finished_ = canvas_; }

Image RenderSession::keptImage() const {
    const auto w = int(plan_.output.width), h = int(plan_.output.height);
    VipsImage* raw = vips_image_new_from_memory(kept_.data(), std::size_t(w) * std::size_t(h) * 3, w, h, 3,
                                                VIPS_FORMAT_UCHAR);
    if (!raw) {
        vips_error_clear();
        return Image::broken();
    }
    return Image(vips::VImage(raw).cast(VIPS_FORMAT_FLOAT) * (1.0 / 255.0));
}

}  // namespace velmora
