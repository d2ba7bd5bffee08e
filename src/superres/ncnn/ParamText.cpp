#include "superres/ncnn/ParamText.h"

#include "superres/ncnn/NcnnFormatError.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace velmora::ncnn {
namespace {

constexpr int kMagic = 7767517;
constexpr int kMaxParamId = 31;       // ncnn keeps 32 parameters per layer
constexpr int kArrayIdBase = -23300;  // -23300 - id marks an array parameter

std::string excerpt(std::string_view token) {
    std::string shown(token.substr(0, 40));
    if (token.size() > 40) shown += "...";
    return "\"" + shown + "\"";
}

bool parseInt(std::string_view token, long long& value) {
    if (token.empty()) return false;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    return ec == std::errc() && end == token.data() + token.size();
}

bool parseFloat(std::string_view token, float& value) {
    if (token.empty()) return false;
    const auto [end, ec] =
        std::from_chars(token.data(), token.data() + token.size(), value, std::chars_format::general);
    return ec == std::errc() && end == token.data() + token.size() && std::isfinite(value);
}

std::vector<std::string_view> splitTokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// The non-blank lines of the text with their 1-based numbers.
struct Line {
    int number;
    std::string_view text;
};

std::vector<Line> textLines(std::string_view text, std::string_view source) {
    std::vector<Line> lines;
    int number = 0;
    for (std::string_view line : split(text, '\n')) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        for (const char c : line) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7F) {
                throw NcnnFormatError(std::string(source) + " line " + std::to_string(number) +
                                      ": unexpected control character in the text");
            }
        }
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        lines.push_back({number, line});
    }
    return lines;
}

int checkedCount(std::string_view token, int max, const std::string& where, const char* what) {
    long long value = 0;
    if (!parseInt(token, value)) {
        throw NcnnFormatError(where + ": " + what + " " + excerpt(token) + " is not a whole number");
    }
    if (value < 0 || value > max) {
        throw NcnnFormatError(where + ": " + what + " " + std::to_string(value) + " is outside 0 to " +
                              std::to_string(max));
    }
    return static_cast<int>(value);
}

bool isTypeName(std::string_view token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

ParamDict parseParams(std::span<const std::string_view> tokens, const NcnnLimits& limits,
                      const std::string& where) {
    std::map<int, std::string> scalars;
    std::map<int, std::vector<std::string>> arrays;
    for (const std::string_view token : tokens) {
        const std::size_t eq = token.find('=');
        if (eq == std::string_view::npos || eq == 0 || eq + 1 == token.size()) {
            throw NcnnFormatError(where + ": parameter " + excerpt(token) + " is not of the form id=value");
        }
        long long id = 0;
        if (!parseInt(token.substr(0, eq), id)) {
            throw NcnnFormatError(where + ": parameter id " + excerpt(token.substr(0, eq)) +
                                  " is not a whole number");
        }
        const std::string_view value = token.substr(eq + 1);
        if (id >= 0 && id <= kMaxParamId) {
            if (scalars.contains(static_cast<int>(id)) || arrays.contains(static_cast<int>(id))) {
                throw NcnnFormatError(where + ": parameter " + std::to_string(id) + " is given twice");
            }
            scalars.emplace(static_cast<int>(id), std::string(value));
        } else if (id <= kArrayIdBase && id >= kArrayIdBase - kMaxParamId) {
            const int arrayId = static_cast<int>(kArrayIdBase - id);
            if (scalars.contains(arrayId) || arrays.contains(arrayId)) {
                throw NcnnFormatError(where + ": parameter " + std::to_string(arrayId) + " is given twice");
            }
            const std::vector<std::string_view> parts = split(value, ',');
            const int count = checkedCount(parts.front(), limits.maxArrayLength, where,
                                           ("length of array parameter " + std::to_string(arrayId)).c_str());
            if (parts.size() != static_cast<std::size_t>(count) + 1) {
                throw NcnnFormatError(where + ": array parameter " + std::to_string(arrayId) + " announces " +
                                      std::to_string(count) + " values but has " +
                                      std::to_string(parts.size() - 1));
            }
            arrays.emplace(arrayId, std::vector<std::string>(parts.begin() + 1, parts.end()));
        } else {
            throw NcnnFormatError(where + ": parameter id " + std::to_string(id) + " is out of range");
        }
    }
    return ParamDict(where, std::move(scalars), std::move(arrays));
}

}  // namespace

ParamDict::ParamDict(std::string where, std::map<int, std::string> scalars,
                     std::map<int, std::vector<std::string>> arrays)
    : where_(std::move(where)), scalars_(std::move(scalars)), arrays_(std::move(arrays)) {}

void ParamDict::fail(int id, const std::string& what) const {
    throw NcnnFormatError(where_ + ": parameter " + std::to_string(id) + " " + what);
}

int ParamDict::getInt(int id, int fallback, int min, int max) {
    used_.push_back(id);
    if (arrays_.contains(id)) fail(id, "must be a single number, not an array");
    const auto found = scalars_.find(id);
    if (found == scalars_.end()) return fallback;
    long long value = 0;
    if (!parseInt(found->second, value)) fail(id, "= " + excerpt(found->second) + " is not a whole number");
    if (value < min || value > max) {
        fail(id, "= " + std::to_string(value) + " is not supported (allowed: " + std::to_string(min) +
                     (min == max ? "" : " to " + std::to_string(max)) + ")");
    }
    return static_cast<int>(value);
}

