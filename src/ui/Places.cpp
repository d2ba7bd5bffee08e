#include "ui/Places.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>

#include <filesystem>

#include "output/photos/PictureLibrary.h"
#include "ui/FileManager.h"
#include "ui/FileDialogChoice.h"
#include "ui/UiState.h"

namespace velmora {

namespace {
const QString lastFolderKey = QStringLiteral("dialogs/lastFolder");

QString pathOf(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }

bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }
}  // namespace

QString Places::picturesFolderShown() const {
    const auto folder = PictureLibrary::velmoraFolder();
    return folder.empty() ? QString() : QString::fromStdString(PictureLibrary::shownPath(folder));
}

QUrl Places::picturesFolder() const {
    const QString path = pathOf(PictureLibrary::picturesFolder());
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QString Places::lastFolder() { return UiState::open()->value(lastFolderKey).toString(); }

QUrl Places::startFolder() const {
    const QString last = lastFolder();
    if (isFolder(last)) return QUrl::fromLocalFile(last);
    const QString pictures = pathOf(PictureLibrary::picturesFolder());
    if (isFolder(pictures)) return QUrl::fromLocalFile(pictures);
    return QUrl::fromLocalFile(QDir::homePath());
}

void Places::rememberFolder(const QUrl& folder) {
    if (!folder.isLocalFile() || !isFolder(folder.toLocalFile())) return;
    UiState::open()->setValue(lastFolderKey, QDir::cleanPath(folder.toLocalFile()));
}

void Places::showInFolder(const QStringList& files) const { FileManager::showItems(files); }

QVariantMap Places::makeFolder(const QUrl& parent, const QString& name) const {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String("..") ||
        trimmed.contains(QLatin1Char('/')))
        return {{QStringLiteral("error"), QStringLiteral("A folder name cannot be empty, \u201C.\u201D, \u201C..\u201D "
                                                         "or hold \u201C/\u201D.")}};
    const QDir dir(parent.toLocalFile());
    if (!parent.isLocalFile() || !dir.exists())
        return {{QStringLiteral("error"), QStringLiteral("That folder is not there any more.")}};
    if (QFileInfo::exists(dir.filePath(trimmed)))
        return {{QStringLiteral("error"), QStringLiteral("\u201C") + trimmed + QStringLiteral("\u201D already exists.")}};
    if (!dir.mkdir(trimmed))
        return {{QStringLiteral("error"), QStringLiteral("The folder \u201C") + trimmed +
                                              QStringLiteral("\u201D could not be made here.")}};
    return {{QStringLiteral("url"), QUrl::fromLocalFile(dir.filePath(trimmed))}};
}

QString Places::shownPath(const QUrl& folder) const {
    if (!folder.isLocalFile()) return folder.toString();
    return QString::fromStdString(PictureLibrary::shownPath(QFile::encodeName(folder.toLocalFile()).toStdString()));
}

QUrl Places::parentFolder(const QUrl& folder) const {
    if (!folder.isLocalFile()) return folder;
    QDir dir(folder.toLocalFile());
    if (!dir.cdUp()) return folder;
    return QUrl::fromLocalFile(dir.absolutePath());
}

bool Places::nativeFileDialogs() const {
    return FileDialogChoice::nativeInUse(qEnvironmentVariable("QT_QPA_PLATFORMTHEME"), QGuiApplication::platformName(),
                                         qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

}  // namespace velmora
