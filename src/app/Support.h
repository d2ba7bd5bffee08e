// The feature-request link shown in the Help menu and the settings panel.
#pragma once

#include <QString>
#include <QUrl>

namespace velmora::Support {

// The support address and the application's version, both set by the build.
QString supportAddress();
QString applicationVersion();

// "mailto:<address>?subject=…&body=…" asking for a feature, naming the
// version and the platform; made afresh on every call.
QUrl featureRequestURL();

}  // namespace velmora::Support