float ParamDict::getFloat(int id, float fallback, float min, float max) {
    used_.push_back(id);
    if (arrays_.contains(id)) fail(id, "must be a single number, not an array");
    const auto found = scalars_.find(id);
    if (found == scalars_.end()) return fallback;
    float value = 0;
    if (!parseFloat(found->second, value)) fail(id, "= " + excerpt(found->second) + " is not a finite number");
    if (value < min || value > max) fail(id, "= " + found->second + " is out of the supported range");
    return value;
}

void ParamDict::rejectUnused(std::string_view layerType) const {
    auto check = [&](int id) {
        if (std::find(used_.begin(), used_.end(), id) == used_.end()) {
            throw NcnnFormatError(where_ + ": parameter " + std::to_string(id) + " is not supported for " +
                                  std::string(layerType));
        }
    };
    for (const auto& entry : scalars_) check(entry.first);
    for (const auto& entry : arrays_) check(entry.first);
}

ParamText parseParamText(std::string_view text, const NcnnLimits& limits, std::string_view source) {
    const std::string file = std::string(source) + ".param";
    if (text.size() > limits.maxParamBytes) {
        throw NcnnFormatError(file + ": the file is larger than " + std::to_string(limits.maxParamBytes) +
                              " bytes");
    }
    const std::vector<Line> lines = textLines(text, file);
    if (lines.empty()) throw NcnnFormatError(file + ": the file is empty");

    auto at = [&](const Line& line) { return file + " line " + std::to_string(line.number); };

    const std::vector<std::string_view> magic = splitTokens(lines[0].text);
    long long magicValue = 0;
    if (magic.size() != 1 || !parseInt(magic[0], magicValue) || magicValue != kMagic) {
        throw NcnnFormatError(at(lines[0]) + ": not an ncnn model (the first line must be " +
                              std::to_string(kMagic) + ")");
    }
    if (lines.size() < 2) throw NcnnFormatError(file + ": the layer and blob counts are missing");
    const std::vector<std::string_view> counts = splitTokens(lines[1].text);
    if (counts.size() != 2) {
        throw NcnnFormatError(at(lines[1]) + ": expected the layer count and the blob count");
    }
    ParamText result;
    result.layerCount = checkedCount(counts[0], limits.maxLayers, at(lines[1]), "layer count");
    result.blobCount = checkedCount(counts[1], limits.maxBlobs, at(lines[1]), "blob count");
    if (result.layerCount == 0 || result.blobCount == 0) {
        throw NcnnFormatError(at(lines[1]) + ": the model has no layers or no blobs");
    }
    const std::size_t layerLines = lines.size() - 2;
    if (layerLines != static_cast<std::size_t>(result.layerCount)) {
        throw NcnnFormatError(file + ": the header announces " + std::to_string(result.layerCount) +
                              " layers but the file has " + std::to_string(layerLines));
    }

    result.layers.reserve(layerLines);
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const std::vector<std::string_view> tokens = splitTokens(line.text);
        std::string where = at(line);
        if (tokens.size() < 4) throw NcnnFormatError(where + ": incomplete layer line");
        LayerRecord record;
        if (!isTypeName(tokens[0]) || tokens[0].size() > static_cast<std::size_t>(limits.maxNameLength)) {
            throw NcnnFormatError(where + ": " + excerpt(tokens[0]) + " is not a layer type");
        }
        record.type = std::string(tokens[0]);
        if (tokens[1].size() > static_cast<std::size_t>(limits.maxNameLength)) {
            throw NcnnFormatError(where + ": the layer name is longer than " +
                                  std::to_string(limits.maxNameLength) + " characters");
        }
        record.name = std::string(tokens[1]);
        where += " (" + record.name + ")";
        const int inputs = checkedCount(tokens[2], limits.maxLayerInputs, where, "input count");
        const int outputs = checkedCount(tokens[3], limits.maxLayerOutputs, where, "output count");
        const std::size_t names = 4 + static_cast<std::size_t>(inputs) + static_cast<std::size_t>(outputs);
        if (tokens.size() < names) {
            throw NcnnFormatError(where + ": the line names fewer blobs than its " + std::to_string(inputs) +
                                  " inputs and " + std::to_string(outputs) + " outputs");
        }
        for (std::size_t k = 4; k < names; ++k) {
            const std::string_view blob = tokens[k];
            if (blob.size() > static_cast<std::size_t>(limits.maxNameLength) ||
                blob.find('=') != std::string_view::npos) {
                throw NcnnFormatError(where + ": " + excerpt(blob) + " is not a blob name");
            }
            (k < 4 + static_cast<std::size_t>(inputs) ? record.inputs : record.outputs).emplace_back(blob);
        }
        record.params = parseParams(std::span(tokens).subspan(names), limits, where);
        record.where = std::move(where);
        result.layers.push_back(std::move(record));
    }
    return result;
}

}  // namespace velmora::ncnn
