// What the progress line of a batch says: pictures done of the total, the
// current picture's own progress, and an estimate of the time left.
//
// The estimate comes from the seconds per output pixel measured so far, kept
// for each engine (the model path is many times slower than the Lanczos
// path): the current picture's remaining part at its engine's rate, plus the
// pictures still to come at the average size seen so far and the rate of the
// engine the current picture uses. Pictures skipped because they were done
// before count as done and take no time. Times are passed in (seconds on any
// steady clock), so the arithmetic is plain.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "core/EngineKind.h"

namespace velmora::cli {

class BatchProgress {
public:
    explicit BatchProgress(std::size_t total) : total_(total) {}

    void skipped() { ++finished_; }
    // The current picture's plan is known: its output pixels and engine.
    void started(std::string name, double outputPixels, EngineKind engine, double now);
    // The current picture ended; a saved one teaches the rate of the engine
    // that actually enlarged it.
    void finished(bool saved, double outputPixels, EngineKind engine, double seconds);

    // Seconds left, once something has been timed.
    std::optional<double> secondsLeft(double currentFraction, double now) const;
    // The overall fraction for the bar: finished pictures plus the current
    // picture's part, of the total.
    double fraction(double currentFraction) const;
    // "3/120 · about 2 h 5 min left · 45% photo.jpg"
    std::string line(double currentFraction, double now) const;

private:
    struct Rate {
        double seconds = 0;
        double pixels = 0;
    };
    std::size_t total_;
    std::size_t finished_ = 0;
    std::size_t timed_ = 0;  // saved pictures that were enlarged
    double timedPixels_ = 0;
    std::array<Rate, 3> rates_{};  // by EngineKind
    bool working_ = false;
    std::string name_;
    double pixels_ = 0;
    EngineKind engine_ = EngineKind::none;
    double startedAt_ = 0;
};

// "about 2 h 5 min", "about 12 min", "under a minute"
std::string durationText(double seconds);

}  // namespace velmora::cli
