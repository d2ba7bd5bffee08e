/*
 * Supplies the facts for an about view: the version from Support, two texts read from the Qt
 * resources built into the program, and a list of libraries with their licences. Nothing is
 * cached, so each call reads or builds its answer anew.
 */
#include "ui/AboutFacts.h"

#include <QFile>
#include <QVariantMap>
#include <QtGlobal>

#include "app/Support.h"

namespace velmora {

QString AboutFacts::resourceText(const QString& path) {
    QFile file(path);
    // A resource that cannot be opened gives an empty string, the same as an empty file, so the
    // caller gets no separate error.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QString AboutFacts::version() const { return Support::applicationVersion(); }

QString AboutFacts::licenceText() const { return resourceText(QStringLiteral(":/velmora/about/LICENSE")); }

QString AboutFacts::modelWeightsText() const {
    return resourceText(QStringLiteral(":/velmora/about/doc/about-model.md"));
}

QVariantList AboutFacts::libraries() const {
    const auto entry = [](const QString& name, const char* licence) {
        // Whoever reads the list finds the values by these two keys, so renaming one here means
        // changing its readers too.
        return QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("licence"), QString::fromUtf8(licence)}};
    };
    // The order here is the order of the returned list. qVersion() reports the Qt library loaded
    // at run time, which may be newer than the one the program was compiled against.
    return {
        entry(QStringLiteral("Qt ") + QString::fromLatin1(qVersion()), "LGPL-3.0-only"),
        entry(QStringLiteral("libvips"), "LGPL-2.1-or-later"),
        entry(QStringLiteral("GLib"), "LGPL-2.1-or-later"),
        entry(QStringLiteral("oneDNN"), "Apache-2.0"),
        entry(QStringLiteral("Exiv2"), "GPL-2.0-or-later"),
        entry(QStringLiteral("LibRaw"), "LGPL-2.1-only or CDDL-1.0"),
        entry(QStringLiteral("libheif"), "LGPL-3.0-or-later"),
        entry(QStringLiteral("x265"), "GPL-2.0-or-later"),
        entry(QStringLiteral("libde265"), "LGPL-3.0-or-later"),
        entry(QStringLiteral("libjpeg-turbo"), "IJG and BSD-3-Clause"),
        entry(QStringLiteral("libpng"), "libpng-2.0"),
        entry(QStringLiteral("libwebp"), "BSD-3-Clause"),
        entry(QStringLiteral("libtiff"), "libtiff"),
        entry(QStringLiteral("cairo"), "LGPL-2.1-only or MPL-1.1"),
        entry(QStringLiteral("libcurl"), "curl"),
        entry(QStringLiteral("libarchive"), "BSD-2-Clause"),
        entry(QStringLiteral("OpenSSL"), "Apache-2.0"),
        entry(QStringLiteral("JSON for Modern C++"), "MIT"),
    };
}

}  // namespace velmora
