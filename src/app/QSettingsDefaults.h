// The user-defaults store of the application: velmora::UserDefaults over
// QSettings (organisation and application "Velmora"). The application keeps
// exactly two keys here: "settings" (bytes) and "preferAI" (a Boolean).
//
// Threads: like QSettings, one object is used from one thread at a time; the
// application model uses it on the main thread only. Errors: none are
// reported; a value of the wrong type reads as missing.
#pragma once

#include <QSettings>
#include <QString>

#include "core/UserDefaults.h"

namespace velmora {

class QSettingsDefaults final : public UserDefaults {
public:
    // The standard store of this user (QSettings' native place for
    // organisation "Velmora", application "Velmora").
    QSettingsDefaults();
    // A store in an INI file of its own (tests, tools).
    explicit QSettingsDefaults(const QString& iniFile);

    std::optional<std::string> data(const std::string& key) const override;
    void setData(const std::string& key, const std::string& bytes) override;
    std::optional<bool> boolean(const std::string& key) const override;
    void setBoolean(const std::string& key, bool value) override;
    void remove(const std::string& key) override;

    // Writes pending changes to permanent storage.
    void sync();

private:
    mutable QSettings settings_;
};

}  // namespace velmora
