#include "cli/ProgressBar.h"

#include <algorithm>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmora::cli {

void ProgressBar::show(const std::string& label, double fraction) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && fraction < 1 && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    fraction = std::clamp(fraction, 0.0, 1.0);
    constexpr int width = 30;
    const int filled = static_cast<int>(fraction * width + 0.5);
    std::string bar(filled, '#');
    bar += std::string(width - filled, '.');
    // The line must not wrap, or the next redraw starts on a new line: the
    // label gets what the bar leaves of the terminal's width.
    winsize size{};
    const std::size_t columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    const std::size_t room = std::max<std::size_t>(columns, 60) - 39;
    auto starts = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    const auto characters = std::count_if(label.begin(), label.end(), starts);
    std::string text = label;
    if (std::size_t(characters) > room) {
        // Cut after room - 1 characters, never inside one.
        std::size_t kept = 0, at = 0;
        for (; at < label.size(); ++at)
            if (starts(label[at]) && kept++ == room - 1) break;
        text = label.substr(0, at) + "\u2026";
    }
    std::fprintf(stderr, "\r\033[K[%s] %3d%% %s", bar.c_str(), static_cast<int>(fraction * 100 + 0.5), text.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::clear() {
    if (!enabled_ || !drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace velmora::cli
