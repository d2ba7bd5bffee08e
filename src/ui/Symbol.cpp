/*
 * Turns a symbol name into strokes and fills on a shared 24 by 24 grid, so that one set of
 * coordinates serves every size. A table maps each name to a function that draws through a small
 * pen wrapper, which holds the painter, the colour and the default line width. The item's setters
 * store a value and ask for a repaint; paint() then centres a square in the item and passes the
 * stored values to the static draw(), which looks the name up, scales the painter and runs the
 * function. draw() needs no item, so other painting code can call it directly.
 */
#include "ui/Symbol.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>

namespace velmora {

namespace {

// Each symbol is drawn on a 24 × 24 grid with the painter already scaled.
struct Pen {
    // Borrowed for the length of one draw() call. Being a reference, it lets the const methods
    // below change the painter's state.
    QPainter& p;
    QColor color;
    // In grid units, so it scales with the symbol: draw() passes 1.8, or 2.4 for bold.
    double width;

    // A negative `w` means the default width. Callers pass multiples of `width` rather than fixed
    // numbers where a heavier mark should still follow bold.
    QPen stroke(double w = -1) const {
        QPen pen(color, w < 0 ? width : w);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        return pen;
    }
    void line(double x1, double y1, double x2, double y2, double w = -1) const {
        p.setPen(stroke(w));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    }
    void path(const QPainterPath& path, double w = -1) const {
        p.setPen(stroke(w));
        // drawPath() would fill even an open path with whatever brush is set, and an earlier
        // fill() leaves one behind.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    void fill(const QPainterPath& path) const {
        // Without a pen the shape keeps its exact outline; a stroke would grow it by half the line
        // width.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
    }
    // Cuts a stroked mark out of what is already drawn.
    void knockout(const std::function<void()>& draw) const {
        // Clear mode ignores the pen's colour and makes the covered pixels transparent, so the
        // target needs an alpha channel, and anything painted there before the symbol goes too.
        // The old mode is put back because the caller may go on drawing.
        const auto mode = p.compositionMode();
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        draw();
        p.setCompositionMode(mode);
    }
};

// A four-pointed star: `r` is the distance from the centre to a tip, and `waist` sets the control
// point between two tips. At `waist` = r / 2 the sides would be straight; smaller values bend them
// inwards. For centre (10, 13), r 7.5 and waist 1.5, the first side runs from (10, 5.5) to (17.5,
// 13), pulled towards (11.5, 11.5).
QPainterPath star(QPointF c, double r, double waist) {
    QPainterPath s;
    s.moveTo(c.x(), c.y() - r);
    s.quadTo(c.x() + waist, c.y() - waist, c.x() + r, c.y());
    s.quadTo(c.x() + waist, c.y() + waist, c.x(), c.y() + r);
    s.quadTo(c.x() - waist, c.y() + waist, c.x() - r, c.y());
    s.quadTo(c.x() - waist, c.y() - waist, c.x(), c.y() - r);
    s.closeSubpath();
    return s;
}

QPainterPath circle(double cx, double cy, double r) {
    QPainterPath c;
    c.addEllipse(QPointF(cx, cy), r, r);
    return c;
}

void magnifier(const Pen& pen, bool plus) {
    pen.path(circle(10, 10, 6.5));
    // The lens edge lies at about 14.6 on the diagonal (10 + 6.5 × 0.707), so a handle starting at
    // 14.8 begins inside the ring's stroke and leaves no gap.
    pen.line(14.8, 14.8, 20.5, 20.5, pen.width * 1.3);
    pen.line(7, 10, 13, 10);
    if (plus) pen.line(10, 7, 10, 13);
}

void layers(const Pen& pen, bool filled) {
    QPainterPath top;
    top.moveTo(12, 3);
    top.lineTo(21, 8);
    top.lineTo(12, 13);
    top.lineTo(3, 8);
    top.closeSubpath();
    // Only the top sheet differs between the two variants; the sheets below show just their front
    // edges, the lower one 4 units further down.
    if (filled)
        pen.fill(top);
    else
        pen.path(top);
    QPainterPath mid;
    mid.moveTo(3.5, 12);
    mid.lineTo(12, 16.8);
    mid.lineTo(20.5, 12);
    pen.path(mid);
    QPainterPath low;
    low.moveTo(3.5, 16);
    low.lineTo(12, 20.8);
    low.lineTo(20.5, 16);
    pen.path(low);
}

using Drawer = std::function<void(const Pen&)>;

// Built once, on the first call, and never changed afterwards, so the reference and its iterators
// stay valid. A new symbol needs only an entry here: draw() and names() both read this table.
const std::map<QString, Drawer>& drawers() {
    static const std::map<QString, Drawer> all = {
        {QStringLiteral("plus"),
         [](const Pen& pen) {
             pen.line(12, 4.5, 12, 19.5);
             pen.line(4.5, 12, 19.5, 12);
         }},
        {QStringLiteral("folder.badge.plus"),
         [](const Pen& pen) {
             // The outline stays open at the lower right, from (21, 12) round to (13, 19), to
             // leave room for the plus centred on (18.5, 18).
             QPainterPath f;
             f.moveTo(13, 19);
             f.lineTo(4.5, 19);
             f.quadTo(3, 19, 3, 17.5);
             f.lineTo(3, 6.5);
             f.quadTo(3, 5, 4.5, 5);
             f.lineTo(9, 5);
             f.lineTo(11, 7.5);
             f.lineTo(19.5, 7.5);
             f.quadTo(21, 7.5, 21, 9);
             f.lineTo(21, 12);
             pen.path(f);
             pen.line(18.5, 14.5, 18.5, 21.5);
             pen.line(15, 18, 22, 18);
         }},
        {QStringLiteral("folder"),
         [](const Pen& pen) {
             QPainterPath f;
             f.moveTo(4.5, 19);
             f.quadTo(3, 19, 3, 17.5);
             f.lineTo(3, 6.5);
             f.quadTo(3, 5, 4.5, 5);
             f.lineTo(9, 5);
             f.lineTo(11, 7.5);
             f.lineTo(19.5, 7.5);
             f.quadTo(21, 7.5, 21, 9);
             f.lineTo(21, 17.5);
             f.quadTo(21, 19, 19.5, 19);
             // Closing the path also draws the bottom edge, from (19.5, 19) back to (4.5, 19).
             f.closeSubpath();
             pen.path(f);
         }},
        {QStringLiteral("gearshape"),
         [](const Pen& pen) {
             QPainterPath ring = circle(12, 12, 6.2);
             pen.path(ring);
             for (int i = 0; i < 8; ++i) {
                 const double a = i * std::numbers::pi / 4;
                 // Eight teeth, 45° apart. Each starts at 7.2, where its round cap overlaps the
                 // ring's stroke, and ends at 9.6. In bold the cap adds 2.4 × 1.9 / 2 = 2.28,
                 // which reaches 11.88 and so still fits the grid's half width of 12.
                 pen.line(12 + 7.2 * std::cos(a), 12 + 7.2 * std::sin(a), 12 + 9.6 * std::cos(a),
                          12 + 9.6 * std::sin(a), pen.width * 1.9);
             }
             pen.path(circle(12, 12, 2.4));
         }},
        {QStringLiteral("wand.and.sparkles"),
         [](const Pen& pen) {
             pen.line(4, 20, 14.5, 9.5, pen.width * 1.6);
             pen.line(15.5, 8.5, 17, 7, pen.width * 1.6);
             pen.fill(star({17.5, 15.5}, 3.2, 0.7));
             pen.fill(star({8.5, 5.5}, 3.2, 0.7));
             pen.fill(star({20, 3.5}, 2.2, 0.5));
         }},
        {QStringLiteral("photo"),
         [](const Pen& pen) {
             QPainterPath frame;
             frame.addRoundedRect(QRectF(3, 5, 18, 14), 2.5, 2.5);
             pen.path(frame);
             QPainterPath hills;
             hills.moveTo(4, 17.5);
             hills.lineTo(9, 12);
             hills.lineTo(12.5, 15.5);
             hills.lineTo(15, 13);
             hills.lineTo(20, 17.5);
             pen.path(hills);
             pen.fill(circle(15.5, 9, 1.6));
         }},
        {QStringLiteral("photo.broken"),
         [](const Pen& pen) {
             // The picture frame torn in two along a zig-zag.
             QPainterPath left;
             left.moveTo(11, 5);
             left.lineTo(5.5, 5);
             left.quadTo(3, 5, 3, 7.5);
             left.lineTo(3, 16.5);
             left.quadTo(3, 19, 5.5, 19);
             left.lineTo(9, 19);
             left.lineTo(11, 15);
             left.lineTo(9, 12);
             left.lineTo(11, 9);
             left.closeSubpath();
             pen.path(left);
             QPainterPath right;
             // The right half repeats the left one's zig-zag 4 units further along, so the tear
             // keeps an even width below y = 9. Moving a point on one side means moving its
             // partner too.
             right.moveTo(14, 5);
             right.lineTo(18.5, 5);
             right.quadTo(21, 5, 21, 7.5);
             right.lineTo(21, 16.5);
             right.quadTo(21, 19, 18.5, 19);
             right.lineTo(13, 19);
             right.lineTo(15, 15);
             right.lineTo(13, 12);
             right.lineTo(15, 9);
             right.closeSubpath();
             pen.path(right);
             pen.fill(circle(17.5, 9, 1.4));
         }},
        {QStringLiteral("checkmark.circle.fill"),
         [](const Pen& pen) {
             pen.fill(circle(12, 12, 10));
             // The disc must be drawn first, since the knockout can only remove what is already
             // there.
             pen.knockout([&] {
                 QPainterPath check;
                 check.moveTo(7.3, 12.3);
                 check.lineTo(10.6, 15.6);
                 check.lineTo(16.8, 8.6);
                 pen.path(check, pen.width * 1.25);
             });
         }},
        {QStringLiteral("exclamationmark.triangle.fill"),
         [](const Pen& pen) {
             QPainterPath t;
             t.moveTo(12, 2.5);
             t.lineTo(22.5, 20.5);
             t.lineTo(1.5, 20.5);
             t.closeSubpath();
             // The fill alone would have sharp corners; a stroke in the same colour with round
             // joins softens them. Its width is fixed, so bold does not enlarge the triangle.
             pen.p.setPen(pen.stroke(2.2));
             pen.p.setBrush(pen.color);
             pen.p.drawPath(t);
             pen.knockout([&] {
                 pen.line(12, 8.5, 12, 13.8, pen.width * 1.3);
                 // A line only 0.1 long: its round caps make it a dot, 2.7 units across at the
                 // normal width.
                 pen.line(12, 17.2, 12, 17.3, pen.width * 1.5);
             });
         }},
        {QStringLiteral("xmark"),
         [](const Pen& pen) {
             pen.line(6, 6, 18, 18);
             pen.line(18, 6, 6, 18);
         }},
        {QStringLiteral("arrow.left.and.right"),
         [](const Pen& pen) {
             // The shaft stops half a unit short of both tips so that its caps stay inside the
             // arrow heads.
             pen.line(3.5, 12, 20.5, 12);
             QPainterPath heads;
             heads.moveTo(7.5, 7.5);
             heads.lineTo(3, 12);
             heads.lineTo(7.5, 16.5);
             // A second moveTo() starts a separate subpath, so no line joins the two heads.
             heads.moveTo(16.5, 7.5);
             heads.lineTo(21, 12);
             heads.lineTo(16.5, 16.5);
             pen.path(heads);
         }},
        {QStringLiteral("minus.magnifyingglass"), [](const Pen& pen) { magnifier(pen, false); }},
        {QStringLiteral("plus.magnifyingglass"), [](const Pen& pen) { magnifier(pen, true); }},
        {QStringLiteral("arrow.right"),
         [](const Pen& pen) {
             pen.line(4, 12, 20, 12);
             QPainterPath head;
             head.moveTo(14, 6);
             head.lineTo(20, 12);
             head.lineTo(14, 18);
             pen.path(head);
         }},
        {QStringLiteral("square.and.arrow.down"),
         [](const Pen& pen) {
             QPainterPath tray;
             // The tray's top edge is left open between x = 8 and x = 16 for the arrow to pass
             // through.
             tray.moveTo(8, 9.5);
             tray.lineTo(6, 9.5);
             tray.quadTo(4.5, 9.5, 4.5, 11);
             tray.lineTo(4.5, 19.5);
             tray.quadTo(4.5, 21, 6, 21);
             tray.lineTo(18, 21);
             tray.quadTo(19.5, 21, 19.5, 19.5);
             tray.lineTo(19.5, 11);
             tray.quadTo(19.5, 9.5, 18, 9.5);
             tray.lineTo(16, 9.5);
             pen.path(tray);
             pen.line(12, 2.5, 12, 15);
             QPainterPath head;
             head.moveTo(8.5, 11.5);
             head.lineTo(12, 15);
             head.lineTo(15.5, 11.5);
             pen.path(head);
         }},
        {QStringLiteral("square.stack.3d.up"), [](const Pen& pen) { layers(pen, false); }},
        {QStringLiteral("square.stack.3d.up.fill"), [](const Pen& pen) { layers(pen, true); }},
        {QStringLiteral("sparkles"),
         [](const Pen& pen) {
             pen.fill(star({10, 13}, 7.5, 1.5));
             pen.fill(star({18.5, 5.5}, 3.5, 0.8));
             pen.fill(star({19, 18.5}, 2.5, 0.6));
         }},
        {QStringLiteral("camera.filters"),
         [](const Pen& pen) {
             pen.path(circle(12, 8.5, 5.2));
             pen.path(circle(8.5, 14.5, 5.2));
             pen.path(circle(15.5, 14.5, 5.2));
         }},
    };
    return all;
}

}  // namespace

Symbol::Symbol(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(size_, size_);
}

void Symbol::setName(const QString& name) {
    // Setting an equal value emits nothing and repaints nothing; the other setters keep the same
    // rule.
    if (name == name_) return;
    name_ = name;
    Q_EMIT nameChanged();
    update();
}

void Symbol::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    Q_EMIT colorChanged();
    update();
}

