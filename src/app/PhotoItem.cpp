/*
 * Gives a photo item's batch status as plain values (a word, a fraction, a text) and derives its
 * URL and shown name from its path.
 */
#include "app/PhotoItem.h"

#include "app/LocalFile.h"

#include <QFile>

#include <filesystem>

namespace velmora {

QString PhotoItem::Status::kindName() const {
    // The numbers follow the order Ready, Queued, Working, Saved, Failed in the variant; a new
    // alternative placed before Failed shifts them.
    switch (value.index()) {
    case 0: return QStringLiteral("ready");
    case 1: return QStringLiteral("queued");
    case 2: return QStringLiteral("working");
    case 3: return QStringLiteral("saved");
    default: return QStringLiteral("failed");
    }
}

double PhotoItem::Status::fraction() const {
    if (auto w = std::get_if<Working>(&value)) return w->fraction;
    return 0;
}

QString PhotoItem::Status::message() const {
    if (auto s = std::get_if<Saved>(&value)) return s->message;
    if (auto f = std::get_if<Failed>(&value)) return f->message;
    return {};
}

QUrl PhotoItem::url() const { return LocalFile::urlOf(path); }

QString PhotoItem::displayName(const std::string& path) {
    // A leading dot alone does not start an extension (".jpg" stays ".jpg").
    const std::string stem = std::filesystem::path(path).filename().stem().string();
    // Empty for an empty path or one ending in a slash; "/a/trip.old.jpg" gives "trip.old", as
    // only the last extension goes.
    if (stem.empty()) return QStringLiteral("Photo");
    return QFile::decodeName(QByteArray::fromStdString(stem));
}

}  // namespace velmora
