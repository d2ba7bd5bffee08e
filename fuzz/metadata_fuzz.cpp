// Arbitrary bytes as a picture file's metadata: the file goes through the
// metadata reader (exiv2, and libheif for HEIF containers) into the property
// dictionary, and the capture date and place are read from the result.
// Reading never fails; any exception, sanitizer report or abort is a finding.
#include <cmath>
#include <cstdint>

#include "FuzzFiles.h"
#include "core/CaptureInfo.h"
#include "imaging/metadata/MetadataReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = velmora::fuzz::writeInput("metadata", data, size);
    const velmora::PropertyDictionary properties = velmora::Metadata::read(path);
    (void)velmora::Exporter::captureDate(properties);
    if (const auto location = velmora::Exporter::captureLocation(properties)) {
        if (!(std::abs(location->latitude) <= 90) || !(std::abs(location->longitude) <= 180)) __builtin_trap();
    }
    return 0;
}
