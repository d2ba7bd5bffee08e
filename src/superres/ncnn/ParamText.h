// The text layer of the ncnn .param format, before any meaning is given to
// layer types: the header and one record per layer line, with its `id=value`
// parameters kept as text until a layer asks for them with a type.
// Internal to the reader; throws NcnnFormatError like the rest of it.
#pragma once

#include "superres/ncnn/NcnnModel.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ncnn {

// The `id=value` and `-233xx=n,v1,...,vn` parameters of one layer line.
class ParamDict {
public:
    ParamDict() = default;
    ParamDict(std::string where, std::map<int, std::string> scalars,
              std::map<int, std::vector<std::string>> arrays);

    bool has(int id) const { return scalars_.contains(id) || arrays_.contains(id); }
    // A whole number in [min, max]; `fallback` when absent.
    int getInt(int id, int fallback, int min, int max);
    // A finite number in [min, max]; `fallback` when absent.
    float getFloat(int id, float fallback, float min, float max);
    // Throws for every parameter no getter asked for (unknown to this layer).
    void rejectUnused(std::string_view layerType) const;

private:
    [[noreturn]] void fail(int id, const std::string& what) const;

    std::string where_;
    std::map<int, std::string> scalars_;
    std::map<int, std::vector<std::string>> arrays_;
    std::vector<int> used_;
};

struct LayerRecord {
    std::string type;
    std::string name;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    ParamDict params;
    std::string where;  // "<source>.param line N (name)" for messages
};

struct ParamText {
    int layerCount = 0;
    int blobCount = 0;
    std::vector<LayerRecord> layers;
};

// Splits and checks the text; `source` names the file in messages.
ParamText parseParamText(std::string_view text, const NcnnLimits& limits, std::string_view source);

}  // namespace velmora::ncnn
