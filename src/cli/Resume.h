// Which pictures a resumed run may skip: those whose journal entry names the
// same source (the folder that was named, the path below it, size and
// modification time),
// was made with the same settings and the engine these settings would choose
// now, and whose output is still in the output folder, in the sub-folder
// this run would save it in, the very file that was saved (size, and inode
// and time where the journal has them; a link at its name does not count).
// Anything else is done again.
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

// The folder that was named for a picture the folder walk found (for a file
// named directly, its folder), absolute: the input part of its journal key.
std::string namedInputOf(const std::string& path, const std::string& relative);

class FinishedPictures {
public:
    // keepLayout: copies go into the sub-folders of their sources (-r).
    FinishedPictures(std::vector<JournalEntry> entries, EnhanceSettings settings, EngineCapabilities caps,
                     ExportFormat written, std::string outputFolder, bool keepLayout = false);

    // The entry that shows the picture at `relative` below the named `input`
    // (with this stamp) is finished; nullptr when it must be done. An entry
    // of an old journal, without its input, stands for any input.
    const JournalEntry* find(const std::string& input, const std::string& relative, const FileStamp& stamp) const;

    // Whether this one entry shows that picture finished.
    bool shows(const JournalEntry& entry, const std::string& input, const std::string& relative,
               const FileStamp& stamp) const;

private:
    std::unordered_multimap<std::string, JournalEntry> bySource_;
    EnhanceSettings settings_;
    EngineCapabilities caps_;
    ExportFormat written_;
    std::string outputFolder_;
    bool keepLayout_;
};

}  // namespace velmora::cli
