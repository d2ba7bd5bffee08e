#pragma once

#include <string>

#include "core/ExportFormat.h"
#include "core/UpscaleFactor.h"

namespace velmora::Exporter {

// The file name (no folder) of the enhanced copy of sourcePath:
// IMG_0042.HEIC at 2× as JPEG gives "IMG_0042-enhanced-2x.jpg".
std::string outputName(const std::string& sourcePath, UpscaleFactor factor, ExportFormat format);

}  // namespace velmora::Exporter
