#include "cli/Resume.h"

#include <filesystem>

#include "engine/RenderPlan.h"

namespace velmora::cli {

FinishedPictures::FinishedPictures(std::vector<JournalEntry> entries, EnhanceSettings settings,
                                   EngineCapabilities caps, ExportFormat written, std::string outputFolder,
                                   bool keepLayout)
    : settings_(settings),
      caps_(std::move(caps)),
      written_(written),
      outputFolder_(std::move(outputFolder)),
      keepLayout_(keepLayout) {
    for (auto& e : entries) bySource_.emplace(e.source, std::move(e));
}

const JournalEntry* FinishedPictures::find(const std::string& relative, const FileStamp& stamp) const {
    const auto [first, last] = bySource_.equal_range(relative);
    const auto folder = keepLayout_ ? std::filesystem::path(relative).parent_path() : std::filesystem::path();
    for (auto it = first; it != last; ++it) {
        const auto& e = it->second;
        if (e.sourceStamp != stamp || std::filesystem::path(e.output).parent_path() != folder) continue;
        // The engine these settings choose for this picture now: a picture
        // that fell back to Lanczos because the model failed is done again
        // with the model.
        const auto engine = planRender(e.inputSize, e.hasAlpha, settings_, caps_).engine;
        if (e.settings != settingsDigest(settings_, engine, written_)) continue;
        const auto output = stampOf((std::filesystem::path(outputFolder_) / e.output).string());
        if (!output || output->bytes != e.outputBytes) continue;
        return &e;
    }
    return nullptr;
}

}  // namespace velmora::cli
