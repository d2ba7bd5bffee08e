/*
 * Converts the factor and format between the settings' enums and the plain values views use; input
 * that does not convert leaves the old value in place.
 */
#include "app/SettingsValue.h"

namespace velmora {

void SettingsValue::setFactor(int factor) {
    if (auto f = upscaleFactorFromInt(factor)) value.factor = *f;
}

QString SettingsValue::format() const {
    const auto raw = rawValue(value.format);
    return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
}

void SettingsValue::setFormat(const QString& text) {
    if (auto f = exportFormatFromRaw(text.toStdString())) value.format = *f;
}

}  // namespace velmora
