// Internal to the imaging layer: a structural check of PNG files before
// libpng sees them. libpng sizes its buffer for a text or profile chunk from
// the length the chunk declares, before reading it: a file of a few hundred
// bytes can declare a 1.6 GB chunk and hold the loader for seconds with that
// much memory. A chunk that runs past the end of the file is damage anyway.
#pragma once

#include <string>

namespace velmora::detail::PngChunks {

// False for a chunk other than picture data (IDAT) that declares more bytes
// than the file holds, or a length PNG does not allow, or when the file
// cannot be read; true otherwise, also for a file cut short inside its
// picture data (the loader reports that one as truncated). Reads 8 bytes
// per chunk, never the data.
bool fitFile(const std::string& path);

}  // namespace velmora::detail::PngChunks
