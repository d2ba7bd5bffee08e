/*
 * Builds the destination's name for the user: the library's own name, or the folder's last
 * component in quotes.
 */
#include "app/SaveDestination.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "output/photos/PictureLibrary.h"

namespace velmora {

QString SaveDestination::word() const {
    if (isPhotos()) return QString::fromStdString(PictureLibrary::shownName());
    // Cleaning drops a trailing slash; without it "/home/Holiday/" would have an empty file name.
    const QString clean = QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(folderPath)));
    QString last = QFileInfo(clean).fileName();
    if (last.isEmpty()) last = clean;  // the root folder names itself
    return QStringLiteral("\u201C") + last + QStringLiteral("\u201D");
}

}  // namespace velmora
