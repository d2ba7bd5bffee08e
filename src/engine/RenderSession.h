// A render the person watches: one picture with one set of settings, made
// first on the Lanczos path (the stand-in) and then refined by the model tile
// by tile, in the order of what is on screen.
//
// The session owns the prepared picture, the picture being drawn, and the
// model's output for every finished tile, kept before it is mixed with the
// Lanczos enlargement and sharpened (8 bits a component), so that a change of
// sharpening or AI detail alone needs no network pass (resharpened()). What
// is on screen comes first: the stand-in of the visible part, the frames that
// cover it (cut around it), then the stand-in of the rest and the rest's
// tiles.
//
// The picture is shared, never copied: every update hands out the session's
// own picture. Its pixels outside the pending regions of an update are
// final; those inside may still change (the stand-in, then the model's
// output). A session never draws into a picture it has handed out after it
// is finished, nor into another session's.
//
// Threads: run() and finish() may be called from any thread; one of them
// runs at a time (the others wait for it). setVisible() and the read-outs may
// be called from any thread at any time: the order of the remaining tiles
// changes at the next tile. Cancellation: the stop token is polled before
// every tile and every stand-in rectangle, and inside the model's frames
// where the upscaler can stop there. Errors: EnhanceError only; a model
// failure falls back to the Lanczos path for the whole picture, as render()
// does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/EngineCapabilities.h"
#include "core/EnhanceError.h"
#include "core/EnhanceSettings.h"
#include "core/FreshMemory.h"
#include "core/SizeLimits.h"
#include "engine/RenderTypes.h"

namespace velmora {

struct SourceImage;

class RenderSession {
public:
    struct Update {
        enum class Kind {
            standIn,  // more of the stand-in: anything in the picture may have changed
            refined,  // one more tile from the model: rect's pixels changed
            finished  // the finished picture, the same as finish() gives
        };
        Kind kind = Kind::standIn;
        Rect rect;                             // output pixels
        std::shared_ptr<const Bitmap> pixels;  // the session's picture (see above)
        std::size_t tilesDone = 0;
        std::size_t tiles = 0;
        std::vector<Rect> pending;  // the tiles still to come, in output pixels
        double seconds = 0;         // spent rendering so far
    };
    using Publish = std::function<void(const Update&)>;

    // Opened through Enhancer::openSession. `visible` is the part of the
    // output on screen (empty: all of it); the tiles are laid out around it.
    RenderSession(UpscalerFactory factory, const SourceImage& source, const EnhanceSettings& settings,
                  const EngineCapabilities& caps, Rect visible, SizeLimits limits);
    ~RenderSession();

    // A session for `settings`, which differ from the previous session's
    // only in sharpening or AI detail: it takes over the prepared picture, the finished
    // tiles and their kept output, and the upscaler. Waits until `previous`
    // is not running; `previous` is spent afterwards (its run() stops at
    // once). When `previous` was taken over already, its successor is taken
    // over instead; nothing when that one is gone.
    static std::shared_ptr<RenderSession> resharpened(std::shared_ptr<RenderSession> previous,
                                                      const EnhanceSettings& settings);

    // Whether `other` differs from this session's settings in sharpening, AI
    // detail or the output format only (what resharpened() can take over).
    bool sameUpstream(const EnhanceSettings& other) const;

    const EnhanceSettings& settings() const { return settings_; }
    const OutputPlan& plan() const { return plan_; }
    EngineKind engine() const;
    std::string engineNote() const;
    std::size_t tileCount() const;
    std::size_t tilesDone() const;
    // The output rectangles of the tiles the model has not finished yet.
    std::vector<Rect> pendingRegions() const;

    // The part of the output on screen (empty: all of it).
    void setVisible(Rect outputRect);

    // Draws the stand-in and refines tile by tile until the picture is
    // finished, publishing as it goes (on this thread). Throws
    // EnhanceError::cancelled when stopped; what is finished is kept, and a
    // later run() or finish() continues from there.
    void run(const Publish& publish, std::stop_token stop = {});

    // The finished picture; continues the render first when needed (without
    // publishing). The same pixels every time.
    RenderResult finish(std::stop_token stop = {});
    std::shared_ptr<const Bitmap> finishedPicture(std::stop_token stop = {});

private:
    RenderSession() = default;

    void takeOver(RenderSession& previous, const EnhanceSettings& settings);
    void runLocked(const Publish& publish, const std::stop_token& stop);
    Rect visibleRect() const;
    bool isVisible(const Rect& target) const;
    std::vector<std::size_t> undrawnTiles(bool visibleOnly) const;
    bool undrawnFinishedTile() const;
    void drawStandIn(const std::vector<std::size_t>& tiles, const std::stop_token& stop);
    std::optional<std::size_t> nextTile() const;
    void refine(std::size_t index, const std::stop_token& stop);
    void fallBack(const EnhanceError& error, const std::stop_token& stop);
    void finishCanvas();

    // The session's lazy pictures and its frames (engine/RenderSession.cpp).
    struct Pictures;

    UpscalerFactory factory_;
    EnhanceSettings settings_;
    OutputPlan plan_;
    std::unique_ptr<Pictures> pictures_;
    std::vector<Rect> targets_;
    std::unique_ptr<FrameUpscaler> upscaler_;
    std::shared_ptr<Bitmap> canvas_;
    std::vector<bool> drawn_;  // per tile: the stand-in or the model's output is in the picture
    bool standInDrawn_ = false;  // every tile is
    std::shared_ptr<const Bitmap> finished_;
    FreshBuffer kept_;  // RGB, 8 bits, the output's size; allocated with the first tile
    double seconds_ = 0;

    std::mutex runMutex_;  // held by run() and finish()
    mutable std::mutex mutex_;  // guards what follows
    bool spent_ = false;
    std::weak_ptr<RenderSession> successor_;  // the session that took over
    EngineKind engine_ = EngineKind::none;
    std::string note_;
    std::vector<bool> done_;
    std::size_t doneCount_ = 0;
    Rect visible_;
};

}  // namespace velmora
