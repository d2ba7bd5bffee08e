/*
 * Decides whether a journal entry still proves a picture finished. The constructor indexes the
 * entries by source path, find tries those under one path, and shows tests each against the
 * source, the present settings and the saved copy. The recorded fields are compared first, so the
 * disk is touched only for an entry that has passed everything else.
 */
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
    // The key is copied before the entry is moved from, as a pair builds its first member first. A
    // source may have several entries, and all are kept.
    for (auto& e : entries) bySource_.emplace(e.source, std::move(e));
}

std::string namedInputOf(const std::string& path, const std::string& relative) {
    std::string folder = path;
    if (folder.size() >= relative.size() && folder.compare(folder.size() - relative.size(), relative.size(), relative) == 0)
        folder.resize(folder.size() - relative.size());
    // "/in/2019/a.jpg" with "2019/a.jpg" leaves "/in/", hence "/in"; a bare "a.jpg" leaves
    // nothing, hence the current folder. Trailing slashes must go because shows compares this text
    // exactly.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(folder.empty() ? "." : folder, ec).lexically_normal().string();
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    return absolute;
}

bool FinishedPictures::shows(const JournalEntry& e, const std::string& input, const std::string& relative,
                             const FileStamp& stamp) const {
    if (e.source != relative || (!e.input.empty() && e.input != input)) return false;
    const auto folder = keepLayout_ ? std::filesystem::path(relative).parent_path() : std::filesystem::path();
    if (e.sourceStamp != stamp || std::filesystem::path(e.output).parent_path() != folder) return false;
    // The engine these settings choose for this picture now: a picture
    // that fell back to Lanczos because the model failed is done again
    // with the model.
    const auto engine = planRender(e.inputSize, e.hasAlpha, settings_, caps_).engine;
    if (e.settings != settingsDigest(settings_, engine, written_)) return false;
    const auto output = copyIdentityOf((std::filesystem::path(outputFolder_) / e.output).string());
    if (!output || output->stamp.bytes != e.outputBytes) return false;
    // An inode of 0 means none was recorded, so the size alone decides.
    if (e.outputInode != 0 && (output->inode != e.outputInode || output->stamp.modifiedNs != e.outputModifiedNs))
        return false;
    return true;
}

const JournalEntry* FinishedPictures::find(const std::string& input, const std::string& relative,
                                           const FileStamp& stamp) const {
    const auto [first, last] = bySource_.equal_range(relative);
    // The pointer returned refers into bySource_, so it must not outlive this object.
    for (auto it = first; it != last; ++it)
        if (shows(it->second, input, relative, stamp)) return &it->second;
    return nullptr;
}

}  // namespace velmora::cli
