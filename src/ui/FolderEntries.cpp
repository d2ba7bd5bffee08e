/*
 * Reads one folder into a flat, sorted list and serves it to QML. Each setter returns early when
 * its value is unchanged; otherwise it stores the value, has reload() rebuild entries_ inside a
 * model reset, and emits its own signal last, so that listeners already see the new rows. The
 * lookups only read entries_.
 */
#include "ui/FolderEntries.h"

#include <QCollator>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "app/LocalFile.h"

namespace velmora {

FolderEntries::FolderEntries(QObject* parent) : QAbstractListModel(parent) {}

void FolderEntries::setFolder(const QUrl& folder) {
    // Setting the same folder again does not read the disk again.
    if (folder == folder_) return;
    folder_ = folder;
    reload();
    Q_EMIT folderChanged();
}

void FolderEntries::setShowFiles(bool show) {
    if (show == showFiles_) return;
    showFiles_ = show;
    reload();
    Q_EMIT changed();
}

void FolderEntries::setShowHidden(bool show) {
    if (show == showHidden_) return;
    showHidden_ = show;
    reload();
    Q_EMIT changed();
}

void FolderEntries::setPatterns(const QStringList& patterns) {
    if (patterns == patterns_) return;
    patterns_ = patterns;
    // Compiled before reload(), which tests file names against them through matches().
    expressions_.clear();
    for (const QString& pattern : patterns_)
        expressions_.emplace_back(QRegularExpression::wildcardToRegularExpression(pattern),
                                  QRegularExpression::CaseInsensitiveOption);
    reload();
    Q_EMIT changed();
}

bool FolderEntries::matches(const QString& name) const {
    if (expressions_.empty()) return true;
    for (const QRegularExpression& expression : expressions_)
        if (expression.match(name).hasMatch()) return true;
    return false;
}

void FolderEntries::reload() {
    beginResetModel();
    entries_.clear();
    readable_ = false;
    const std::string folder = LocalFile::pathOf(folder_);
    // O_DIRECTORY makes the open fail for anything but a folder; readable_ then stays false and
    // the list empty.
    const int fd = folder.empty() ? -1 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
        // On success the stream owns the descriptor and closedir() closes it; only after a failure
        // must it be closed here.
        if (!dir) ::close(fd);
        readable_ = bool(dir);
        while (dir) {
            const dirent* entry = ::readdir(dir.get());
            if (!entry) break;
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (name[0] == '.' && !showHidden_) continue;
            struct stat info {};
            // Flag 0 follows links, so a link to a folder counts as a folder and a dangling link
            // is skipped.
            if (::fstatat(::dirfd(dir.get()), name.c_str(), &info, 0) != 0) continue;
            const bool isDir = S_ISDIR(info.st_mode);
            // Sockets, pipes and devices are left out even when files are shown.
            if (!isDir && !(showFiles_ && S_ISREG(info.st_mode))) continue;
            const QString shown = QFile::decodeName(QByteArray::fromStdString(name));
            if (!isDir && !matches(shown)) continue;
            // The root already ends in a slash: "tmp" in "/" becomes "/tmp", not "//tmp".
            entries_.push_back({shown, folder == "/" ? "/" + name : folder + "/" + name, isDir});
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Digits compare as numbers, so "IMG2" comes before "IMG10".
    collator.setNumericMode(true);
    std::sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) {
        if (a.isDir != b.isDir) return a.isDir;
        const int order = collator.compare(a.name, b.name);
        // Names that compare equal, such as "a.jpg" and "A.jpg", are ordered by path, so their
        // order is the same after each reload.
        return order != 0 ? order < 0 : a.path < b.path;
    });
    endResetModel();
    // Emitted even when the number of rows is the same, as readable announces its changes through
    // this signal too.
    Q_EMIT countChanged();
}

QVariantMap FolderEntries::get(int row) const {
    if (row < 0 || row >= count()) return {};
    const Entry& entry = entries_[size_t(row)];
    return {{QStringLiteral("fileName"), entry.name},
            {QStringLiteral("fileUrl"), LocalFile::urlOf(entry.path)},
            {QStringLiteral("fileIsDir"), entry.isDir}};
}

int FolderEntries::rowStartingWith(const QString& prefix, int from) const {
    if (prefix.isEmpty() || entries_.empty()) return -1;
    const int n = count();
    for (int i = 0; i < n; ++i) {
        // With 5 rows and from = 3 the order is 3, 4, 0, 1, 2; a negative from starts at row 0.
        const int row = ((std::max(from, 0) + i) % n + n) % n;
        if (entries_[size_t(row)].name.startsWith(prefix, Qt::CaseInsensitive)) return row;
    }
    return -1;
}

// Rows have no children, so a valid parent has none to count.
int FolderEntries::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant FolderEntries::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const Entry& entry = entries_[size_t(index.row())];
    switch (role) {
    case NameRole: return entry.name;
    case UrlRole: return LocalFile::urlOf(entry.path);
    case IsDirRole: return entry.isDir;
    default: return {};
    }
}

QHash<int, QByteArray> FolderEntries::roleNames() const {
    return {{NameRole, "fileName"}, {UrlRole, "fileUrl"}, {IsDirRole, "fileIsDir"}};
}

}  // namespace velmora
