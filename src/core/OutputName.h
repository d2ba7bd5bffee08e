// OutputName: the file name of an enhanced copy, fitted to the folder's
// longest name on a UTF-8 character boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ExportFormat.h"
#include "core/UpscaleFactor.h"

namespace velmora::Exporter {

struct OutputNameOptions {
    // 1 for the name itself; 2, 3, … for the numbered variants
    // ("IMG_0042-enhanced-2x 2.jpg") taken when it is in use.
    std::int64_t number = 1;
    // The longest file name the folder takes, in bytes (pathconf's
    // _PC_NAME_MAX). The source's stem is shortened, on a UTF-8 character
    // boundary, so that the whole name fits; the suffix and number stay.
    std::size_t maxBytes = 255;
};

// The file name (no folder) of the enhanced copy of sourcePath:
// IMG_0042.HEIC at 2× as JPEG gives "IMG_0042-enhanced-2x.jpg".
std::string outputName(const std::string& sourcePath, UpscaleFactor factor, ExportFormat format,
                       const OutputNameOptions& options = {});

// The longest prefix of text of at most maxBytes bytes that does not split a
// UTF-8 character (text that is not UTF-8 is cut at maxBytes, less at most
// three bytes that look like the start of a character).
std::string utf8Prefix(const std::string& text, std::size_t maxBytes);

}  // namespace velmora::Exporter
