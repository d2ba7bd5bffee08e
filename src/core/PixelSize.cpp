/*
 * Gives a pixel size its display text and its JSON form.
 */
#include "core/PixelSize.h"

#include <nlohmann/json.hpp>

namespace velmora {

std::string PixelSize::text() const {
    return std::to_string(width) + " \u00D7 " + std::to_string(height);
}

void to_json(nlohmann::json& j, const PixelSize& size) {
    j = nlohmann::json{{"width", size.width}, {"height", size.height}};
}

void from_json(const nlohmann::json& j, PixelSize& size) {
    // at() throws when the key is missing.
    const auto& w = j.at("width");
    const auto& h = j.at("height");
    // Refuses 4000.0 too, which get() would convert silently. Both are checked before either side
    // is assigned.
    if (!w.is_number_integer() || !h.is_number_integer())
        throw nlohmann::json::type_error::create(302, "width and height must be integers", &j);
    size.width = w.get<std::int64_t>();
    size.height = h.get<std::int64_t>();
}

}  // namespace velmora
