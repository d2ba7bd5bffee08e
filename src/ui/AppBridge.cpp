/*
 * Answers the views' questions from one process-wide model pointer and from the engine's and
 * application's helpers. setModel fills that pointer and every bridge object reads it, so it does
 * not matter which instance QML creates. The maps and lists are built afresh on each call and
 * nothing is cached here, so a view must ask again after the selection has changed.
 */
#include "ui/AppBridge.h"

#include <QDesktopServices>
#include <QDir>

#include "app/LocalFile.h"
#include "core/EnhanceSettings.h"
#include "app/Support.h"
#include "ui/EngineFacts.h"
#include "ui/ViewText.h"

namespace velmora {

namespace {
AppModel* theModel = nullptr;
}

void AppBridge::setModel(AppModel* model) { theModel = model; }
AppModel* AppBridge::sharedModel() { return theModel; }

AppBridge::AppBridge(QObject* parent) : QObject(parent) {}

AppModel* AppBridge::model() const { return theModel; }

QString AppBridge::supportAddress() const { return Support::supportAddress(); }

QStringList AppBridge::picturePatterns() const {
    QStringList patterns;
    for (const auto& extension : EngineFacts::pictureExtensions())
        patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    return patterns;
}

QStringList AppBridge::pictureNameFilters() const {
    QStringList patterns;
    for (const auto& extension : EngineFacts::pictureExtensions()) {
        const QString ext = QString::fromStdString(extension);
        // Both spellings go in for choosers that match case exactly: "jpg" gives "*.jpg" and
        // "*.JPG". A mixed "*.Jpg" is not listed.
        patterns << QStringLiteral("*.") + ext << QStringLiteral("*.") + ext.toUpper();
    }
    return {QStringLiteral("Pictures (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'),
            QStringLiteral("All files (*)")};
}

QVariantMap AppBridge::selectedItem() const {
    // A missing model and a missing selection give the same empty map, so QML can test one
    // condition.
    if (!theModel) return {};
    const auto item = theModel->selectedItem();
    if (!item) return {};
    return {
        {QStringLiteral("id"), item->id.toString(QUuid::WithoutBraces)},
        {QStringLiteral("name"), item->name},
        {QStringLiteral("width"), qint64(item->size.width)},
        {QStringLiteral("height"), qint64(item->size.height)},
        {QStringLiteral("sizeText"), ViewText::sizeText(item->size.width, item->size.height)},
        {QStringLiteral("unreadable"), item->unreadable},
        {QStringLiteral("tooLarge"), item->tooLarge},
    };
}

bool AppBridge::canWrite(const QString& format) const {
    return EngineFacts::canWrite(format.toStdString());
}

QVariantMap AppBridge::settingRange(const QString& key) const {
    // Keys are compared exactly, case included, and the first match wins.
    for (const NumberSetting& setting : numberSettings)
        if (key == QLatin1String(setting.key))
            return {{QStringLiteral("from"), setting.range.low},
                    {QStringLiteral("to"), setting.range.high},
                    {QStringLiteral("step"), setting.range.step},
                    {QStringLiteral("default"), setting.range.fallback}};
    return {};
}

void AppBridge::openFeatureRequest() const {
    // Without a model the address comes straight from Support, so the request works before
    // setModel too.
    QDesktopServices::openUrl(theModel ? theModel->featureRequestURL() : Support::featureRequestURL());
}

QList<QUrl> AppBridge::localFiles(const QList<QUrl>& urls) const {
    QList<QUrl> files;
    // An empty path marks a URL as not local. The URL itself is passed on, not the path.
    for (const QUrl& url : urls)
        if (!LocalFile::pathOf(url).empty()) files.append(url);
    return files;
}

}  // namespace velmora
