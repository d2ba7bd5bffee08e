// A one-line progress bar on standard error, drawn only on a terminal and at
// most ten times a second.
#pragma once

#include <chrono>
#include <string>

namespace velmora::cli {

class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    void show(const std::string& label, double fraction);
    void clear();
    void finish() { clear(); }

private:
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace velmora::cli
