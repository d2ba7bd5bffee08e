/*
 * Settles which engine enlarges a picture and which sentence explains it. The selector chooses
 * first; then transparency, and after it an AI detail at or below the threshold, can turn the
 * model down for the Lanczos path, each replacing the note with its own. The order matters: a
 * see-through picture keeps the alpha note even at AI detail 0.
 */
#include "engine/RenderPlan.h"

#include "core/EngineSelector.h"
#include "core/SizeMath.h"
#include "engine/Enhancer.h"

namespace velmora {

namespace {

constexpr const char* switchedOffNote = "On-device AI upscaling is switched off in the settings.";

// The notes that name a setting, in the words of where they are read.
std::string wordedFor(NoteReader reader, std::string note) {
    if (reader == NoteReader::commandLine && note == switchedOffNote)
        return "On-device AI upscaling is switched off with --engine lanczos.";
    return note;
}

}  // namespace

RenderPlan planRender(PixelSize size, bool hasAlpha, const EnhanceSettings& settings, const EngineCapabilities& caps,
                      const RenderPlanOptions& options) {
    const EnhanceSettings s = settings.clamped();
    RenderPlan result;
    result.plan = SizeMath::plan(size, s.factor, options.limits);
    auto [engine, note] = EngineSelector::choose(result.plan, caps);
    if (engine == EngineKind::superResolution && hasAlpha) {
        engine = EngineKind::coreImage;
        note = RenderPlan::alphaNote;
    }
    // Set after the transparency rule but before the AI detail rule, so it stays true when the
    // detail setting alone keeps the model from running.
    result.modelEnlarges = engine == EngineKind::superResolution;
    if (result.modelEnlarges && s.aiDetail <= Enhancer::Constants::effectThreshold) {
        engine = EngineKind::coreImage;
        note = options.reader == NoteReader::commandLine ? "With --ai-detail 0 the Lanczos path is used."
                                                         : "With AI detail at 0 the Lanczos path is used.";
    }
    result.engine = engine;
    result.note = wordedFor(options.reader, std::move(note));
    return result;
}

}  // namespace velmora
