// The published preview: what it was made from and the rendered result. A
// plain value whose picture and properties are shared, so copies are cheap.
// Its Q_PROPERTYs are what the views read.
//
// While the AI model refines it, the picture is the render's own picture: the
// stand-in (the Lanczos path with the same settings) and the tiles finished
// when it was published; the tiles finished since then are patches, regions
// of that same picture whose pixels are final now (the view takes each from
// the picture); `pending` are the regions still to come, whose pixels may
// still change. A finished preview has neither.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QUuid>
#include <QVariantList>

#include <memory>
#include <vector>

#include "app/BitmapRef.h"
#include "core/EngineKind.h"
#include "core/EnhanceSettings.h"
#include "core/OutputPlan.h"
#include "core/PropertyValue.h"

namespace velmora {

struct PreviewResult {
    Q_GADGET
    Q_PROPERTY(QString itemID READ itemIDText)
    Q_PROPERTY(velmora::BitmapRef image READ image)
    Q_PROPERTY(QSize inputSize READ inputSize)
    Q_PROPERTY(QSize outputSize READ outputSize)
    Q_PROPERTY(double effectiveScale READ effectiveScale)
    Q_PROPERTY(bool limited READ limited)
    Q_PROPERTY(QString engine READ engineName)
    Q_PROPERTY(QString engineNote READ engineNote)
    Q_PROPERTY(double seconds READ seconds)
    Q_PROPERTY(bool preferAI MEMBER preferAI)
    Q_PROPERTY(bool modelReady MEMBER modelReady)
    Q_PROPERTY(bool refining READ isRefining)
    Q_PROPERTY(int refinedTiles MEMBER tilesDone)
    Q_PROPERTY(int totalTiles MEMBER tiles)
    // [{"rect": QRect, "image": BitmapRef}] in output pixels, oldest first;
    // the image is the picture the rectangle lies in (each with its own serial).
    Q_PROPERTY(QVariantList patches READ patchList)
    // [QRect] in output pixels.
    Q_PROPERTY(QVariantList pending READ pendingList)

public:
    QUuid itemID;
    EnhanceSettings::Look look;
    bool preferAI = true;
    bool modelReady = false;
    // The render's result: its picture (exactly plan.output in size), plan,
    // engine, engine note and time in seconds.
    BitmapRef picture;
    OutputPlan plan;
    EngineKind engine = EngineKind::none;
    std::string note;
    double renderSeconds = 0;
    // The source picture's properties as loaded.
    std::shared_ptr<const PropertyDictionary> properties;
    // Refinement by the AI model: finished regions over the picture, regions
    // still to come, and tiles finished of all.
    struct Patch {
        QRect rect;
        BitmapRef picture;
    };
    std::shared_ptr<const std::vector<Patch>> patchSet;
    std::vector<QRect> pending;
    int tilesDone = 0;
    int tiles = 0;

    QString itemIDText() const { return itemID.toString(QUuid::WithoutBraces); }
    BitmapRef image() const { return picture; }
    QSize inputSize() const;
    QSize outputSize() const;
    double effectiveScale() const { return plan.effectiveScale; }
    bool limited() const { return plan.limited; }
    QString engineName() const;  // "superResolution", "coreImage", "none"
    QString engineNote() const { return QString::fromStdString(note); }
    double seconds() const { return renderSeconds; }
    // Output pixels (width × height).
    std::int64_t outputPixels() const;
    bool isRefining() const { return !pending.empty(); }
    std::size_t patchCount() const { return patchSet ? patchSet->size() : 0; }
    QVariantList patchList() const;
    QVariantList pendingList() const;
};

}  // namespace velmora

Q_DECLARE_METATYPE(velmora::PreviewResult)
