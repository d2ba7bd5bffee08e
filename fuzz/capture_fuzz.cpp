// Arbitrary bytes as capture dates, time offsets and GPS entries, laid out as
// CaptureFields.h describes. Nothing here fails or throws; zones and places
// must be in range.
#include <cmath>
#include <cstdint>

#include "CaptureFields.h"
#include "core/CaptureInfo.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    const fuzz::CaptureFields fields(data, size);
    const std::string& date = fields.lines[0];
    const auto offset = fields.line(1);
    if (offset) {
        if (const auto zone = Exporter::timeZone(*offset)) check(std::abs(zone->secondsFromGMT) <= 14 * 3600 + 59 * 60);
    }
    (void)Exporter::parseExifDate(date);
    (void)Exporter::parseExifDate(date, offset);

    const PropertyDictionary properties = fields.properties();
    (void)Exporter::captureDate(properties);
    if (const auto location = Exporter::captureLocation(properties)) {
        check(std::abs(location->latitude) <= 90 && std::abs(location->longitude) <= 180);
    }
    return 0;
}
