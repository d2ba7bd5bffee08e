// What Help › About Velmora shows: the version, the application's licence,
// the libraries it is built on with their licences, and the origin and
// licence of the AI model's weights. The QML singleton `AboutFacts`; the two
// texts are the repository's own files, built in as resources.
//
// Threads: main thread. A missing resource gives an empty text.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqml.h>

namespace velmora {

class AboutFacts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString licenceName READ licenceName CONSTANT)
    Q_PROPERTY(QString licenceText READ licenceText CONSTANT)
    Q_PROPERTY(QString modelWeightsText READ modelWeightsText CONSTANT)
    Q_PROPERTY(QVariantList libraries READ libraries CONSTANT)

public:
    explicit AboutFacts(QObject* parent = nullptr) : QObject(parent) {}

    QString version() const;
    QString licenceName() const { return QStringLiteral("GNU General Public License, version 3 or later"); }
    QString licenceText() const;
    QString modelWeightsText() const;
    // Each {"name", "licence"}.
    QVariantList libraries() const;

    // A resource's text; empty when missing.
    static QString resourceText(const QString& path);
};

}  // namespace velmora
