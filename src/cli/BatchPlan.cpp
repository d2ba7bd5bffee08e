/*
 * Chooses the pictures a run works on and words its closing summary. planBatch reads the output
 * folder's journal first when resuming, then goes through the files found, leaving out those of
 * other shards and attaching the journal entry to a picture that is already done. Such pictures
 * stay in the plan, counted as skipped. The summary functions turn a run's counts into a sentence
 * or a JSON record.
 */
#include "cli/BatchPlan.h"

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/Resume.h"

namespace velmora::cli {

BatchPlan planBatch(const std::vector<FolderExpansion::Found>& files, const BatchPlanOptions& options,
                    const EnhanceSettings& settings, const EngineCapabilities& caps, ExportFormat written) {
    BatchPlan plan;
    auto& finished = plan.finished;
    if (options.resume) {
        const auto path = (std::filesystem::path(options.outputFolder) / journalFileName).string();
        auto journal = readJournal(path);
        // An unreadable journal ends the planning with no files, so finished work is not mistaken
        // for work still to do. A missing journal is no error: readJournal returns it empty and
        // nothing is skipped.
        if (!journal.error.empty()) {
            plan.journalError = journal.error;
            return plan;
        }
        plan.damagedLines = journal.damagedLines;
        plan.firstDamagedLine = journal.firstDamagedLine;
        plan.journalBytes = journal.wholeBytes;
        // Reported this once; later runs find the journal whole.
        if (journal.cutShort) mendJournal(path);
        finished.emplace(std::move(journal.entries), settings, caps, written, options.outputFolder,
                         options.keepLayout);
    }
    for (const auto& found : files) {
        if (!options.shard.takes(found.relative)) continue;
        PlannedPicture picture{found, namedInputOf(found.path, found.relative), std::nullopt};
        if (finished) {
            // A source that is gone or not a regular file has no stamp; it stays in the plan as
            // unfinished.
            if (const auto stamp = stampOf(found.path))
                if (const auto* entry = finished->find(picture.input, found.relative, *stamp)) picture.finished = *entry;
        }
        plan.skipped += picture.finished ? 1 : 0;
        plan.files.push_back(std::move(picture));
    }
    return plan;
}

std::string summaryText(const BatchSummary& s) {
    std::string text = std::to_string(s.saved) + " saved";
    if (s.skipped > 0) text += ", " + std::to_string(s.skipped) + " already done";
    if (s.failed > 0) text += ", " + std::to_string(s.failed) + " failed";
    if (s.leftOut > 0) text += ", " + std::to_string(s.leftOut) + " left out";
    // Rounded before it is split, so 59.6 s reads "1 min 0 s" and not "60 s"; 3725 s gives "1 h 2
    // min", its seconds dropped.
    const long seconds = std::lround(s.seconds);
    text += ", in ";
    if (seconds >= 3600) text += std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
    else if (seconds >= 60) text += std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    else text += std::to_string(seconds) + " s";
    return text + (s.stopped ? "; stopped." : ".");
}

std::string summaryLine(const BatchSummary& s) {
    nlohmann::ordered_json j;
    // Rounds to milliseconds: 125.2004 becomes 125.2.
    j["summary"] = {{"saved", s.saved},     {"skipped", s.skipped}, {"failed", s.failed},
                    {"stopped", s.stopped}, {"seconds", std::round(s.seconds * 1000) / 1000}};
    if (s.leftOut > 0) j["summary"]["leftOut"] = s.leftOut;
    return j.dump();
}

}  // namespace velmora::cli