void Symbol::setSize(double size) {
    // Written as !(size >= 0) so that NaN is refused along with negative sizes; a plain size < 0
    // would let it through.
    if (size == size_ || !(size >= 0)) return;
    size_ = size;
    // This only suggests a size to the layout: paint() goes by the item's actual width and height.
    setImplicitSize(size_, size_);
    Q_EMIT sizeChanged();
    update();
}

void Symbol::setBold(bool bold) {
    if (bold == bold_) return;
    bold_ = bold;
    Q_EMIT boldChanged();
    update();
}

QStringList Symbol::names() {
    QStringList list;
    // The map is ordered by key, so the names come out sorted.
    for (const auto& [name, _] : drawers()) list.append(name);
    return list;
}

void Symbol::draw(QPainter& painter, const QString& name, const QColor& color, double side, bool bold) {
    const auto it = drawers().find(name);
    if (it == drawers().end() || side <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.scale(side / 24, side / 24);
    it->second(Pen{painter, color, bold ? 2.4 : 1.8});
    painter.restore();
}

void Symbol::paint(QPainter* painter) {
    // The largest centred square keeps the symbol undistorted: in a 30 × 20 item the side is 20
    // and the drawing starts at (5, 0).
    const double side = std::min(width(), height());
    painter->save();
    painter->translate((width() - side) / 2, (height() - side) / 2);
    draw(*painter, name_, color_, side, bold_);
    painter->restore();
}

}  // namespace velmora
