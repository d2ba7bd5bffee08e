#include "ui/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <unistd.h>

namespace velmora {

namespace {
constexpr int waitMs = 3000;
constexpr qint64 largestMessage = 16 * 1024 * 1024;
}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName() {
    if (const QString chosen = qEnvironmentVariable("VELMORA_INSTANCE_SOCKET"); !chosen.isEmpty()) return chosen;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + QStringLiteral("/velmora.socket");
    return QDir::tempPath() + QStringLiteral("/velmora-") + QString::number(::getuid()) + QStringLiteral(".socket");
}

QStringList SingleInstance::absolutePaths(const QStringList& paths, const QString& directory) {
    QStringList result;
    const QDir base(directory);
    for (const QString& path : paths)
        result << (path.contains(QLatin1String("://")) ? path : QDir::cleanPath(base.absoluteFilePath(path)));
    return result;
}

bool SingleInstance::handOver(const QStringList& files) const {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(waitMs)) return false;
    QByteArray message;
    for (const QString& file : files) message += QFile::encodeName(file) + '\0';
    socket.write(message);
    if (!message.isEmpty() && !socket.waitForBytesWritten(waitMs)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(waitMs);
    return true;
}

bool SingleInstance::listen() {
    if (server_) return true;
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
        auto* received = new QByteArray;
        connect(socket, &QLocalSocket::readyRead, socket, [socket, received] {
            *received += socket->readAll();
            if (received->size() > largestMessage) socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, received] {
            *received += socket->readAll();
            QStringList files;
            for (const QByteArray& name : received->split('\0'))
                if (!name.isEmpty()) files << QFile::decodeName(name);
            delete received;
            socket->deleteLater();
            Q_EMIT launched(files);
        });
    }
}

}  // namespace velmora
