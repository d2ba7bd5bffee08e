// Whole-file reads and writes for the codec and metadata code, with every
// write checked: a full disk or a file-size limit shows as false, never as a
// cut-short file taken for a good one. Only regular files of a bounded size
// are read: a FIFO, socket or device could block or never end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::detail::WholeFile {

// The largest picture file read. No picture of the allowed size comes near
// it (250 million pixels as uncompressed 16-bit RGB take 1.5 GB).
inline constexpr std::uint64_t maxInputBytes = std::uint64_t(2) << 30;

// Whether `path` names (through symbolic links) a regular file of at most
// maxBytes. Asked before any decoder opens a file: opening a FIFO would wait
// for a writer, a device may never end.
bool isInputFile(const std::string& path, std::uint64_t maxBytes = maxInputBytes);

// The bytes of a regular file of at most maxBytes, or nothing when it cannot
// be read, is something else or is larger. The file is opened without
// blocking and checked before anything is read.
std::optional<std::string> read(const std::string& path, std::uint64_t maxBytes = maxInputBytes);

// Writes all `size` bytes to an open descriptor (retrying short writes and
// interruptions); false when any byte did not reach it.
bool writeAll(int fd, const void* data, std::size_t size);

// Replaces the contents of an existing file; false when any byte did not
// reach it, also when closing reports the failure.
bool replaceContents(const std::string& path, const void* data, std::size_t size);

}  // namespace velmora::detail::WholeFile
