// The texts the views compose from numbers and states: rounding rules,
// titles with counts, the model's state in words, the engine's names.
// Plain functions; the Texts singleton offers them to QML.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqml.h>

#include "app/BatchState.h"

namespace velmora::ViewText {

// A fraction as a whole percentage, halves away from zero (0.355 → 36).
int wholePercent(double fraction);

// "4000 × 3000".
QString sizeText(qint64 width, qint64 height);

// The batch panel's title and its progress fraction.
QString batchTitle(const BatchState& batch);
double batchFraction(const BatchState& batch);

// The size of the model's one-time download in decimal megabytes, as file
// managers count them: "49 MB".
QString modelDownloadSize();

// The settings panel's words for the model's state ("ready",
// "downloadNeeded", "downloading", "unsupported", "failed").
QString modelText(const QString& kind, double progress, const QString& message);

// The settings panel's words for a ready model that the switch turned off.
QString modelSwitchedOffText();

// The note under the size line of a plan the size limits cut down.
QString limitedNote(double effectiveScale, int requestedFactor);

// The comparison's progress box: its text and its bar's value.
QString workingText(double progress);
double workingBarValue(double progress);

// The engine as the after tag names it, as the controls panel names it, the
// symbol beside that, and the controls panel's timing line.
QString engineTag(const QString& engine);
QString engineTitle(const QString& engine);
QString engineSymbol(const QString& engine);
QString timingLine(const QString& engine, const QString& note, double seconds);
// "Refining with the AI model — 3 of 63 tiles" while the model refines the
// preview.
QString refiningText(int done, int total);

// "Same size", "2×", "4×" for 1, 2, 4.
QString factorLabel(int factor);
// "JPEG", "HEIC", "PNG" for "jpeg", "heic", "png".
QString formatLabel(const QString& format);
// "This device cannot write HEIC; JPEG will be used."
QString cannotWriteText(const QString& format);

// Titles with the number of pictures.
QString saveAllTitle(int count);
QString batchButtonTitle(int count);

}  // namespace velmora::ViewText

namespace velmora {

class Texts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE int wholePercent(double fraction) const { return ViewText::wholePercent(fraction); }
    Q_INVOKABLE QString sizeText(double width, double height) const {
        return ViewText::sizeText(qint64(width), qint64(height));
    }
    Q_INVOKABLE QString batchTitle(const QVariant& batch) const;
    Q_INVOKABLE double batchFraction(const QVariant& batch) const;
    Q_INVOKABLE QString modelDownloadSize() const { return ViewText::modelDownloadSize(); }
    Q_INVOKABLE QString modelSwitchedOffText() const { return ViewText::modelSwitchedOffText(); }
    Q_INVOKABLE QString modelText(const QString& kind, double progress, const QString& message) const {
        return ViewText::modelText(kind, progress, message);
    }
    Q_INVOKABLE QString limitedNote(double effectiveScale, int requestedFactor) const {
        return ViewText::limitedNote(effectiveScale, requestedFactor);
    }
    Q_INVOKABLE QString workingText(double progress) const { return ViewText::workingText(progress); }
    Q_INVOKABLE double workingBarValue(double progress) const { return ViewText::workingBarValue(progress); }
    Q_INVOKABLE QString engineTag(const QString& engine) const { return ViewText::engineTag(engine); }
    Q_INVOKABLE QString engineTitle(const QString& engine) const { return ViewText::engineTitle(engine); }
    Q_INVOKABLE QString engineSymbol(const QString& engine) const { return ViewText::engineSymbol(engine); }
    Q_INVOKABLE QString timingLine(const QString& engine, const QString& note, double seconds) const {
        return ViewText::timingLine(engine, note, seconds);
    }
    Q_INVOKABLE QString refiningText(int done, int total) const { return ViewText::refiningText(done, total); }
    Q_INVOKABLE QString factorLabel(int factor) const { return ViewText::factorLabel(factor); }
    Q_INVOKABLE QString formatLabel(const QString& format) const { return ViewText::formatLabel(format); }
    Q_INVOKABLE QString cannotWriteText(const QString& format) const { return ViewText::cannotWriteText(format); }
    Q_INVOKABLE QString saveAllTitle(int count) const { return ViewText::saveAllTitle(count); }
    Q_INVOKABLE QString batchButtonTitle(int count) const { return ViewText::batchButtonTitle(count); }
};

}  // namespace velmora
