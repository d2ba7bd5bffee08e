// The photo list as a Qt item model, so that a list view redraws only the
// rows that change (a batch updates one row's status many times a second).
// It holds the list; AppModel is its only writer. Main thread only.
#pragma once

#include <QAbstractListModel>
#include <QUuid>

#include <optional>
#include <vector>

#include "app/PhotoItem.h"

namespace velmora {

class PhotoListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,  // "itemId": the id as text, without braces
        UrlRole,                    // "url"
        NameRole,                   // "name"
        WidthRole,                  // "pixelWidth"
        HeightRole,                 // "pixelHeight"
        SizeTextRole,               // "sizeText": "4000 × 3000"
        ThumbRole,                  // "thumb": a BitmapRef
        StatusRole,                 // "status": "ready", "queued", "working", "saved", "failed"
        FractionRole,               // "fraction": the working fraction
        MessageRole,                // "message": the saved or failed text
        UnreadableRole,             // "unreadable": the picture could not be opened
        TooLargeRole,               // "tooLarge": ... because it is too large
    };

    explicit PhotoListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(items_.size()); }
    const std::vector<PhotoItem>& items() const { return items_; }
    std::optional<int> indexOf(const QUuid& id) const;
    // The row of an id given as text (with or without braces), or -1.
    Q_INVOKABLE int indexOfId(const QString& id) const;
    // The id at a row as text, or an empty text.
    Q_INVOKABLE QString idAt(int row) const;
    // Every item's file, in list order.
    Q_INVOKABLE QList<QUrl> urls() const;

    // Changes, each announced once.
    void append(std::vector<PhotoItem> items);
    void removeAt(int row);
    void setStatus(int row, PhotoItem::Status status);
    // Whether the picture could not be opened, and whether for its size.
    void setUnreadable(int row, bool unreadable, bool tooLarge = false);
    // Gives every item the status `map` returns for it; announces the rows
    // that changed.
    template <typename Map>
    void mapStatuses(Map map) {
        int first = -1, last = -1;
        for (int row = 0; row < count(); ++row) {
            auto next = map(items_[size_t(row)]);
            if (next == items_[size_t(row)].status) continue;
            items_[size_t(row)].status = std::move(next);
            if (first < 0) first = row;
            last = row;
        }
        if (first >= 0) announceStatus(first, last);
    }

Q_SIGNALS:
    void countChanged();

private:
    void announceStatus(int first, int last);

    std::vector<PhotoItem> items_;
};

}  // namespace velmora
