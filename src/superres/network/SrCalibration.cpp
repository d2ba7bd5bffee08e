#include "superres/network/SrCalibration.h"

namespace velmora {

const SrCalibration* SrCalibration::find(std::string_view weightsSha256) {
    if (weightsSha256.empty()) return nullptr;
    for (const SrCalibration& table : committed()) {
        if (table.weightsSha256 == weightsSha256) return &table;
    }
    return nullptr;
}

}  // namespace velmora
