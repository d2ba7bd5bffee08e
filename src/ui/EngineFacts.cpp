/*
 * Copies the loader's extension list into a plain vector and parses a format name before asking
 * the exporter, so an unknown name gives false.
 */
#include "ui/EngineFacts.h"

#include "core/ExportFormat.h"
#include "engine/ImageLoader.h"
#include "output/Exporter.h"

namespace velmora::EngineFacts {

std::vector<std::string> pictureExtensions() {
    const auto& all = ImageLoader::imageExtensions();
    return {all.begin(), all.end()};
}

bool canWrite(const std::string& format) {
    const auto parsed = exportFormatFromRaw(format);
    return parsed && Exporter::canWrite(*parsed);
}

}  // namespace velmora::EngineFacts
