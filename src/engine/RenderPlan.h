// RenderPlan: everything settled about a render before it runs — the output
// plan, the engine that will really enlarge the picture and the sentence
// that tells the person why. The render, a refined preview, the controls,
// saving and the command line (its run, its journal and --resume) all ask
// planRender(); no one else applies these rules.
//
// The engine is EngineSelector's choice for the plan, the model's state and
// the person's preference, then:
// - a picture with see-through parts never goes to the model (the model
//   drops transparency): the Lanczos path;
// - at AI detail 0 nothing of the model's output would be kept, so the model
//   is not run at all: the Lanczos path, which makes the same pixels.
//
// Conventions: a pure function of its arguments; never throws.
#pragma once

#include <string>

#include "core/EngineCapabilities.h"
#include "core/EngineKind.h"
#include "core/EnhanceSettings.h"
#include "core/OutputPlan.h"
#include "core/PixelSize.h"
#include "core/SizeLimits.h"

namespace velmora {

struct RenderPlan {
    OutputPlan plan;
    EngineKind engine = EngineKind::none;  // the engine that will run
    std::string note;
    // The model enlarges this picture at any AI detail above 0: where the AI
    // detail setting means something.
    bool modelEnlarges = false;

    static constexpr const char* alphaNote =
        "Pictures with see-through parts use the Lanczos path (the AI model drops transparency).";

    friend bool operator==(const RenderPlan&, const RenderPlan&) = default;
};

// Where the note is read: in the application, whose settings hold the
// choices, or on the command line, where the person gave them as options.
enum class NoteReader { app, commandLine };

struct RenderPlanOptions {
    SizeLimits limits = SizeLimits::standard();
    NoteReader reader = NoteReader::app;
};

// For a picture of `size` (as displayed) that has see-through parts or not,
// with these settings (clamped here) and what is known of the model.
RenderPlan planRender(PixelSize size, bool hasAlpha, const EnhanceSettings& settings, const EngineCapabilities& caps,
                      const RenderPlanOptions& options = {});

}  // namespace velmora
