/*
 * Keeps the running totals behind a batch's progress line and works out the time left from them.
 * Each picture goes through started and then finished, or through skipped alone; working_ tells
 * the const methods whether a current picture has to be counted in.
 */
#include "cli/BatchProgress.h"

#include <algorithm>
#include <cmath>

namespace velmora::cli {

namespace {

// Below this share of a picture its own timing says too little.
constexpr double firstGuessAfter = 0.05;

}  // namespace

void BatchProgress::started(std::string name, double outputPixels, EngineKind engine, double now) {
    working_ = true;
    name_ = std::move(name);
    pixels_ = outputPixels;
    engine_ = engine;
    startedAt_ = now;
}

void BatchProgress::finished(bool saved, double outputPixels, EngineKind engine, double seconds) {
    working_ = false;
    ++finished_;
    // Failed pictures count as done but teach no rate.
    if (!saved || outputPixels <= 0) return;
    auto& rate = rates_[std::size_t(engine)];
    rate.seconds += seconds;
    rate.pixels += outputPixels;
    ++timed_;
    timedPixels_ += outputPixels;
}

// With 4 pictures, one finished at 10 megapixels in 20 s and a like one half done, the rate is 2 s
// per megapixel: 10 s for the current picture plus 2 × 10 × 2 = 40 s for the rest, 50 s in all.
std::optional<double> BatchProgress::secondsLeft(double currentFraction, double now) const {
    // The min keeps the unsigned subtraction from wrapping if more pictures are reported than
    // total_.
    const std::size_t after = total_ - std::min(total_, finished_ + (working_ ? 1 : 0));
    if (!working_ && after == 0) return 0.0;
    // Between pictures the last picture's engine stands for the next.
    const auto& measured = rates_[std::size_t(engine_)];
    std::optional<double> perPixel;
    if (measured.pixels > 0) {
        perPixel = measured.seconds / measured.pixels;
    } else if (working_ && currentFraction >= firstGuessAfter && pixels_ > 0) {
        // With no finished picture on this engine, the current one gives the rate: 3 s at 10%
        // means 30 s for all its pixels.
        perPixel = (now - startedAt_) / currentFraction / pixels_;
    }
    if (!perPixel) return std::nullopt;
    const double current = working_ ? (1 - std::clamp(currentFraction, 0.0, 1.0)) * pixels_ * *perPixel : 0;
    const double seen = double(timed_) + (working_ ? 1 : 0);
    const double averagePixels = seen > 0 ? (timedPixels_ + (working_ ? pixels_ : 0)) / seen : 0;
    return current + double(after) * averagePixels * *perPixel;
}

double BatchProgress::fraction(double currentFraction) const {
    // An empty batch shows as complete, which also avoids dividing by zero.
    if (total_ == 0) return 1;
    const double current = working_ ? std::clamp(currentFraction, 0.0, 1.0) : 0;
    return std::min(1.0, (double(finished_) + current) / double(total_));
}

std::string BatchProgress::line(double currentFraction, double now) const {
    std::string text = std::to_string(std::min(total_, finished_ + (working_ ? 1 : 0))) + "/" + std::to_string(total_);
    if (auto left = secondsLeft(currentFraction, now)) text += " \u00B7 " + durationText(*left) + " left";
    // The name last: a narrow terminal cuts it, not the figures.
    if (working_)
        text += " \u00B7 " + std::to_string(int(std::clamp(currentFraction, 0.0, 1.0) * 100 + 0.5)) + "% " + name_;
    return text;
}

std::string durationText(double seconds) {
    // Written as a negation so that NaN ends here too and never reaches lround.
    if (!(seconds >= 60)) return "under a minute";
    // Rounded to whole minutes before the hours are split off: 3580 s becomes 60 min and reads
    // "about 1 h 0 min".
    const long minutes = std::lround(seconds / 60);
    if (minutes < 60) return "about " + std::to_string(minutes) + " min";
    return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

}  // namespace velmora::cli
