// EnhanceSettings as the views see it: a Qt value type with one property per
// field. A view writes `model.settings.denoise = v`; QML writes the whole
// value back through AppModel's setter, which runs the settings handling.
#pragma once

#include <QMetaType>
#include <QString>

#include "core/EnhanceSettings.h"

namespace velmora {

struct SettingsValue {
    Q_GADGET
    Q_PROPERTY(int factor READ factor WRITE setFactor)
    Q_PROPERTY(double denoise READ denoise WRITE setDenoise)
    Q_PROPERTY(double sharpen READ sharpen WRITE setSharpen)
    Q_PROPERTY(bool autoEnhance READ autoEnhance WRITE setAutoEnhance)
    Q_PROPERTY(double autoStrength READ autoStrength WRITE setAutoStrength)
    Q_PROPERTY(double aiDetail READ aiDetail WRITE setAiDetail)
    Q_PROPERTY(QString format READ format WRITE setFormat)
    Q_PROPERTY(double quality READ quality WRITE setQuality)

public:
    EnhanceSettings value;

    int factor() const { return int(intValue(value.factor)); }
    void setFactor(int factor);  // 1, 2 or 4; anything else is ignored
    double denoise() const { return value.denoise; }
    void setDenoise(double v) { value.denoise = v; }
    double sharpen() const { return value.sharpen; }
    void setSharpen(double v) { value.sharpen = v; }
    bool autoEnhance() const { return value.autoEnhance; }
    void setAutoEnhance(bool v) { value.autoEnhance = v; }
    double autoStrength() const { return value.autoStrength; }
    void setAutoStrength(double v) { value.autoStrength = v; }
    double aiDetail() const { return value.aiDetail; }
    void setAiDetail(double v) { value.aiDetail = v; }
    QString format() const;          // "jpeg", "heic", "png"
    void setFormat(const QString&);  // one of those; anything else is ignored
    double quality() const { return value.quality; }
    void setQuality(double v) { value.quality = v; }

    friend bool operator==(const SettingsValue&, const SettingsValue&) = default;
};

}  // namespace velmora

Q_DECLARE_METATYPE(velmora::SettingsValue)
