// EngineCapabilities: what engine selection is told about the AI model (its
// state, the factors it enlarges by) and the user's wish to use it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ModelState.h"

namespace velmora {

// What engine selection knows about the model and the user's wish.
struct EngineCapabilities {
    ModelState model;
    std::vector<std::int64_t> modelFactors;  // may be empty
    bool preferAI = true;

    friend bool operator==(const EngineCapabilities&, const EngineCapabilities&) = default;
};

}  // namespace velmora
