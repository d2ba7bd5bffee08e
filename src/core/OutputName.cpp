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

std::string outputName(const std::string& sourcePath, UpscaleFactor factor, ExportFormat format) {
    std::string base = withoutExtension(lastComponent(sourcePath));
    if (base.empty()) base = "Photo";
    if (factor == UpscaleFactor::x1)
        base += "-enhanced";
    else
        base += "-enhanced-" + std::to_string(intValue(factor)) + "x";
    return base + "." + std::string(fileExtension(format));
}

}  // namespace velmora::Exporter
