#include "core/OutputName.h"

namespace velmora::Exporter {

namespace {

// The last path component, ignoring trailing slashes.
std::string lastComponent(const std::string& path) {
    auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return {};
    auto start = path.find_last_of('/', end);
    start = (start == std::string::npos) ? 0 : start + 1;
    return path.substr(start, end - start + 1);
}

// Removes the last extension; a leading dot starts a name, not an extension.
std::string withoutExtension(const std::string& name) {
    auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace

std::string utf8Prefix(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t cut = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // character the cut would split; a UTF-8 character has at most three.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
    return text.substr(0, cut);
}

std::string outputName(const std::string& sourcePath, UpscaleFactor factor, ExportFormat format,
                       const OutputNameOptions& options) {
    std::string stem = withoutExtension(lastComponent(sourcePath));
    if (stem.empty()) stem = "Photo";
    std::string suffix = factor == UpscaleFactor::x1 ? "-enhanced" : "-enhanced-" + std::to_string(intValue(factor)) + "x";
    if (options.number > 1) suffix += " " + std::to_string(options.number);
    suffix += "." + std::string(fileExtension(format));
    if (stem.size() + suffix.size() > options.maxBytes && options.maxBytes > suffix.size()) {
        stem = utf8Prefix(stem, options.maxBytes - suffix.size());
        if (stem.empty()) stem = "Photo";
    }
    return stem + suffix;
}

}  // namespace velmora::Exporter
