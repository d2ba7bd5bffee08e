#include "app/PreviewResult.h"

namespace velmora {

QSize PreviewResult::inputSize() const { return QSize(int(plan.input.width), int(plan.input.height)); }

QSize PreviewResult::outputSize() const { return QSize(int(plan.output.width), int(plan.output.height)); }

QString PreviewResult::engineName() const {
    const auto raw = rawValue(engine);
    return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
}

std::int64_t PreviewResult::outputPixels() const { return plan.output.width * plan.output.height; }

}  // namespace velmora
