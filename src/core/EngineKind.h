// EngineKind: which engine enlarged a picture, and its stored raw value.
#pragma once

#include <optional>
#include <string_view>

namespace velmora {

// Which engine enlarged a picture.
enum class EngineKind { superResolution, coreImage, none };

std::string_view rawValue(EngineKind k);  // "superResolution", "coreImage", "none"
std::optional<EngineKind> engineKindFromRaw(std::string_view raw);

}  // namespace velmora
