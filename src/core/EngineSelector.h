// EngineSelector: which engine enlarges a planned picture, with the sentence
// the views show to say why.
#pragma once

#include <string>

#include "core/EngineCapabilities.h"
#include "core/EngineKind.h"
#include "core/OutputPlan.h"

namespace velmora {

struct EngineChoice {
    EngineKind engine = EngineKind::none;
    std::string note;
    friend bool operator==(const EngineChoice&, const EngineChoice&) = default;
};

namespace EngineSelector {
// Which engine enlarges the picture of this plan, and the sentence that says why.
EngineChoice choose(const OutputPlan& plan, const EngineCapabilities& caps);
}

}  // namespace velmora
