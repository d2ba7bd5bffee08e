// The pictures one velmora-cli run works on: those of its shard, each marked
// when the journal shows it finished (with --resume).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/Journal.h"
#include "cli/Resume.h"
#include "cli/Shard.h"
#include "core/EngineCapabilities.h"
#include "core/EnhanceSettings.h"
#include "engine/FolderExpansion.h"

namespace velmora::cli {

struct PlannedPicture {
    FolderExpansion::Found found;
    std::string input;  // namedInputOf(found): the input part of its journal key
    std::optional<JournalEntry> finished;  // set when it is skipped
};

struct BatchPlan {
    std::vector<PlannedPicture> files;
    std::size_t skipped = 0;
    // Damage found in the journal (read only with resume).
    std::size_t damagedLines = 0;
    std::size_t firstDamagedLine = 0;
    // Why the journal could not be read; the plan is empty then.
    std::string journalError;
    // How far the journal was read (with resume), and what it shows done.
    std::uint64_t journalBytes = 0;
    std::optional<FinishedPictures> finished;
};

struct BatchPlanOptions {
    Shard shard;
    bool resume = false;
    bool keepLayout = false;
    std::string outputFolder;
};

BatchPlan planBatch(const std::vector<FolderExpansion::Found>& files, const BatchPlanOptions& options,
                    const EnhanceSettings& settings, const EngineCapabilities& caps, ExportFormat written);

// The counts of a run, for its last line or its summary record.
struct BatchSummary {
    int saved = 0;
    int skipped = 0;
    int failed = 0;
    bool stopped = false;
    double seconds = 0;
    int leftOut = 0;  // pictures past a folder's limit, not taken
};

// "12 saved, 3 already done, 1 failed, 5 left out, in 2 min 5 s."
std::string summaryText(const BatchSummary& summary);
// {"summary":{"saved":12,"skipped":3,"failed":1,"stopped":false,"seconds":125.2}}
std::string summaryLine(const BatchSummary& summary);

}  // namespace velmora::cli
