#include "engine/RenderSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/SizeMath.h"
#include "engine/Enhancer.h"
#include "engine/FramePlacement.h"
#include "engine/RenderPlan.h"
#include "engine/RenderSteps.h"
#include "imaging/Imaging.h"

namespace velmora {

namespace {

using RenderSteps::checkStop;

// The comparisons are strict, so rectangles that only share an edge do not intersect: x from 0 to
// 100 and x from 100 to 200 are apart.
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

std::shared_ptr<Bitmap> blankCanvas(PixelSize size, const ColorSpace& space, AlphaKind alpha) {
    return std::make_shared<Bitmap>(RenderSteps::blankCanvas(size, space, alpha));
}

}  // namespace

// Held through one pointer so that a handover moves it as a whole. The placement goes along with
// the upscaler whose factor it was made for.
struct RenderSession::Pictures {
    Image prepared;
    Image enlarged;  // the Lanczos enlargement before sharpening; unused without one
    Image standIn;   // the Lanczos path's picture
    FrameLayout layout;
    std::optional<FramePlacement> placement;  // made with the upscaler
};

RenderSession::RenderSession(Enhancer::UpscalerFactory factory, const SourceImage& source,
                             const EnhanceSettings& settings, const EngineCapabilities& caps, Rect visible,
                             SizeLimits limits)
    : factory_(std::move(factory)), settings_(settings.clamped()), pictures_(std::make_unique<Pictures>()),
      visible_(visible) {
    const RenderPlan decided = planRender(source.size, source.hasAlpha, settings_, caps, {limits});
    plan_ = decided.plan;
    engine_ = decided.engine;
    note_ = decided.note;

    Pictures& p = *pictures_;
    p.prepared = Enhancer::prepare(source.image, settings_);
    if (engine_ != EngineKind::none) p.enlarged = Enhancer::lanczos(p.prepared, plan_);
    p.standIn = RenderSteps::lanczosPicture(engine_ == EngineKind::none ? p.prepared : p.enlarged, settings_, plan_);

    const AlphaKind alpha = source.hasAlpha ? AlphaKind::premultipliedLast : AlphaKind::noneSkipLast;
    canvas_ = blankCanvas(plan_.output, source.colorSpace, alpha);

    if (engine_ == EngineKind::superResolution) {
        // Frames are cut around the visible part, so that the fewest cover
        // it; at fit this is the ordinary grid.
        const double sx = double(plan_.output.width) / double(plan_.input.width);
        // The visible part comes in output pixels and the frames are cut in input pixels. With an
        // input 1000 wide and an output 4000 wide, sx is 4, and a visible x of 800 with width 1200
        // becomes 200 with width 300.
        const double sy = double(plan_.output.height) / double(plan_.input.height);
        const bool whole = visible.width <= 0 || visible.height <= 0;
        p.layout = FrameLayout::around(
            plan_.input, whole ? Rect{} : Rect{visible.x / sx, visible.y / sy, visible.width / sx, visible.height / sy});
        // Placement needs the upscaler's factor; the targets only the scale.
        const FramePlacement targets(plan_.input, plan_.output, 1);
        for (const Tile& tile : p.layout.tiles) targets_.push_back(targets.target(tile));
        done_.assign(p.layout.tiles.size(), false);
    }
    // Off the model path there are no tiles: done_, drawn_ and targets_ stay empty, and the
    // picture is drawn in one pass.
    drawn_.assign(done_.size(), false);
}

RenderSession::~RenderSession() = default;

std::shared_ptr<RenderSession> RenderSession::resharpened(std::shared_ptr<RenderSession> from,
                                                         const EnhanceSettings& settings) {
    while (from) {
        RenderSession& previous = *from;
        // Waits for a run in progress and keeps new ones out until the handover is complete. A
        // second caller also waits here, so it cannot reach the successor before takeOver() has
        // filled it.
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
    next->pictures_ = std::move(previous.pictures_);
    Pictures& p = *next->pictures_;
    p.standIn = RenderSteps::lanczosPicture(next->engine_ == EngineKind::none ? p.prepared : p.enlarged,
                                            next->settings_, next->plan_);
    next->targets_ = std::move(previous.targets_);
    next->upscaler_ = std::move(previous.upscaler_);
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
    // The new settings change the pixels of every tile, so even finished ones count as undrawn.
    // Their done_ flags stay, so they are redrawn from the kept output without the model.
    next->drawn_.assign(next->done_.size(), false);
}

bool RenderSession::sameUpstream(const EnhanceSettings& other) const {
    // settings_ is stored clamped, so the other side must be clamped too, or an out-of-range value
    // would count as a difference. Sharpening and AI detail are then made equal to take them out
    // of the comparison.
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

RenderResult RenderSession::finish(std::stop_token stop) {
    const auto picture = finishedPicture(std::move(stop));
    std::lock_guard lock(mutex_);
    return RenderResult{*picture, plan_, engine_, note_, seconds_};
}

std::shared_ptr<const Bitmap> RenderSession::finishedPicture(std::stop_token stop) {
    std::lock_guard run(runMutex_);
    runLocked({}, stop);
    return finished_;
}

// Needs runMutex_ held by the caller. Each turn of the loop does one piece of work and then looks
// again at what is visible, so a scroll takes effect between pieces.
void RenderSession::runLocked(const Publish& publish, const std::stop_token& stop) {
    {
        std::lock_guard lock(mutex_);
        if (spent_) throw EnhanceError::cancelled();
    }
    const Clock clock;
    auto tell = [&](Update::Kind kind, Rect rect) {
        if (!publish) return;
        std::shared_ptr<const Bitmap> picture = finished_ ? finished_ : canvas_;
        // pendingRegions() locks mutex_ itself, so it is called before the lock below. The counts
        // still match its list, because done_ changes only under runMutex_.
        Update update{kind, rect, std::move(picture), 0, 0, pendingRegions(), seconds_ + clock.seconds()};
        {
            std::lock_guard lock(mutex_);
            update.tilesDone = doneCount_;
            update.tiles = done_.size();
        }
        // Called without mutex_, so the receiver may use setVisible() and the read-outs. It must
        // not call run() or finish() on this session, as runMutex_ is still held by this thread.
        publish(update);
    };
    const Rect whole{0, 0, double(plan_.output.width), double(plan_.output.height)};
    // A finished picture is only announced again and not drawn into, since others may hold it.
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
                // Normally only the visible tiles are drawn first. After a handover with finished
                // tiles, all tiles are drawn at once, since the kept output makes them cheap.
                auto first = undrawnTiles(!undrawnFinishedTile());
                if (!first.empty()) {
                    drawStandIn(first, stop);
                    // With every tile already done, the finished update follows directly and this
                    // one would add nothing.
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
        // With no tiles the list is empty and so is drawn_; drawStandIn() takes that as the whole
        // picture and draws it in one pass.
        if (!standInDrawn_) drawStandIn(undrawnTiles(false), stop);  // the Lanczos path: no tiles
    } catch (const EnhanceError& error) {
        // Cancelling keeps the finished tiles and the time spent for a later run. Other engine
        // errors give up the model for the whole picture.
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

// Takes mutex_, which is not recursive, so it must not be called with that lock held; nextTile()
// works out the same rectangle under its own lock.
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
    auto drawTiles = [&](const std::vector<std::size_t>& indices, const Image& image) {
        for (const std::size_t i : indices) {
            checkStop(stop);
            RenderSteps::drawRect(image, targets_[i], *canvas_);
            // Marked one by one, so that a stop between tiles does not lose those already drawn.
            drawn_[i] = true;
        }
    };
    // A single pass overwrites the whole canvas, so it is allowed only while nothing on it is
    // drawn yet.
    const bool all = tiles.size() == drawn_.size() &&
                     std::none_of(drawn_.begin(), drawn_.end(), [](bool drawn) { return drawn; });
    const Pictures& p = *pictures_;
    if (all && done.empty()) {
        RenderSteps::drawWhole(p.standIn, *canvas_, stop);
    } else {
        // The finished tiles from their kept output: the whole output's
        // worth of model pixels at (0, 0).
        const Image refined =
            done.empty() ? Image() : RenderSteps::tilePicture(
                      {Image::fromRgb8(static_cast<const std::uint8_t*>(kept_.data()), plan_.output), 0, 0},
                      p.enlarged, settings_, plan_);
        if (all && pending.empty()) {
            RenderSteps::drawWhole(refined, *canvas_, stop);
        } else {
            drawTiles(done, refined);
            drawTiles(pending, p.standIn);
        }
    }
    // The single passes above mark nothing themselves. If one is stopped by an exception, its
    // tiles stay undrawn and the pass is repeated.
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
        // false sorts before true, so visible tiles come first, then the nearest centre by squared
        // distance. For a visible centre of (500, 500), a tile centred at (600, 600) scores 20,000
        // and beats one at (200, 200) with 180,000. On a tie the lower index stays.
        const std::pair<bool, double> key{!intersects(t, visible), dx * dx + dy * dy};
        if (!best || key < bestKey) {
            best = i;
            bestKey = key;
        }
    }
    return best;
}

void RenderSession::refine(std::size_t index, const std::stop_token& stop) {
    Pictures& p = *pictures_;
    // Made with the first tile, so a session that needs no model work does not create one. The
    // placement has to wait for it, as it needs the factor.
    if (!upscaler_) {
        upscaler_ = factory_(p.layout.frameSize, p.layout.mode);
        p.placement.emplace(plan_.input, plan_.output, upscaler_->factor());
    }
    const Tile& tile = p.layout.tiles[index];
    const Rect& target = targets_[index];
    auto placed = p.placement->place(upscaler_->upscaleOrStop(RenderSteps::cutFrame(p.prepared, tile), stop), tile);
    // A tile with an empty target adds no pixels, but is still marked done below so that the loop
    // can end.
    if (target.width > 0 && target.height > 0) {
        // Both the kept output and the picture read the placed frame (the
        // network's output resampled onto the output grid): made once.
        placed.image = placed.image.computedNow();
        // The model's output is kept before the mix and the sharpening, as
        // 8-bit RGB.
        if (!kept_.data()) kept_ = FreshBuffer(std::size_t(plan_.output.width) * std::size_t(plan_.output.height) * 3);
        if (!Imaging::renderRgb8Into(placed.image.translated(placed.x, placed.y), target,
                                     static_cast<std::uint8_t*>(kept_.data()), plan_.output))
            throw EnhanceError::engine("a part of the picture could not be rendered");
        RenderSteps::drawRect(RenderSteps::tilePicture(placed, p.enlarged, settings_, plan_), target, *canvas_);
    }
    // The flags are set only after the pixels are kept and drawn. If a step above throws, the tile
    // stays pending.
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
        // Cleared before drawing so that drawStandIn() takes every tile from the Lanczos picture
        // and none from the model's kept output, which is dropped below. Otherwise the picture
        // would mix the two.
        std::fill(done_.begin(), done_.end(), false);
        doneCount_ = 0;
    }
    kept_ = FreshBuffer();
    upscaler_.reset();
    drawn_.assign(drawn_.size(), false);
    drawStandIn(undrawnTiles(false), stop);
    std::lock_guard lock(mutex_);
    // The Lanczos pixels are now final, so nothing may be reported as pending.
    done_.assign(done_.size(), true);
    doneCount_ = done_.size();
}

// Shares the canvas instead of copying it; takeOver() counts this second hold.
void RenderSession::finishCanvas() { finished_ = canvas_; }

}  // namespace velmora
