// Whole-file reads and writes for the codec and metadata code, with every
// write checked: a full disk or a file-size limit shows as false, never as a
// cut-short file taken for a good one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velmora::detail::WholeFile {

// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> read(const std::string& path);

// Writes all `size` bytes to an open descriptor (retrying short writes and
// interruptions); false when any byte did not reach it.
bool writeAll(int fd, const void* data, std::size_t size);

// Replaces the contents of an existing file; false when any byte did not
// reach it, also when closing reports the failure.
bool replaceContents(const std::string& path, const void* data, std::size_t size);

}  // namespace velmora::detail::WholeFile
