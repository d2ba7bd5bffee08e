/*
 * Answers the views' questions about folders: where choosers start, how a path is shown, what lies
 * above it and what typed text names. The remembered folder lives in UiState and is checked again
 * on each use, since it may have gone meanwhile. makeFolder() and typedPath() report failure as a
 * map with an "error" text for the user, and otherwise give a "url".
 */
#include "ui/Places.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "app/LocalFile.h"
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
    // The home folder is the last resort and is not checked for existence.
    return QUrl::fromLocalFile(QDir::homePath());
}

void Places::rememberFolder(const QUrl& folder) {
    // A remote URL or a folder that no longer exists leaves the remembered one as it was.
    if (!folder.isLocalFile() || !isFolder(folder.toLocalFile())) return;
    UiState::open()->setValue(lastFolderKey, QDir::cleanPath(folder.toLocalFile()));
}

void Places::showInFolder(const QStringList& files) const { FileManager::showItems(files); }

QVariantMap Places::makeFolder(const QUrl& parent, const QString& name) const {
    const QString trimmed = name.trimmed();
    // Checked after trimming, so a name of blanks counts as empty. A slash or ".." would place the
    // new folder somewhere other than directly in the parent.
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String("..") ||
        trimmed.contains(QLatin1Char('/')))
        return {{QStringLiteral("error"), QStringLiteral("A folder name cannot be empty, \u201C.\u201D, \u201C..\u201D "
                                                         "or hold \u201C/\u201D.")}};
    const std::string folder = LocalFile::pathOf(parent);
    struct stat info {};
    // Examined before mkdir() so that a vanished parent gets its own message instead of the
    // general one below.
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {{QStringLiteral("error"), QStringLiteral("That folder is not there any more.")}};
    const std::string made = (std::filesystem::path(folder) / QFile::encodeName(trimmed).toStdString()).string();
    // The process's umask narrows the 0777. mkdir() itself reports a name already taken, so there
    // is no gap between a check and the making.
    if (::mkdir(made.c_str(), 0777) != 0) {
        if (errno == EEXIST)
            return {{QStringLiteral("error"), QStringLiteral("\u201C") + trimmed + QStringLiteral("\u201D already exists.")}};
        // Other failures, such as missing permission or a full disk, share this message.
        return {{QStringLiteral("error"), QStringLiteral("The folder \u201C") + trimmed +
                                              QStringLiteral("\u201D could not be made here.")}};
    }
    return {{QStringLiteral("url"), LocalFile::urlOf(made)}};
}

QString Places::shownPath(const QUrl& folder) const {
    if (!folder.isLocalFile()) return folder.toString();
    return QString::fromStdString(PictureLibrary::shownPath(LocalFile::pathOf(folder)));
}

QUrl Places::parentFolder(const QUrl& folder) const {
    const std::string path = LocalFile::pathOf(folder);
    if (path.empty()) return folder;
    // Worked out from the text alone, without following links: "/home/user" gives "/home".
    const std::filesystem::path above = std::filesystem::path(path).lexically_normal().parent_path();
    // The parent of "/" is "/" itself, so the root gives back the URL it was given.
    if (above.empty() || above.string() == path) return folder;
    return LocalFile::urlOf(above.string());
}

QUrl Places::homeFolder() const { return QUrl::fromLocalFile(QDir::homePath()); }

QVariantMap Places::typedPath(const QString& text, const QUrl& base) const {
    QString typed = text.trimmed();
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
        typed = QDir::homePath() + typed.mid(1);
    const QByteArray bytes = QFile::encodeName(typed);
    // The name is turned into bytes before it is resolved against base; blank text yields an empty
    // URL.
    const QUrl url = bytes.isEmpty() ? QUrl() : LocalFile::urlOfArgument(bytes, QByteArray::fromStdString(LocalFile::pathOf(base)));
    const std::string path = LocalFile::pathOf(url);
    struct stat info {};
    // stat() follows links, so a link to a folder is reported as a folder. The message repeats the
    // text as typed, before "~" was expanded.
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return {{QStringLiteral("error"), QStringLiteral("\u201C") + text.trimmed() + QStringLiteral("\u201D was not found.")}};
    return {{QStringLiteral("url"), url}, {QStringLiteral("isDir"), S_ISDIR(info.st_mode)}};
}

bool Places::nativeFileDialogs() const {
    return FileDialogChoice::nativeInUse(qEnvironmentVariable("QT_QPA_PLATFORMTHEME"), QGuiApplication::platformName());
}

}  // namespace velmora
