#include "ui/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {
constexpr int waitMs = 3000;
constexpr qint64 largestMessage = 16 * 1024 * 1024;

// A folder only this user can enter: a real folder (not a link), the user's
// own, with no permission for group or others.
bool isPrivateFolder(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// The process at the other end of a connected local socket runs as this user.
bool peerIsThisUser(qintptr descriptor) {
    struct ucred peer {};
    socklen_t length = sizeof peer;
    return descriptor >= 0 &&
           ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
           peer.uid == ::geteuid();
}
}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName() {
    if (const QString chosen = qEnvironmentVariable("VELMORA_INSTANCE_SOCKET"); !chosen.isEmpty()) return chosen;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(QFile::encodeName(runtime)))
        return runtime + QStringLiteral("/velmora.socket");
    // No private runtime folder: one of our own in the temporary folder,
    // made for the purpose. A name another user took first is not used.
    const QString own = QDir::tempPath() + QStringLiteral("/velmora-") + QString::number(::geteuid());
    const QByteArray encoded = QFile::encodeName(own);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) return {};
    if (!isPrivateFolder(encoded)) return {};
    return own + QStringLiteral("/instance.socket");
}

bool SingleInstance::handOver(const QList<QUrl>& files) const {
    if (name_.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(waitMs)) return false;
    // Only this user's own instance gets the names.
    if (!peerIsThisUser(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    QByteArray message;
    for (const QUrl& file : files) message += file.toEncoded() + '\0';
    socket.write(message);
    if (!message.isEmpty() && !socket.waitForBytesWritten(waitMs)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(waitMs);
    return true;
}

bool SingleInstance::listen() {
    if (server_) return true;
    if (name_.isEmpty()) return false;
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name_)) {
        // Nobody answered handOver(): the socket is a crashed instance's.
        QLocalServer::removeServer(name_);
        if (!server->listen(name_)) {
            delete server;
            return false;
        }
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Another user's process has no say in what this window opens.
        if (!peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* received = new QByteArray;
        connect(socket, &QLocalSocket::readyRead, socket, [socket, received] {
            *received += socket->readAll();
            if (received->size() > largestMessage) socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, received] {
            *received += socket->readAll();
            QList<QUrl> files;
            for (const QByteArray& name : received->split('\0'))
                if (!name.isEmpty()) files << QUrl::fromEncoded(name);
            delete received;
            socket->deleteLater();
            Q_EMIT launched(files);
        });
    }
}

}  // namespace velmora
