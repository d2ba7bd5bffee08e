/*
 * Keeps byte strings and Booleans in QSettings and checks the stored type on reading, so a missing
 * key and a value of another type both give nullopt. Writers therefore have to store the very type
 * that the matching reader accepts.
 */
#include "app/QSettingsDefaults.h"

#include <QByteArray>
#include <QVariant>

namespace velmora {

namespace {

QString keyText(const std::string& key) { return QString::fromStdString(key); }

}  // namespace

QSettingsDefaults::QSettingsDefaults() : settings_(QStringLiteral("Velmora"), QStringLiteral("Velmora")) {}

QSettingsDefaults::QSettingsDefaults(const QString& iniFile) : settings_(iniFile, QSettings::IniFormat) {}

std::optional<std::string> QSettingsDefaults::data(const std::string& key) const {
    const QVariant value = settings_.value(keyText(key));
    // Only bytes count as data; INI files keep the type with "@ByteArray(…)".
    if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
    return value.toByteArray().toStdString();
}

void QSettingsDefaults::setData(const std::string& key, const std::string& bytes) {
    // Stored as a QByteArray because data() accepts no other type; a QString here would read back
    // as missing.
    settings_.setValue(keyText(key), QByteArray::fromStdString(bytes));
}

std::optional<bool> QSettingsDefaults::boolean(const std::string& key) const {
    const QVariant value = settings_.value(keyText(key));
    // A store that keeps types returns a real Boolean; the words below cover the others.
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    // Text formats lose the type: a Boolean comes back as the word itself.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        // The match is exact: "True" or "1" falls through to nullopt.
        if (text == QLatin1String("true")) return true;
        if (text == QLatin1String("false")) return false;
    }
    return std::nullopt;
}

void QSettingsDefaults::setBoolean(const std::string& key, bool value) { settings_.setValue(keyText(key), value); }

void QSettingsDefaults::remove(const std::string& key) { settings_.remove(keyText(key)); }

void QSettingsDefaults::sync() { settings_.sync(); }

}  // namespace velmora
