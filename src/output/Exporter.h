// The export writer: which metadata travels with an enhanced copy, removing
// transparency where the format cannot store it, and writing the copy as
// JPEG, HEIC or PNG. The output name (core/OutputName.h) and the capture date
// and place (core/CaptureInfo.h) belong to the same namespace.
//
// Conventions: stateless functions, safe from any thread. write() reports
// failure as EnhanceError::encode with the format's label; nothing else
// throws. The source file is never touched, and write() never replaces an
// existing file.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "core/ExportFormat.h"
#include "core/OutputName.h"
#include "core/PixelSize.h"
#include "core/PropertyValue.h"
#include "imaging/Bitmap.h"

namespace velmora::Exporter {

// True when this build has an encoder for the format's type identifier.
bool canWrite(ExportFormat format);

// The output's property dictionary, built from the source's: the "{Exif}",
// "{GPS}", "{TIFF}", "{IPTC}" and "{ExifAux}" blocks copied whole when present
// and not empty; "{TIFF}" always, with Orientation 1 and Software "Velmora";
// "{Exif}" always, with the output's pixel dimensions; top-level Orientation 1;
// DPIWidth and DPIHeight copied whatever their type. Nothing else.
PropertyDictionary metadata(const PropertyDictionary& from, PixelSize output);

// The picture drawn over opaque white, without alpha, in its own colour
// space; nothing when the bitmap is malformed or memory is short.
std::optional<Bitmap> flatten(const Bitmap& image);

// Writes one complete file at path, which must not exist yet (callers pass a
// fresh hidden name and move it into place). JPEG and HEIC: the quality is
// clamped to 0.1–1 (not a number counts as 1) and any alpha is flattened on
// white; PNG: written as is, quality ignored. Throws EnhanceError::encode
// when the file cannot be created (nothing is written) or encoding fails (the
// partial file is removed).
void write(const Bitmap& image, const std::string& path, ExportFormat format, double quality,
           const PropertyDictionary& metadata, std::stop_token stop = {});

// The same into a file the caller has created (empty, open for writing) and
// keeps: every byte goes through the descriptor, which stays open, and the
// contents are flushed to the disk. A stop requested while encoding throws
// EnhanceError::cancelled (from write() too); the caller removes the file
// after any failure.
// A write to the file that fails (a full disk) throws EnhanceError::write
// with its reason (writeFailureReason) instead of the encode error.
void writeTo(int fd, const Bitmap& image, ExportFormat format, double quality, const PropertyDictionary& metadata,
             std::stop_token stop = {});

// Why writing a file failed, for EnhanceError::write: "the disk is full" for
// every way of running out of room (no space, quota, file-size limit), else
// the system's own text ("Read-only file system", "Permission denied").
std::string writeFailureReason(int error);

}  // namespace velmora::Exporter
