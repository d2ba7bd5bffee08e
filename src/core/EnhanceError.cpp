/*
 * Builds each kind of error together with its finished sentence, so what() only hands back stored
 * text. The static factories compose the message, then pass kind, payload, megapixel figure and
 * message to the private constructor. Equality compares the first three and leaves the sentence
 * out.
 */
#include "core/EnhanceError.h"

namespace velmora {

namespace {
constexpr const char* openQuote = "\u201C";
constexpr const char* closeQuote = "\u201D";
}  // namespace

EnhanceError::EnhanceError(Kind kind, std::string payload, std::int64_t megapixels, std::string message)
    : kind_(kind), payload_(std::move(payload)), megapixels_(megapixels), message_(std::move(message)) {}

EnhanceError EnhanceError::unreadable(std::string name) {
    // The sentence copies the name before the return moves it into the payload; the other way
    // round it could quote an emptied string.
    std::string msg = std::string(openQuote) + name + closeQuote + " could not be opened as a picture.";
    return {Kind::unreadable, std::move(name), 0, std::move(msg)};
}

// The figure is the ceiling, not the picture's own size: 120 reads as "120 megapixels at most".
EnhanceError EnhanceError::tooLarge(std::string name, std::int64_t megapixels) {
    std::string msg = std::string(openQuote) + name + closeQuote +
                      " is too large to work on safely on this device (" + std::to_string(megapixels) +
                      " megapixels at most).";
    return {Kind::tooLarge, std::move(name), megapixels, std::move(msg)};
}

EnhanceError EnhanceError::engine(std::string detail) {
    std::string msg = "The upscaler stopped: " + detail;
    return {Kind::engine, std::move(detail), 0, std::move(msg)};
}

EnhanceError EnhanceError::encode(std::string format) {
    std::string msg = "The picture could not be saved as " + format + ".";
    return {Kind::encode, std::move(format), 0, std::move(msg)};
}

EnhanceError EnhanceError::write(std::string detail) {
    std::string msg = "The file could not be written: " + detail;
    return {Kind::write, std::move(detail), 0, std::move(msg)};
}

// There is no detail to carry, so two of these errors always compare equal.
EnhanceError EnhanceError::tooSmall() {
    return {Kind::tooSmall, "", 0, "The picture is too small to work on (at least 8 \u00D7 8 pixels)."};
}

EnhanceError EnhanceError::cancelled() { return {Kind::cancelled, "", 0, "Stopped."}; }

}  // namespace velmora
