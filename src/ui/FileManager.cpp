/*
 * Asks the session bus to show files, and opens the first file's folder instead when there is no
 * bus or the call ends in an error.
 */
#include "ui/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace velmora::FileManager {

QUrl fallbackFolder(const QStringList& files) {
    if (files.isEmpty()) return {};
    return QUrl::fromLocalFile(QFileInfo(files.constFirst()).absolutePath());
}

void showItems(const QStringList& files) {
    if (files.isEmpty()) return;
    QStringList uris;
    // Made absolute because the URIs are read by another process, which has its own working
    // directory.
    for (const QString& file : files) uris << QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString();
    const QUrl folder = fallbackFolder(files);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(service), QStringLiteral("ShowItems"));
    call << uris << QString();  // no start-up id: the file manager raises itself
    // The watcher has no parent, so its finished handler deletes it. A call without a reply for
    // 5000 ms also finishes as an error, which opens the folder.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* done) {
        if (done->isError()) QDesktopServices::openUrl(folder);
        done->deleteLater();
    });
}

}  // namespace velmora::FileManager
