/*
 * Reads and writes whole files as raw bytes, without newline translation; an unreadable file gives
 * an empty string, and writing replaces earlier contents.
 */
#include "support/FileBytes.h"

#include <fstream>
#include <iterator>

namespace velmora::support {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace velmora::support
