/*
 * Turns numbers, state names and batch records into the sentences and labels the interface shows.
 * The functions keep nothing between calls, so they can be called in any order. Engines, model
 * states and formats arrive as strings, and an unknown one falls through to a default text or an
 * empty string. At the end, the Texts methods unpack a QVariant into a BatchState and hand it to
 * the plain functions.
 */
#include "ui/ViewText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/ExportFormat.h"
#include "core/UpscaleFactor.h"
#include "superres/store/ModelPackage.h"

namespace velmora::ViewText {

namespace {
// The C library's formatting (QString::asprintf rounds halves differently).
template <typename... Args>
QString printed(const char* format, Args... args) {
    // snprintf cuts longer results to 255 bytes and still terminates them, so the buffer cannot
    // overflow; a new format should stay well below that.
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return QString::fromUtf8(text);
}
}  // namespace

int wholePercent(double fraction) {
    // Rounding NaN or infinity to an integer has no defined result, so both count as 0. Finite
    // values are not limited: 1.2 gives 120.
    if (!std::isfinite(fraction)) return 0;
    return int(std::lround(fraction * 100));
}

QString sizeText(qint64 width, qint64 height) {
    return QString::number(width) + QStringLiteral(" \u00D7 ") + QString::number(height);
}

QString batchTitle(const BatchState& b) {
    if (b.running) {
        // The picture in work is the one after those finished. The min holds for the moment when
        // all are finished but the run is still marked as running: 2 done and 1 failed of 3 would
        // otherwise read 4 of 3.
        const int n = std::min(b.done + b.failed + 1, b.total);
        return QStringLiteral("Saving %1 of %2 to %3").arg(n).arg(b.total).arg(b.destination);
    }
    // Tested before failed, so a stopped run with failures reads as stopped.
    if (b.cancelled) return QStringLiteral("Stopped: %1 of %2 saved").arg(b.done).arg(b.total);
    if (b.failed > 0) return QStringLiteral("%1 saved, %2 could not be saved").arg(b.done).arg(b.failed);
    return QStringLiteral("All %1 saved to %2").arg(b.done).arg(b.destination);
}

double batchFraction(const BatchState& b) { return b.fraction(); }

QString modelDownloadSize() {
    return QString::number(std::llround(double(ModelPackage::packageBytes) / 1e6)) + QStringLiteral(" MB");
}

QString modelText(const QString& kind, double progress, const QString& message) {
    if (kind == QLatin1String("ready"))
        return QStringLiteral("Ready. 2\u00D7 and 4\u00D7 pictures are made with the on-device AI model.");
    if (kind == QLatin1String("downloadNeeded"))
        return QStringLiteral("The AI model is not on this device yet. It is a one-time download of ") +
               modelDownloadSize() + QLatin1Char('.');
    if (kind == QLatin1String("downloading")) {
        // std::clamp passes NaN through, so non-finite progress is replaced first. Truncating
        // keeps 100% for a complete download: 0.999 shows 99%.
        const double p = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0;
        return QStringLiteral("Downloading the AI model\u2026 ") + QString::number(int(std::trunc(p * 100))) +
               QLatin1Char('%');
    }
    if (kind == QLatin1String("failed")) return QStringLiteral("The download did not finish: ") + message;
    // Reached by "unsupported" and by any kind not matched above.
    return QStringLiteral("Not available on this device. Pictures are enlarged with Lanczos resampling plus a "
                          "detail-preserving sharpen.");
}

QString modelSwitchedOffText() {
    return QStringLiteral("The AI model is on this device but switched off: pictures are enlarged with Lanczos "
                          "resampling plus a detail-preserving sharpen.");
}

QString limitedNote(double effectiveScale, int requestedFactor) {
    // The small tolerance takes a scale that is 1 apart from floating-point error as no
    // enlargement, instead of announcing 1.0×.
    if (effectiveScale <= 1.0001)
        return QStringLiteral("Already as large as this device can safely make it, so it is cleaned up at its own size.");
    // The 120 is only printed here; this function enforces no limit.
    return printed("Made %.1f\u00D7 instead of %d\u00D7 to stay within this device's memory (%d megapixels at most).",
                   effectiveScale, requestedFactor, 120);
}

QString workingText(double progress) {
    // Written as a negation so that NaN, for which every comparison is false, also gives the text
    // without a number. Below 1% no number is shown, so "0%" does not appear.
    if (!(progress >= 0.01)) return QStringLiteral("Working\u2026");
    const double p = std::min(progress, 1.0);
    return QStringLiteral("Working\u2026 ") + QString::number(int(std::trunc(p * 100))) + QLatin1Char('%');
}

QString refiningText(int done, int total) {
    return QStringLiteral("Refining with the AI model — ") + QString::number(done) + QStringLiteral(" of ") +
           QString::number(total) + (total == 1 ? QStringLiteral(" tile") : QStringLiteral(" tiles"));
}

double workingBarValue(double progress) {
    // The same 0.02 as the lower bound below, so the bar shows a short piece even before any
    // progress is known.
    if (!std::isfinite(progress)) return 0.02;
    return std::clamp(progress, 0.02, 1.0);
}

QString engineTag(const QString& engine) {
    if (engine == QLatin1String("superResolution")) return QStringLiteral("AI upscaling");
    if (engine == QLatin1String("coreImage")) return QStringLiteral("Lanczos");
    return QStringLiteral("Clean-up only");
}

QString engineTitle(const QString& engine) {
    if (engine == QLatin1String("superResolution")) return QStringLiteral("On-device AI upscaling");
    if (engine == QLatin1String("coreImage")) return QStringLiteral("Lanczos + detail sharpening");
    return QStringLiteral("No upscale (clean-up only)");
}

QString engineSymbol(const QString& engine) {
    // Lanczos and clean-up only share one symbol; only the AI engine has its own.
    return engine == QLatin1String("superResolution") ? QStringLiteral("sparkles") : QStringLiteral("camera.filters");
}

QString timingLine(const QString& engine, const QString& note, double seconds) {
    const QString done = printed("Done in %.1f s.", seconds);
    // The note is left out for the AI engine; the others show it before the time.
    if (engine == QLatin1String("superResolution")) return done;
    return note + QLatin1Char(' ') + done;
}

QString factorLabel(int factor) {
    // A factor without an enum value gives an empty label.
    if (auto f = upscaleFactorFromInt(factor)) return QString::fromStdString(label(*f));
    return {};
}

QString formatLabel(const QString& format) {
    if (auto f = exportFormatFromRaw(format.toStdString())) {
        const auto text = label(*f);
        // The length is passed explicitly, so the label's text need not end in a null character.
        return QString::fromLatin1(text.data(), qsizetype(text.size()));
    }
    return {};
}

QString cannotWriteText(const QString& format) {
    return QStringLiteral("This device cannot write ") + formatLabel(format) + QStringLiteral("; JPEG will be used.");
}

QString saveAllTitle(int count) { return QStringLiteral("Save all %1 enhanced copies to").arg(count); }

QString batchButtonTitle(int count) { return QStringLiteral("Enhance and save all %1").arg(count); }

}  // namespace velmora::ViewText

namespace velmora {

namespace {
BatchState batchOf(const QVariant& value) {
    // Only a QVariant holding exactly a BatchState is unpacked. Anything else, such as an
    // undefined value from QML, becomes a default record rather than an error.
    return value.metaType() == QMetaType::fromType<BatchState>() ? value.value<BatchState>() : BatchState{};
}
}  // namespace

QString Texts::batchTitle(const QVariant& batch) const { return ViewText::batchTitle(batchOf(batch)); }
double Texts::batchFraction(const QVariant& batch) const { return ViewText::batchFraction(batchOf(batch)); }

}  // namespace velmora
