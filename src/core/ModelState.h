// ModelState: the state of the on-device AI model as the views and engine
// selection see it (ready, to download, downloading, unsupported, failed).
#pragma once

#include <string>
#include <variant>

namespace velmora {

// The state of the on-device super-resolution model.
struct ModelState {
    struct Ready { friend bool operator==(Ready, Ready) = default; };
    struct DownloadNeeded { friend bool operator==(DownloadNeeded, DownloadNeeded) = default; };
    struct Downloading {
        double progress = 0;  // fraction done, 0 to 1
        friend bool operator==(const Downloading&, const Downloading&) = default;
    };
    struct Unsupported { friend bool operator==(Unsupported, Unsupported) = default; };
    struct Failed {
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    std::variant<Ready, DownloadNeeded, Downloading, Unsupported, Failed> value = DownloadNeeded{};

    static ModelState ready() { return {Ready{}}; }
    static ModelState downloadNeeded() { return {DownloadNeeded{}}; }
    static ModelState downloading(double progress) { return {Downloading{progress}}; }
    static ModelState unsupported() { return {Unsupported{}}; }
    static ModelState failed(std::string message) { return {Failed{std::move(message)}}; }

    bool isReady() const { return std::holds_alternative<Ready>(value); }
    bool isDownloading() const { return std::holds_alternative<Downloading>(value); }

    friend bool operator==(const ModelState&, const ModelState&) = default;
};

}  // namespace velmora
