// A fresh private folder (0700) under the system's temporary folder, removed
// with everything in it when the object goes. The constructor throws
// std::runtime_error when the folder cannot be made; removal never throws.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::support {

class TempFolder {
public:
    // The folder is named PREFIX-XXXXXX, so a left-over one tells which
    // suite made it.
    explicit TempFolder(std::string_view prefix = "velmora-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of NAME inside the folder, as a string for C-style callers.
    std::string file(std::string_view name) const;

private:
    std::filesystem::path path_;
};

}  // namespace velmora::support
