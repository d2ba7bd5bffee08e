// One picture of the photo list: a plain value, copied freely. Only `status`
// and `unreadable` ever change after the item is made; the thumbnail's pixels
// are shared.
#pragma once

#include <QString>
#include <QUrl>
#include <QUuid>

#include <string>
#include <variant>

#include "app/BitmapRef.h"
#include "core/PixelSize.h"

namespace velmora {

struct PhotoItem {
    // Where the item stands in a batch run.
    struct Status {
        struct Ready { friend bool operator==(Ready, Ready) = default; };
        struct Queued { friend bool operator==(Queued, Queued) = default; };
        struct Working {
            double fraction = 0;  // 0 to 1
            friend bool operator==(const Working&, const Working&) = default;
        };
        struct Saved {
            QString message;  // the written file's name, or the picture-library note
            friend bool operator==(const Saved&, const Saved&) = default;
        };
        struct Failed {
            QString message;  // the error's message
            friend bool operator==(const Failed&, const Failed&) = default;
        };

        std::variant<Ready, Queued, Working, Saved, Failed> value;

        static Status ready() { return {Ready{}}; }
        static Status queued() { return {Queued{}}; }
        static Status working(double fraction) { return {Working{fraction}}; }
        static Status saved(QString message) { return {Saved{std::move(message)}}; }
        static Status failed(QString message) { return {Failed{std::move(message)}}; }

        bool isReady() const { return std::holds_alternative<Ready>(value); }
        bool isQueued() const { return std::holds_alternative<Queued>(value); }
        bool isWorking() const { return std::holds_alternative<Working>(value); }

        // "ready", "queued", "working", "saved", "failed".
        QString kindName() const;
        // The working fraction, else 0.
        double fraction() const;
        // The saved or failed message, else empty.
        QString message() const;

        friend bool operator==(const Status&, const Status&) = default;
    };

    QUuid id;
    std::string path;  // the file read whenever the picture is previewed or saved
    QString name;      // the file name without its extension, or "Photo"
    PixelSize size;    // as displayed (after the file's orientation)
    bool hasAlpha = false;  // the picture has see-through parts
    BitmapRef thumb;   // longer side at most 160 pixels; invalid when none
    Status status;
    // Its header was read, but the picture itself could not be opened (found
    // when it was previewed): nothing is promised or saved for it. Selecting
    // it again tries once more. `tooLarge`: it could not be opened because it
    // has more pixels than the engine works on, not because it is damaged.
    bool unreadable = false;
    bool tooLarge = false;

    QUrl url() const;

    // The display name for a file path: its last component without the
    // extension, or "Photo" when that is empty.
    static QString displayName(const std::string& path);

    // Rows compare by identity, status and whether a thumbnail exists: what
    // decides whether a row must be drawn again.
    friend bool operator==(const PhotoItem& a, const PhotoItem& b) {
        return a.id == b.id && a.status == b.status && a.thumb.valid() == b.thumb.valid() &&
               a.unreadable == b.unreadable && a.tooLarge == b.tooLarge;
    }
};

}  // namespace velmora
