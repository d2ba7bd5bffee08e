/*
 * Runs a table of upscale plans and device capabilities through EngineSelector::choose and
 * compares both the engine and the exact wording of its note. The two helpers build the inputs, so
 * a row spells out little beyond what its rule depends on. Some rows satisfy more than one rule at
 * once, and the expected note tells which rule has to win. Reordering the selector's rules can
 * therefore break rows even if the rules themselves stay the same.
 */
#include <gtest/gtest.h>

#include "core/EngineSelector.h"

using namespace velmora;

namespace {

// Both sizes and the requested factor stay fixed whatever the scale. A row with scale 2 passes
// because the choice follows the scale field; working it out from the equal sizes would give 1 and
// turn the row into a same-size case.
OutputPlan planWith(double scale, bool limited) {
    return OutputPlan{{100, 100}, {100, 100}, 4, scale, limited};
}

// With a ready model these defaults leave the AI path open for scales up to 4, so a row names
// factors or the preference where the outcome hangs on them.
EngineCapabilities caps(ModelState model, std::vector<std::int64_t> factors = {4}, bool preferAI = true) {
    return {std::move(model), std::move(factors), preferAI};
}

struct Case {
    const char* name;
    OutputPlan plan;
    EngineCapabilities caps;
    EngineKind engine;
    std::string note;
};

}  // namespace

TEST(EngineSelector, RulesInOrder) {
    const std::string already =
        "The picture is already as large as this device can make it, so it is cleaned up at its own size.";
    const std::string same = "Same size: clean-up only.";
    const std::string off = "On-device AI upscaling is switched off in the settings.";
    const std::string little =
        "This picture can only grow a little on this device, so the faster Lanczos path is used.";
    // Neighbouring rows pin the edges: 1.0001 still counts as the same size and 1.00011 does not;
    // a limited plan goes to Lanczos at 1.4 but not at 1.5. Progress is rounded to whole percents,
    // so 0.125 is 12.5 and reads 13%, while 0.999 already reads 100%. The largest offered factor
    // must reach the scale within a tiny tolerance: 2 covers 2.0000000005 but not 3.16.
    const Case cases[] = {
        {"limited same size", planWith(1, true), caps(ModelState::ready()), EngineKind::none, already},
        {"same size", planWith(1, false), caps(ModelState::ready()), EngineKind::none, same},
        {"1.0001 counts as same size", planWith(1.0001, false), caps(ModelState::ready()), EngineKind::none, same},
        {"1.00011 does not", planWith(1.00011, false), caps(ModelState::ready()), EngineKind::superResolution,
         "The on-device AI model."},
        {"same size before preference", planWith(1, false), caps(ModelState::ready(), {4}, false), EngineKind::none,
         same},
        {"preference off", planWith(2, false), caps(ModelState::ready(), {4}, false), EngineKind::coreImage, off},
        {"grows a little", planWith(1.4, true), caps(ModelState::ready()), EngineKind::coreImage, little},
        {"1.5 limited is not a little", planWith(1.5, true), caps(ModelState::ready(), {2}),
         EngineKind::superResolution, "The on-device AI model."},
        {"1.4 unlimited is not a little", planWith(1.4, false), caps(ModelState::ready()),
         EngineKind::superResolution, "The on-device AI model."},
        {"downloading half", planWith(2, false), caps(ModelState::downloading(0.5)), EngineKind::coreImage,
         "The AI model is downloading (50%)."},
        {"downloading rounds half up", planWith(2, false), caps(ModelState::downloading(0.125)),
         EngineKind::coreImage, "The AI model is downloading (13%)."},
        {"downloading rounds down", planWith(2, false), caps(ModelState::downloading(0.004)), EngineKind::coreImage,
         "The AI model is downloading (0%)."},
        {"downloading 0.999", planWith(2, false), caps(ModelState::downloading(0.999)), EngineKind::coreImage,
         "The AI model is downloading (100%)."},
        {"failed", planWith(2, false), caps(ModelState::failed("no network")), EngineKind::coreImage,
         "The AI model could not be used: no network"},
        {"failed empty", planWith(2, false), caps(ModelState::failed("")), EngineKind::coreImage,
         "The AI model could not be used: "},
        {"unsupported", planWith(2, false), caps(ModelState::unsupported(), {}), EngineKind::coreImage,
         "On-device AI upscaling is not available on this device."},
        {"download needed", planWith(2, false), caps(ModelState::downloadNeeded()), EngineKind::coreImage,
         "The AI model is not downloaded yet."},
        {"ready, no factors", planWith(2, false), caps(ModelState::ready(), {}), EngineKind::coreImage,
         "The AI model does not offer this size."},
        {"ready, 4 covers 3.16", planWith(3.16, true), caps(ModelState::ready(), {4}), EngineKind::superResolution,
         "The on-device AI model."},
        {"ready, 2 within tolerance", planWith(2.0000000005, false), caps(ModelState::ready(), {2}),
         EngineKind::superResolution, "The on-device AI model."},
        {"ready, 2 short of 3.16", planWith(3.16, true), caps(ModelState::ready(), {2}), EngineKind::coreImage,
         "The AI model does not offer this size."},
        {"largest factor counts", planWith(4, false), caps(ModelState::ready(), {4, 2}), EngineKind::superResolution,
         "The on-device AI model."},
    };
    for (const auto& c : cases) {
        // The rows share the same two checks, so the row name is what identifies a failure.
        SCOPED_TRACE(c.name);
        const auto choice = EngineSelector::choose(c.plan, c.caps);
        EXPECT_EQ(choice.engine, c.engine);
        EXPECT_EQ(choice.note, c.note);
    }
}
