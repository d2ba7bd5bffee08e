// ExportFormat: the file formats of saved copies, with their stored raw
// values, file extensions and labels.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The file format of saved copies.
enum class ExportFormat { jpeg, heic, png };

inline constexpr std::array<ExportFormat, 3> allExportFormats{ExportFormat::jpeg, ExportFormat::heic,
                                                              ExportFormat::png};

std::string_view rawValue(ExportFormat f);                     // "jpeg", "heic", "png"
std::optional<ExportFormat> exportFormatFromRaw(std::string_view raw);  // exact, case-sensitive
std::string_view fileExtension(ExportFormat f);                // "jpg", "heic", "png"
std::string_view label(ExportFormat f);                        // "JPEG", "HEIC", "PNG"
std::string_view typeIdentifier(ExportFormat f);               // "public.jpeg", …

}  // namespace velmora
