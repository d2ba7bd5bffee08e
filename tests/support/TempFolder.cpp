/*
 * Creates a uniquely named folder under the system's temporary directory on construction, and
 * deletes it with its contents on destruction.
 */
#include "support/TempFolder.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace velmora::support {

TempFolder::TempFolder(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the X's inside `pattern` itself, so only after success does it hold the
    // real path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder from " + pattern);
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::file(std::string_view name) const { return (path_ / name).string(); }

}  // namespace velmora::support
