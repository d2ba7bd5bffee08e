// Internal to the imaging layer: a structural check of PNG files before
// libpng sees them. libpng sizes its buffer for a text or profile chunk from
// the length the chunk declares, before reading it: a file of a few hundred
// bytes can declare a 1.6 GB chunk and hold the loader for seconds with that
// much memory. A chunk that runs past the end of the file is damage anyway.
#pragma once

#include <stop_token>
#include <string>

namespace velmora::detail::PngChunks {

// False when the first chunk is not a header (IHDR of 13 bytes), for a chunk
// whose type is not four letters (the walk stops there: what follows is not
// PNG), for a chunk other than picture data (IDAT) that declares more bytes
// than the file holds, or a length PNG does not allow, when the file cannot
// be read, or once `stop` is requested; true otherwise, also for a file cut
// short inside its picture data (the loader reports that one as truncated).
// Reads the chunk headers in blocks, never the data.
bool fitFile(const std::string& path, std::stop_token stop = {});

}  // namespace velmora::detail::PngChunks
