/*
 * Finds the inputs stored for a fuzz target, sorted because directory order is unspecified. A
 * missing folder gives an empty list, since the error goes into ec and does not throw.
 */
#include "support/FuzzInputs.h"

#include <algorithm>
#include <system_error>

namespace velmora::support {

std::filesystem::path fuzzInputsFolder(std::string_view target) {
    return std::filesystem::path(VELMORA_FUZZ_INPUTS) / target;
}

std::vector<std::filesystem::path> fuzzInputs(std::string_view target) {
    std::vector<std::filesystem::path> inputs;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fuzzInputsFolder(target), ec))
        if (entry.path().filename() != "README.md") inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace velmora::support
