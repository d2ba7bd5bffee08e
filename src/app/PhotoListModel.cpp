/*
 * Serves the photo items to Qt views by row and role, and tells the views about each change. Every
 * writer checks its input first, so a row out of range, an empty batch or an unchanged value
 * returns without a signal. Changes to the number of rows are wrapped in Qt's begin and end calls
 * and followed by countChanged; changes inside a row go out as dataChanged with just the roles
 * affected.
 */
#include "app/PhotoListModel.h"

namespace velmora {

PhotoListModel::PhotoListModel(QObject* parent) : QAbstractListModel(parent) {}

// The list is flat: a valid parent is a row, and rows have no children.
int PhotoListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant PhotoListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const PhotoItem& item = items_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return item.name;
    case IdRole: return item.id.toString(QUuid::WithoutBraces);
    case UrlRole: return item.url();
    case WidthRole: return qlonglong(item.size.width);
    case HeightRole: return qlonglong(item.size.height);
    case SizeTextRole: return QString::fromStdString(item.size.text());
    case ThumbRole: return QVariant::fromValue(item.thumb);
    case StatusRole: return item.status.kindName();
    case FractionRole: return item.status.fraction();
    case MessageRole: return item.status.message();
    case UnreadableRole: return item.unreadable;
    case TooLargeRole: return item.tooLarge;
    default: return {};
    }
}

QHash<int, QByteArray> PhotoListModel::roleNames() const {
    return {
        {IdRole, "itemId"},         {UrlRole, "url"},        {NameRole, "name"},
        {WidthRole, "pixelWidth"},  {HeightRole, "pixelHeight"}, {SizeTextRole, "sizeText"},
        {ThumbRole, "thumb"},       {StatusRole, "status"},  {FractionRole, "fraction"},
        {MessageRole, "message"},   {UnreadableRole, "unreadable"}, {TooLargeRole, "tooLarge"},
    };
}

// A linear search that gives the first match, so its cost grows with the list.
std::optional<int> PhotoListModel::indexOf(const QUuid& id) const {
    for (size_t row = 0; row < items_.size(); ++row)
        if (items_[row].id == id) return int(row);
    return std::nullopt;
}

int PhotoListModel::indexOfId(const QString& id) const {
    const QUuid uuid = QUuid::fromString(id);
    // Text that is no UUID parses to the null id; stopping here keeps it from matching an item
    // whose own id is null.
    if (uuid.isNull()) return -1;
    return indexOf(uuid).value_or(-1);
}

QString PhotoListModel::idAt(int row) const {
    if (row < 0 || row >= count()) return {};
    return items_[size_t(row)].id.toString(QUuid::WithoutBraces);
}

void PhotoListModel::append(std::vector<PhotoItem> items) {
    if (items.empty()) return;
    // Qt wants the first and last new row, inclusive, before the vector changes: 2 items added to
    // 3 give rows 3 to 4. An empty batch would give a last row before the first, hence the return
    // above.
    beginInsertRows(QModelIndex(), count(), count() + int(items.size()) - 1);
    items_.insert(items_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    endInsertRows();
    Q_EMIT countChanged();
}

void PhotoListModel::removeAt(int row) {
    if (row < 0 || row >= count()) return;
    beginRemoveRows(QModelIndex(), row, row);
    items_.erase(items_.begin() + row);
    endRemoveRows();
    Q_EMIT countChanged();
}

void PhotoListModel::setStatus(int row, PhotoItem::Status status) {
    if (row < 0 || row >= count() || items_[size_t(row)].status == status) return;
    items_[size_t(row)].status = std::move(status);
    announceStatus(row, row);
}

QList<QUrl> PhotoListModel::urls() const {
    QList<QUrl> result;
    for (const PhotoItem& item : items_) result << item.url();
    return result;
}

void PhotoListModel::setUnreadable(int row, bool unreadable, bool tooLarge) {
    if (row < 0 || row >= count()) return;
    PhotoItem& item = items_[size_t(row)];
    // Too large is a reason for being unreadable, so it is dropped when the picture is readable:
    // (false, true) is stored as (false, false). This must come before the comparison below, or
    // such a call would look like a change.
    tooLarge = unreadable && tooLarge;
    if (item.unreadable == unreadable && item.tooLarge == tooLarge) return;
    item.unreadable = unreadable;
    item.tooLarge = tooLarge;
    Q_EMIT dataChanged(index(row), index(row), {UnreadableRole, TooLargeRole});
}

void PhotoListModel::announceStatus(int first, int last) {
    // Both ends are inclusive, and unchanged rows between them are announced too: when mapStatuses
    // changes rows 2 and 5, the views refresh 2 to 5.
    Q_EMIT dataChanged(index(first), index(last), {StatusRole, FractionRole, MessageRole});
}

}  // namespace velmora
