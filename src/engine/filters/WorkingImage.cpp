/*
 * Holds the checks and error texts the filters share. A filter calls requireWorkingForm first; it
 * and guarded() report through fail(), so callers see one exception type.
 */
#include "engine/filters/WorkingImage.h"

namespace velmora::Filters {

void fail(std::string_view filter, std::string_view reason) {
    throw EnhanceError::engine(std::string(filter) + " failed: " + std::string(reason));
}

void requireWorkingForm(const vips::VImage& image, std::string_view filter) {
    // Comes first because the checks below read the image's header.
    if (!image.get_image()) fail(filter, "no picture");
    if (image.format() != VIPS_FORMAT_FLOAT || (image.bands() != 3 && image.bands() != 4))
        fail(filter, "the picture is not RGB or RGBA in floating point");
    if (image.width() < 1 || image.height() < 1) fail(filter, "the picture is empty");
}

namespace detail {

std::string takeVipsMessage(const vips::VError& error) {
    // Clearing the buffer loses nothing: the exception holds its own copy of the text.
    vips_error_clear();
    std::string message = error.what();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    // Trailing newlines are already gone, so "a\nb\n" ends up as "a".
    if (auto newline = message.find('\n'); newline != std::string::npos) message.resize(newline);
    return message.empty() ? std::string("the image library refused the picture") : message;
}

}  // namespace detail
}  // namespace velmora::Filters
