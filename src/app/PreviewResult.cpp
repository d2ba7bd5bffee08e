/*
 * Converts the preview's plan, engine and refinement regions into the Qt types its properties
 * expose. The lists are built anew on each read, so a view that reads them often pays for each
 * copy.
 */
#include "app/PreviewResult.h"

#include <QVariantMap>

namespace velmora {

QSize PreviewResult::inputSize() const { return QSize(int(plan.input.width), int(plan.input.height)); }

QSize PreviewResult::outputSize() const { return QSize(int(plan.output.width), int(plan.output.height)); }

QString PreviewResult::engineName() const {
    const auto raw = rawValue(engine);
    // The length is passed along, so the text need not end in a null character.
    return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
}

std::int64_t PreviewResult::outputPixels() const { return plan.output.width * plan.output.height; }

QVariantList PreviewResult::patchList() const {
    QVariantList list;
    // The shared patch list may be null, which reads the same as an empty one.
    if (!patchSet) return list;
    for (const Patch& patch : *patchSet)
        list.append(QVariantMap{{QStringLiteral("rect"), patch.rect},
                                {QStringLiteral("image"), QVariant::fromValue(patch.picture)}});
    return list;
}

QVariantList PreviewResult::pendingList() const {
    QVariantList list;
    for (const QRect& rect : pending) list.append(rect);
    return list;
}

}  // namespace velmora
