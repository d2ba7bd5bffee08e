// The inputs the fuzz targets found, committed under tests/data/fuzz/TARGET
// (the folder's README.md, when there is one, says where each came from).
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace velmora::support {

std::filesystem::path fuzzInputsFolder(std::string_view target);
// Every committed input of that target in name order, README.md left out;
// empty when the folder is missing.
std::vector<std::filesystem::path> fuzzInputs(std::string_view target);

}  // namespace velmora::support
