// JpegMetadataTarget: where libvips' JPEG encoder writes when the copy gets
// our metadata. The encoder's output goes straight to an open file, except
// its head (everything up to the first scan), which is held back until it is
// whole and then written with its Exif, IPTC and XMP replaced as
// Metadata::write would replace them. The file is written once, in one pass,
// without being read back or held in memory.
//
// Errors: a write that fails, a head exiv2 cannot edit or a stream that ends
// before its head is whole make the encoder fail; succeeded() is then false.
// Threads: libvips calls the target from its writing thread, one call at a
// time; the object must outlive the encoding.
#pragma once

#include <atomic>
#include <cstddef>
#include <stop_token>
#include <string>

#include <vips/vips8>

#include "core/PropertyValue.h"

namespace velmora {

class JpegMetadataTarget {
public:
    // A stop requested on `stop` fails the next write, which ends the encoder.
    JpegMetadataTarget(int fd, const PropertyDictionary& properties, std::stop_token stop = {});
    ~JpegMetadataTarget();
    JpegMetadataTarget(const JpegMetadataTarget&) = delete;
    JpegMetadataTarget& operator=(const JpegMetadataTarget&) = delete;

    // The target to hand to the encoder (jpegsave_target).
    vips::VTarget target();

    // True when the head was edited and every byte reached the file.
    bool succeeded() const { return headWritten_ && !failed_; }
    // The errno of the write that failed, or 0.
    int writeError() const { return writeError_; }

    // The next bytes of the encoder's output (called through the target).
    bool write(const char* data, std::size_t size);

private:

    int fd_;
    const PropertyDictionary& properties_;
    std::stop_token stop_;
    std::string head_;
    // Written by the encoder's thread, read by the caller's after the encode:
    // libvips hands over through threads the sanitizers cannot see into.
    std::atomic<bool> headWritten_ = false;
    std::atomic<bool> failed_ = false;
    std::atomic<int> writeError_ = 0;
};

}  // namespace velmora
