// The one place that decides a render's engine and note: the model's state
// and the person's choice, then see-through parts and AI detail, in the
// words of where the note is read.
#include "engine/RenderPlan.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

EnhanceSettings withDetail(double aiDetail, UpscaleFactor factor = UpscaleFactor::x2) {
    EnhanceSettings s;
    s.factor = factor;
    s.aiDetail = aiDetail;
    return s;
}

// The cases pin an order of precedence. Same size wins over see-through parts, a missing model is
// named even at AI detail 0, and see-through parts are named before AI detail 0. Changing the
// order of the decisions would change the note a person reads.
TEST(RenderPlan, SeeThroughPartsAndAiDetailDecideAfterTheModelsState) {
    const EngineCapabilities ready{ModelState::ready(), {4}, true};
    // Differs from ready only in the last value, the person's choice: the model is there but must
    // not be used.
    const EngineCapabilities switchedOff{ModelState::ready(), {4}, false};
    const EngineCapabilities missing{ModelState::downloadNeeded(), {4}, true};
    struct Case {
        const char* what;
        bool hasAlpha;
        EnhanceSettings settings;
        EngineCapabilities caps;
        // Affects the wording alone: the same decision names the AI detail setting in the app and
        // --ai-detail on the command line.
        NoteReader reader;
        EngineKind engine;
        std::string note;
        // Not the same as the engine being superResolution: it stays true when only AI detail 0
        // leads to the Lanczos path, and is false when see-through parts, the model's state, the
        // person's choice or the same size rule the model out.
        bool modelEnlarges;
    };
    // The effect threshold for AI detail lies between two of these cases: 0.0005 is treated as 0,
    // while 0.01 already runs the model.
    const Case cases[] = {
        {"opaque, model ready", false, withDetail(1), ready, NoteReader::app, EngineKind::superResolution,
         "The on-device AI model.", true},
        {"see-through parts", true, withDetail(1), ready, NoteReader::app, EngineKind::coreImage,
         RenderPlan::alphaNote, false},
        {"see-through parts at AI detail 0", true, withDetail(0), ready, NoteReader::commandLine,
         EngineKind::coreImage, RenderPlan::alphaNote, false},
        {"AI detail 0", false, withDetail(0), ready, NoteReader::app, EngineKind::coreImage,
         "With AI detail at 0 the Lanczos path is used.", true},
        {"AI detail 0 on the command line", false, withDetail(0), ready, NoteReader::commandLine,
         EngineKind::coreImage, "With --ai-detail 0 the Lanczos path is used.", true},
        {"AI detail below its effect threshold", false, withDetail(0.0005), ready, NoteReader::app,
         EngineKind::coreImage, "With AI detail at 0 the Lanczos path is used.", true},
        {"a little AI detail", false, withDetail(0.01), ready, NoteReader::app, EngineKind::superResolution,
         "The on-device AI model.", true},
        {"AI detail 0, model not downloaded", false, withDetail(0), missing, NoteReader::app, EngineKind::coreImage,
         "The AI model is not downloaded yet.", false},
        {"switched off in the settings", false, withDetail(1), switchedOff, NoteReader::app, EngineKind::coreImage,
         "On-device AI upscaling is switched off in the settings.", false},
        {"switched off with --engine lanczos", false, withDetail(1), switchedOff, NoteReader::commandLine,
         EngineKind::coreImage, "On-device AI upscaling is switched off with --engine lanczos.", false},
        {"same size with see-through parts", true, withDetail(1, UpscaleFactor::x1), ready, NoteReader::app,
         EngineKind::none, "Same size: clean-up only.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RenderPlan decided = planRender({64, 48}, c.hasAlpha, c.settings, c.caps, {.reader = c.reader});
        EXPECT_EQ(decided.engine, c.engine);
        EXPECT_EQ(decided.note, c.note);
        EXPECT_EQ(decided.modelEnlarges, c.modelEnlarges);
        // The size follows from the factor alone, whichever engine is chosen: 64 × 48 gives 128 ×
        // 96 at x2 and stays as it is at x1.
        EXPECT_EQ(decided.plan.output, (PixelSize{64 * intValue(c.settings.factor), 48 * intValue(c.settings.factor)}));
    }
}

}  // namespace
}  // namespace velmora
