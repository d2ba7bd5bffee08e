// Small vector symbols drawn in one colour: the icons of buttons, rows, tags
// and message bars, named as the views name them ("plus", "gearshape",
// "checkmark.circle.fill", …). Filled symbols leave their inner mark
// transparent. An unknown name draws nothing.
//
// Threads: main thread (painting on the render thread's request, as every
// QQuickPaintedItem).
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringList>
#include <QtQml/qqml.h>

class QPainter;

namespace velmora {

class Symbol : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // The side of the square the symbol is designed for; sets the implicit size.
    Q_PROPERTY(double size READ size WRITE setSize NOTIFY sizeChanged)
    // Draws a heavier line, for bold symbols.
    Q_PROPERTY(bool bold READ bold WRITE setBold NOTIFY boldChanged)

public:
    explicit Symbol(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    double size() const { return size_; }
    void setSize(double size);
    bool bold() const { return bold_; }
    void setBold(bool bold);

    void paint(QPainter* painter) override;

    // Every name this item draws.
    static QStringList names();
    // Draws `name` into a square of `side` at the origin.
    static void draw(QPainter& painter, const QString& name, const QColor& color, double side, bool bold = false);

Q_SIGNALS:
    void nameChanged();
    void colorChanged();
    void sizeChanged();
    void boldChanged();

private:
    QString name_;
    QColor color_ = Qt::black;
    double size_ = 16;
    bool bold_ = false;
};

}  // namespace velmora
