// The published preview: what it was made from and the rendered result. A
// plain value whose picture and properties are shared, so copies are cheap.
// Its Q_PROPERTYs are what the views read.
#pragma once

#include <QSize>
#include <QString>
#include <QUuid>

#include <memory>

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
};

}  // namespace velmora

Q_DECLARE_METATYPE(velmora::PreviewResult)
