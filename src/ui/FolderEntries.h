// The entries of one folder for the built-in file choosers: its sub-folders
// first, then (when asked) its files matching the patterns, each sorted by
// name without regard to case. A QML list model (`FolderEntries`) with the
// roles fileName (shown, with replacement signs for bytes that are no
// UTF-8), fileUrl (keeping the name's exact bytes) and fileIsDir.
//
// Names are read as bytes with readdir(): a name that is no UTF-8 is listed
// and opens like any other. Links are followed to what they name; entries
// that cannot be examined are left out. Hidden entries (a leading dot) only
// when showHidden is set. Threads: main thread; a folder is read at once
// (the choosers show one folder of a local disk).
#pragma once

#include <QAbstractListModel>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqml.h>

#include <string>
#include <vector>

namespace velmora {

class FolderEntries : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(bool showFiles READ showFiles WRITE setShowFiles NOTIFY changed)
    Q_PROPERTY(bool showHidden READ showHidden WRITE setShowHidden NOTIFY changed)
    // Shell patterns ("*.jpg") matched without regard to case; none: every file.
    Q_PROPERTY(QStringList patterns READ patterns WRITE setPatterns NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // False while the folder cannot be read (gone, or no permission).
    Q_PROPERTY(bool readable READ readable NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, UrlRole, IsDirRole };

    explicit FolderEntries(QObject* parent = nullptr);

    QUrl folder() const { return folder_; }
    void setFolder(const QUrl& folder);
    bool showFiles() const { return showFiles_; }
    void setShowFiles(bool show);
    bool showHidden() const { return showHidden_; }
    void setShowHidden(bool show);
    QStringList patterns() const { return patterns_; }
    void setPatterns(const QStringList& patterns);
    int count() const { return int(entries_.size()); }
    bool readable() const { return readable_; }

    // The entry at `row` as {fileName, fileUrl, fileIsDir}; empty outside.
    Q_INVOKABLE QVariantMap get(int row) const;
    // The first row from `from` on (wrapping) whose name starts with
    // `prefix` without regard to case, or -1: typing a name's first letters.
    Q_INVOKABLE int rowStartingWith(const QString& prefix, int from) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void folderChanged();
    void changed();
    void countChanged();

private:
    struct Entry {
        QString name;
        std::string path;
        bool isDir = false;
    };
    void reload();
    bool matches(const QString& name) const;

    QUrl folder_;
    bool showFiles_ = true;
    bool showHidden_ = false;
    QStringList patterns_;
    std::vector<QRegularExpression> expressions_;  // the patterns, compiled once
    bool readable_ = false;
    std::vector<Entry> entries_;
};

}  // namespace velmora
