/*
 * Turns the small enums into text and back by switches and short searches. The two FromRaw lookups
 * compare against rawValue itself, so both directions share one table, and text that matches
 * nothing, a different letter case included, gives nullopt.
 */
#include "core/EngineKind.h"
#include "core/ExportFormat.h"
#include "core/UpscaleFactor.h"

namespace velmora {

std::optional<UpscaleFactor> upscaleFactorFromInt(std::int64_t value) {
    switch (value) {
    case 1: return UpscaleFactor::x1;
    case 2: return UpscaleFactor::x2;
    case 4: return UpscaleFactor::x4;
    default: return std::nullopt;
    }
}

std::string label(UpscaleFactor f) {
    if (f == UpscaleFactor::x1) return "Same size";
    return std::to_string(intValue(f)) + "\u00D7";
}

std::string_view rawValue(ExportFormat f) {
    switch (f) {
    case ExportFormat::jpeg: return "jpeg";
    case ExportFormat::heic: return "heic";
    case ExportFormat::png: return "png";
    }
    // Reached when the value matches none of the cases, such as an integer cast to the enum; the
    // caller still gets a usable name.
    return "jpeg";
}

std::optional<ExportFormat> exportFormatFromRaw(std::string_view raw) {
    for (auto f : allExportFormats)
        if (rawValue(f) == raw) return f;
    return std::nullopt;
}

// Not interchangeable with rawValue: JPEG is "jpg" here but "jpeg" there.
std::string_view fileExtension(ExportFormat f) {
    switch (f) {
    case ExportFormat::jpeg: return "jpg";
    case ExportFormat::heic: return "heic";
    case ExportFormat::png: return "png";
    }
    return "jpg";
}

std::string_view label(ExportFormat f) {
    switch (f) {
    case ExportFormat::jpeg: return "JPEG";
    case ExportFormat::heic: return "HEIC";
    case ExportFormat::png: return "PNG";
    }
    return "JPEG";
}

std::string_view typeIdentifier(ExportFormat f) {
    switch (f) {
    case ExportFormat::jpeg: return "public.jpeg";
    case ExportFormat::heic: return "public.heic";
    case ExportFormat::png: return "public.png";
    }
    return "public.jpeg";
}

std::string_view rawValue(EngineKind k) {
    switch (k) {
    case EngineKind::superResolution: return "superResolution";
    case EngineKind::coreImage: return "coreImage";
    case EngineKind::none: return "none";
    }
    return "none";
}

std::optional<EngineKind> engineKindFromRaw(std::string_view raw) {
    // none is searched too, so the text "none" gives EngineKind::none while unknown text gives
    // nullopt, and callers can tell them apart.
    for (auto k : {EngineKind::superResolution, EngineKind::coreImage, EngineKind::none})
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

}  // namespace velmora
