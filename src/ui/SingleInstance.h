// One Velmora per user session: a second launch hands the files it was given
// to the running one, which adds them to its list and raises its window, and
// then exits.
//
// The first instance listens on a local socket in $XDG_RUNTIME_DIR when that
// is a private folder of the user's own (else in a 0700 folder of the user's
// own in the temporary folder; $VELMORA_INSTANCE_SOCKET names another). Both
// ends check that the other runs as the same user (SO_PEERCRED): another
// user's listener gets no names, another user's launch opens nothing. A
// launch first tries to
// connect: when that works it sends its files, absolute paths in the file
// system's encoding each ended by a NUL byte (the one byte no path holds),
// closes, and is done; otherwise it becomes the first instance. A
// socket left behind by a crashed instance is removed and taken over.
//
// Threads: main thread; handOver() blocks for at most a few seconds.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QLocalServer;

namespace velmora {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `name`: the socket's full path; defaultName() in normal use. Empty:
    // no single instance (handOver() and listen() return false).
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Empty when no folder of the user's own can hold the socket.
    static QString defaultName();

    // When another instance listens: gives it `files` (file URLs, which
    // keep every byte of a name) and returns true. False when none answers.
    bool handOver(const QList<QUrl>& files) const;
    // Becomes the instance others hand over to; false when the socket cannot
    // be made (the application then simply runs alone).
    bool listen();

Q_SIGNALS:
    // Another launch was started with these files (maybe none).
    void launched(const QList<QUrl>& files);

private:
    void accept();

    QString name_;
    QLocalServer* server_ = nullptr;
};

}  // namespace velmora
