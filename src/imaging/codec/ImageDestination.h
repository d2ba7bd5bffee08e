// Encoding a finished bitmap as a picture file: JPEG and PNG through libvips,
// HEIC through libheif with its HEVC encoder. The file carries the bitmap's
// colour profile (sRGB's when the bitmap has none) and the metadata of a
// property dictionary (see imaging/metadata/MetadataWriter.h); libvips' own
// Exif is replaced by it.
//
// Conventions: stateless functions, safe from any thread (HEIC's encoder
// threads are the one state: encodersRunning). Failures are
// results, never exceptions: libvips, libheif and exiv2 errors are caught
// here. A destination file is created exclusively: an existing file is never
// replaced, and a file this module created is removed again when encoding
// fails, so that nothing half-written stays behind. Files are written only
// through the descriptor they were created with.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/PropertyValue.h"
#include "imaging/Bitmap.h"

namespace velmora::ImageDestination {

enum class Status {
    written,       // one complete file at the path
    cannotCreate,  // unknown or unavailable type, or the file could not be created; no file
    failed,        // encoding or writing failed; the partial file was removed
    cancelled,     // the stop token was triggered while encoding; the partial file was removed
};

// The type identifiers among "public.jpeg", "public.heic" and "public.png"
// whose encoders are present in this build, in that order.
const std::vector<std::string>& writableTypes();

// Writes image to path, which must not exist yet, as the given type.
// Alpha: PNG keeps it (straight alpha in the file); JPEG drops it; HEIC keeps
// it as an alpha plane. properties may hold the lossy compression quality
// (PropertyKey::LossyCompressionQuality, 0 to 1; 0.9 when absent), used by
// JPEG and HEIC.
// Encoding polls `stop` as the encoded bytes come (JPEG and PNG), so that a
// stop takes effect within a fraction of a second even for large pictures.
// HEIC's encoder cannot be stopped: it runs on a thread of its own that
// writes into memory, and a stop returns at once while that thread runs on
// to its end, its result dropped (see encodersRunning).
Status write(const Bitmap& image, const std::string& path, std::string_view typeIdentifier,
             const PropertyDictionary& properties, std::stop_token stop = {});

// The same into a file the caller has created (empty, open for writing):
// every byte goes through the descriptor, the file is never opened again by
// name. The contents are flushed to the disk (fsync); the descriptor stays
// open. After failed or cancelled the contents are undefined and the caller
// removes the file.
// When writing to the file fails (a full disk), `writeError` gets its errno.
Status writeTo(int fd, const Bitmap& image, std::string_view typeIdentifier, const PropertyDictionary& properties,
               std::stop_token stop = {}, int* writeError = nullptr);

// Encoder threads still running, those a stop left behind included. They
// touch no file and nothing of the caller's, only the encoder library: a
// process must not run its static destructors while one runs (end it with
// _exit, or waitForEncoders first).
int encodersRunning();

// Waits until no encoder thread runs.
void waitForEncoders();

}  // namespace velmora::ImageDestination
