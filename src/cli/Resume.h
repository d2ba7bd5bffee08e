// Which pictures a resumed run may skip: those whose journal entry names the
// same source (path below the input folder, size and modification time),
// was made with the same settings and the engine these settings would choose
// now, and whose output is still in the output folder, in the sub-folder
// this run would save it in, with the size it was saved with. Anything else
// is done again.
//
// Conventions: plain reads of the file system on the calling thread; never
// throws.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "cli/Journal.h"
#include "core/EngineCapabilities.h"
#include "core/EnhanceSettings.h"

namespace velmora::cli {

class FinishedPictures {
public:
    // keepLayout: copies go into the sub-folders of their sources (-r).
    FinishedPictures(std::vector<JournalEntry> entries, EnhanceSettings settings, EngineCapabilities caps,
                     ExportFormat written, std::string outputFolder, bool keepLayout = false);

    // The entry that shows the picture at `relative` (with this stamp) is
    // finished; nullptr when it must be done.
    const JournalEntry* find(const std::string& relative, const FileStamp& stamp) const;

private:
    std::unordered_multimap<std::string, JournalEntry> bySource_;
    EnhanceSettings settings_;
    EngineCapabilities caps_;
    ExportFormat written_;
    std::string outputFolder_;
    bool keepLayout_;
};

}  // namespace velmora::cli
