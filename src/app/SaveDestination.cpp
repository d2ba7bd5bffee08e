#include "app/SaveDestination.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velmora {

QString SaveDestination::word() const {
    if (isPhotos()) return QStringLiteral("Photos");
    const QString clean = QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(folderPath)));
    QString last = QFileInfo(clean).fileName();
    if (last.isEmpty()) last = clean;  // the root folder names itself
    return QStringLiteral("\u201C") + last + QStringLiteral("\u201D");
}

}  // namespace velmora
