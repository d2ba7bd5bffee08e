// Whole files as bytes, for comparing what was written. readFile gives an
// empty string for a file that cannot be read; writeFile replaces the file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::support {

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmora::support
