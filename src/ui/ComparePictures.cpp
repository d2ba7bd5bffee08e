/*
 * Draws two pictures over each other in one item, the before across the whole view and the after
 * to the right of a movable divider, with later refinements on top. Three sets of zoom and offset
 * work together: zoom_ and offset_ are the goal, shownZoom_ and shownOffset_ are what is drawn and
 * may lag behind during an animation, and baseZoom_ and baseOffset_ are where a gesture began.
 * Setters change this state, emit signals and call update(); Qt Quick then calls updatePaintNode,
 * which uploads changed pictures and otherwise just moves existing nodes.
 */
#include "ui/ComparePictures.h"

#include <QEasingCurve>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGNode>
#include <QSGSimpleRectNode>
#include <QSGTransformNode>
#include <QSGRendererInterface>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/BitmapImage.h"
#include "ui/CompareGeometry.h"

namespace velmora {

namespace {

// Only an exact BitmapRef counts; null, undefined or another type from QML becomes an empty
// picture and so clears the side it is set on.
BitmapRef pictureOf(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<BitmapRef>()) return value.value<BitmapRef>();
    return {};
}

// One picture's textures: a tile per node, with the picture pixels it shows.
// An (identity) transform node rather than a plain one: Qt Quick's software
// renderer places nodes added later by the state of their parent, and keeps
// that state only for transform, clip and opacity nodes.
class PictureNode : public QSGTransformNode {
public:
    // With tileSide, tells updatePaintNode whether the uploaded tiles still match the picture.
    qulonglong serial = 0;
    int tileSide = 0;
    QSizeF pixels;
    std::vector<QSGImageNode*> tiles;
    std::vector<QRect> tileRects;

    void clear() {
        // Detaches the tiles without deleting them, so the loop below must do that.
        removeAllChildNodes();
        for (QSGImageNode* tile : tiles) delete tile;  // each owns its texture
        tiles.clear();
        tileRects.clear();
        serial = 0;
        pixels = {};
    }
    // Runs before the base destructor, which deletes children still attached; detached here first,
    // no tile is deleted twice.
    ~PictureNode() override { clear(); }

    // Uploads the picture as tiles of at most `side` pixels a side.
    void load(QQuickWindow* window, const BitmapRef& picture, int side) {
        clear();
        if (!picture.valid()) return;
        serial = picture.serial();
        tileSide = side;
        pixels = QSizeF(picture.width(), picture.height());
        for (int y = 0; y < picture.height(); y += side) {
            for (int x = 0; x < picture.width(); x += side) {
                // The last column and row take what is left: 5000 pixels with a side of 2048 make
                // tiles of 2048, 2048 and 904.
                const QRect rect(x, y, std::min(side, picture.width() - x), std::min(side, picture.height() - y));
                // The image shares the bitmap's memory and holds its own reference, so the pixels
                // stay readable until they are uploaded.
                const QImage image = BitmapImage::wrap(picture.bitmap(), rect);
                // A tile that cannot be made is left out and the rest still load. The before
                // picture, or the background, shows through the gap.
                if (image.isNull()) continue;
                QSGTexture* texture = window->createTextureFromImage(image);
                if (!texture) continue;
                QSGImageNode* node = window->createImageNode();
                node->setTexture(texture);
                node->setOwnsTexture(true);
                node->setFiltering(QSGTexture::Linear);
                node->setMipmapFiltering(QSGTexture::Linear);
                appendChildNode(node);
                // Pushed together with its rectangle: place() uses one index for both lists.
                tiles.push_back(node);
                tileRects.push_back(rect);
            }
        }
    }

    // Places every tile for the picture drawn over `target`, showing only
    // what lies inside `visible`.
    void place(const QRectF& target, const QRectF& visible) {
        if (pixels.isEmpty()) return;
        // Points per picture pixel. The two axes are separate because the target may have another
        // aspect ratio than this picture.
        const double sx = target.width() / pixels.width();
        const double sy = target.height() / pixels.height();
        for (size_t i = 0; i < tiles.size(); ++i) {
            const QRect& px = tileRects[i];
            const QRectF where(target.x() + px.x() * sx, target.y() + px.y() * sy, px.width() * sx,
                               px.height() * sy);
            // Clipping is done by shrinking the tile's rectangle and its source alike, with no
            // clip node.
            const QRectF shown = where & visible;
            if (shown.isEmpty() || where.width() <= 0 || where.height() <= 0) {
                // An empty rectangle hides the tile but keeps its texture, so panning back needs
                // no upload.
                tiles[i]->setRect(QRectF());
                tiles[i]->setSourceRect(QRectF());
                continue;
            }
            // Picture pixels per point: a 2048-pixel tile drawn 1024 points wide gives 2, so a
            // visible part starting 100 points in reads from pixel 200.
            const double fx = px.width() / where.width();
            const double fy = px.height() / where.height();
            tiles[i]->setRect(shown);
            tiles[i]->setSourceRect(QRectF((shown.x() - where.x()) * fx, (shown.y() - where.y()) * fy,
                                           shown.width() * fx, shown.height() * fy));
        }
    }
};

// The regions the AI model finished since the after picture was made, each
// its own texture, and a light veil over the regions still to come.
class RefinementNode : public QSGTransformNode {
public:
    // patches, patchRects and serials run in step, entry i of each belonging to entry i of the
    // list given to sync().
    std::vector<QSGImageNode*> patches;
    std::vector<QRect> patchRects;
    std::vector<qulonglong> serials;
    std::vector<QSGSimpleRectNode*> veils;
    std::vector<QRect> veilRects;

    // The veils stay attached and go with the base class, which deletes its children by default.
    ~RefinementNode() override { clearPatches(); }

    void clearPatches() {
        for (QSGImageNode* patch : patches) {
            removeChildNode(patch);
            delete patch;
        }
        patches.clear();
        patchRects.clear();
        serials.clear();
    }

    // Uploads the patches not uploaded yet; starts over when the list is not
    // a continuation of the one before.
    void sync(QQuickWindow* window, const QVariantList& list, const QVariantList& pending, const QColor& veil) {
        // The old list must be a prefix of the new one. After [a, b], a list [a, b, c] uploads c
        // alone; [a, c] or a shorter list drops everything and loads anew.
        bool continues = list.size() >= qsizetype(serials.size());
        for (size_t i = 0; continues && i < serials.size(); ++i)
            continues = list[qsizetype(i)].toMap().value(QStringLiteral("image")).value<BitmapRef>().serial() == serials[i];
        if (!continues) clearPatches();
        for (qsizetype i = qsizetype(serials.size()); i < list.size(); ++i) {
            const QVariantMap map = list[i].toMap();
            const BitmapRef picture = map.value(QStringLiteral("image")).value<BitmapRef>();
            const QRect rect = map.value(QStringLiteral("rect")).toRect();
            // The patch's region of the picture it lies in.
            const QImage image = BitmapImage::wrap(picture.bitmap(), rect);
            // A patch without a texture still gets a node and a serial. Skipping it would shift
            // the later indexes, and the prefix test would then fail on each sync.
            QSGTexture* texture = image.isNull() ? nullptr : window->createTextureFromImage(image);
            serials.push_back(picture.serial());
            QSGImageNode* node = window->createImageNode();
            if (texture) {
                node->setTexture(texture);
                node->setOwnsTexture(true);
            }
            node->setFiltering(QSGTexture::Linear);
            // Before the veils, which come last.
            if (veils.empty())
                appendChildNode(node);
            else
                insertChildNodeBefore(node, veils.front());
            patches.push_back(node);
            patchRects.push_back(rect);
        }
        // Veils are plain rectangles without textures, so they are rebuilt on each sync instead of
        // compared.
        for (QSGSimpleRectNode* v : veils) {
            removeChildNode(v);
            delete v;
        }
        veils.clear();
        veilRects.clear();
        for (const QVariant& r : pending) {
            // Starts empty; the place() that follows sync() in updatePaintNode gives it its
            // position.
            auto* node = new QSGSimpleRectNode(QRectF(), veil);
            appendChildNode(node);
            veils.push_back(node);
            veilRects.push_back(r.toRect());
        }
    }

    void place(QSizeF pixels, const QRectF& target, const QRectF& visible) {
        // The size is that of the uploaded after picture, in whose pixels the patch and veil
        // rectangles are given. Without one there is nothing to scale by.
        if (pixels.isEmpty()) return;
        const double sx = target.width() / pixels.width();
        const double sy = target.height() / pixels.height();
        auto where = [&](const QRect& px) {
            return QRectF(target.x() + px.x() * sx, target.y() + px.y() * sy, px.width() * sx, px.height() * sy);
        };
        for (size_t i = 0; i < patches.size(); ++i) {
            const QRect& px = patchRects[i];
            const QRectF at = where(px);
            const QRectF shown = at & visible;
            // The texture test covers the patches that sync() kept merely as placeholders.
            if (shown.isEmpty() || !patches[i]->texture()) {
                patches[i]->setRect(QRectF());
                patches[i]->setSourceRect(QRectF());
                continue;
            }
            const double fx = px.width() / at.width(), fy = px.height() / at.height();
            patches[i]->setRect(shown);
            patches[i]->setSourceRect(
                QRectF((shown.x() - at.x()) * fx, (shown.y() - at.y()) * fy, shown.width() * fx, shown.height() * fy));
        }
        for (size_t i = 0; i < veils.size(); ++i) veils[i]->setRect(where(veilRects[i]) & visible);
    }
};

// Children are drawn in the order they are appended, so the after covers the before and the
// refinement covers both. They belong to this node and are deleted with it.
class CompareNode : public QSGTransformNode {
public:
    PictureNode* before = new PictureNode;
    PictureNode* after = new PictureNode;
    RefinementNode* refinement = new RefinementNode;
    CompareNode() {
        appendChildNode(before);
        appendChildNode(after);
        appendChildNode(refinement);
    }
};

}  // namespace

ComparePictures::ComparePictures(QQuickItem* parent) : QQuickItem(parent) {
    // Without this flag Qt Quick never calls updatePaintNode for the item.
    setFlag(ItemHasContents, true);
    ease_.setStartValue(0.0);
    ease_.setEndValue(1.0);
    // The usual ease-out: fast at first, settling gently.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    ease_.setEasingCurve(curve);
    // Moves the shown values alone; the goal was set before the animation began. From zoom 1 to 3,
    // an eased value of 0.5 shows 2.
    connect(&ease_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        shownZoom_ = easeFromZoom_ + (zoom_ - easeFromZoom_) * t;
        shownOffset_ = easeFromOffset_ + (offset_ - easeFromOffset_) * t;
        update();
    });
}

ComparePictures::~ComparePictures() = default;

// ---------------------------------------------------------------- inputs

QVariant ComparePictures::beforeValue() const { return before_.valid() ? QVariant::fromValue(before_) : QVariant(); }
QVariant ComparePictures::afterValue() const { return after_.valid() ? QVariant::fromValue(after_) : QVariant(); }
void ComparePictures::setBeforeValue(const QVariant& value) { setBefore(pictureOf(value)); }
void ComparePictures::setAfterValue(const QVariant& value) { setAfter(pictureOf(value)); }

void ComparePictures::setBefore(BitmapRef picture) {
    // Setting the same picture again stops here, so bindings that re-evaluate cause neither
    // signals nor a repaint.
    if (picture == before_) return;
    before_ = std::move(picture);
    Q_EMIT picturesChanged();
    rulesChanged();
    update();
}

void ComparePictures::setAfter(BitmapRef picture) {
    // The same pixels under a new handle have changed in place (a render
    // that finished the picture it first showed as its stand-in): they are
    // taken again (BitmapRef's equality tells them apart).
    if (picture == after_) return;
    after_ = std::move(picture);
    Q_EMIT picturesChanged();
    rulesChanged();
    update();
}

void ComparePictures::setAfterSize(QSize size) {
    if (size == afterSize_) return;
    afterSize_ = size;
    rulesChanged();
    update();
}

void ComparePictures::setAfterPatches(const QVariantList& patches) {
    // Taken without comparison; RefinementNode::sync finds by serial which patches are new, so a
    // repeated list costs no upload.
    patches_ = patches;
    Q_EMIT patchesChanged();
    update();
}

void ComparePictures::setPending(const QVariantList& pending) {
    if (pending == pending_) return;
    pending_ = pending;
    Q_EMIT patchesChanged();
    update();
}

QRectF ComparePictures::visibleRegion() const {
    const QSizeF pixels = pictureSize();
    const QSizeF fit = fittedSize();
    if (pixels.isEmpty() || fit.isEmpty()) return {};
    // Uses the goal zoom and offset, not the shown ones, so during an animation this already names
    // the region the view is heading for.
    const QSizeF shown = fit * zoom_;
    const QRectF target(width() / 2 - shown.width() / 2 + offset_.x(), height() / 2 - shown.height() / 2 + offset_.y(),
                        shown.width(), shown.height());
    const QRectF on = target & QRectF(0, 0, width(), height());
    if (on.isEmpty()) return {};
    // In fractions of the picture: fitted to 1000 points at zoom 2 in a 1000-point view, centred,
    // the picture spans -500 to 1500, so x is 0.25 and the width 0.5.
    return QRectF((on.x() - target.x()) / target.width(), (on.y() - target.y()) / target.height(),
                  on.width() / target.width(), on.height() / target.height());
}

void ComparePictures::announceVisibleRegion() {
    const QRectF region = visibleRegion();
    // Many changes leave the region as it was; comparing with the last one announced keeps
    // listeners from repeating work.
    if (region == lastVisibleRegion_) return;
    lastVisibleRegion_ = region;
    Q_EMIT visibleRegionChanged();
}

void ComparePictures::setDisplayScale(double scale) {
    // Zero, negative and NaN scales are ignored and the last good one stays.
    if (!(scale > 0) || scale == displayScale_) return;
    displayScale_ = scale;
    rulesChanged();
}

void ComparePictures::setAnimationDuration(int ms) {
    ms = std::max(0, ms);
    if (ms == animationDuration_) return;
    animationDuration_ = ms;
    Q_EMIT tuningChanged();
}

void ComparePictures::setMaxTileSide(int side) {
    // Zero, which negative values become, leaves the choice to tileSideForDevice(). A new side
    // makes the next paint upload both pictures again.
    side = std::max(0, side);
    if (side == maxTileSide_) return;
    maxTileSide_ = side;
    Q_EMIT tuningChanged();
    update();
}

void ComparePictures::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move without a resize changes none of the derived values, as they depend on the size
    // alone.
    if (newGeometry.size() != oldGeometry.size()) {
        rulesChanged();
        Q_EMIT dividerXChanged();
        update();
    }
}

void ComparePictures::rulesChanged() {
    Q_EMIT geometryRulesChanged();
    announceVisibleRegion();
    // The text is a rounded percentage, so it often stays the same while the geometry changes; its
    // signal goes out only when the text differs.
    const QString now = readout();
    if (now != lastReadout_) {
        lastReadout_ = now;
        Q_EMIT readoutChanged();
    }
}

// ---------------------------------------------------------------- derived values

QSizeF ComparePictures::pictureSize() const {
    // The after picture sets the scale for both sides. place() stretches the before over the same
    // target, so a 1000-pixel before and a 2000-pixel after still lie exactly over each other.
    if (after_.valid()) return QSizeF(after_.width(), after_.height());
    // The after picture to come, while the before is shown alone.
    if (before_.valid() && !afterSize_.isEmpty()) return QSizeF(afterSize_);
    if (!before_.valid()) return {};
    return QSizeF(before_.width(), before_.height());
}

QSizeF ComparePictures::fittedSize() const {
    return CompareGeometry::fitted(pictureSize(), viewSize(), displayScale_);
}

double ComparePictures::actualPixelsZoom() const {
    return CompareGeometry::actualPixels(pictureSize().width(), fittedSize().width(), displayScale_);
}

double ComparePictures::maxZoom() const {
    return CompareGeometry::maxZoom(pictureSize().width(), fittedSize().width(), displayScale_);
}

QString ComparePictures::readout() const {
    return QString::number(CompareGeometry::readoutPercent(zoom_, actualPixelsZoom())) + QLatin1Char('%');
}

QPointF ComparePictures::clamp(QPointF offset, double zoom) const {
    return CompareGeometry::clampOffset(offset, fittedSize(), zoom, viewSize());
}

// ---------------------------------------------------------------- viewing state

void ComparePictures::setSplit(double split) {
    // The test for finite values has to come first, because std::clamp would let NaN through into
    // split_.
    split = std::clamp(std::isfinite(split) ? split : 0.5, 0.0, 1.0);
    if (split == split_) return;
    split_ = split;
    Q_EMIT splitChanged();
    Q_EMIT dividerXChanged();
    update();
}

void ComparePictures::setZoomState(double zoom, QPointF offset) {
    // Both values are stored before any signal, so a handler never sees the new zoom with the old
    // offset.
    const bool zoomMoved = zoom != zoom_;
    const bool offsetMoved = offset != offset_;
    zoom_ = zoom;
    offset_ = offset;
    if (zoomMoved) {
        Q_EMIT zoomChanged();
        rulesChanged();
    }
    if (offsetMoved) Q_EMIT offsetChanged();
    // Needed for a change of offset alone. After a zoom, rulesChanged() has already announced the
    // region and this call finds nothing new.
    if (zoomMoved || offsetMoved) announceVisibleRegion();
}

void ComparePictures::setBase(double zoom, QPointF offset) {
    // The base is where the next drag or pinch counts from, so each finished movement has to end
    // by setting it.
    const bool changed = zoom != baseZoom_ || offset != baseOffset_;
    baseZoom_ = zoom;
    baseOffset_ = offset;
    if (changed) {
        Q_EMIT zoomChanged();
        Q_EMIT offsetChanged();
    }
}

void ComparePictures::showNow() {
    // Stopped first, or the next animation step would overwrite the values set here.
    ease_.stop();
    shownZoom_ = zoom_;
    shownOffset_ = offset_;
    update();
}

void ComparePictures::easeTo() {
    ease_.stop();
    if (animationDuration_ <= 0 || (shownZoom_ == zoom_ && shownOffset_ == offset_)) {
        showNow();
        return;
    }
    // Starts from what is on screen, not from the old goal, so a second zoom during an animation
    // carries on without a jump.
    easeFromZoom_ = shownZoom_;
    easeFromOffset_ = shownOffset_;
    ease_.setDuration(animationDuration_);
    ease_.start();
}

void ComparePictures::setZoom(double target) {
    if (!std::isfinite(target)) return;
    const double zoom = std::clamp(target, CompareGeometry::minZoom, maxZoom());
    // Clamping alone would not centre a fitted picture: a side that just fills the view may still
    // be 40 points off because of the edge slack.
    QPointF offset = zoom <= CompareGeometry::fitTolerance ? QPointF() : offset_;
    offset = clamp(offset, zoom);
    // Goal, then base, then drawing: easeTo() compares the shown values with the goal, so the goal
    // must be in place before it.
    setZoomState(zoom, offset);
    setBase(zoom, offset);
    easeTo();
}

// Repeated presses go 1, 1.6, 2.56 and so on until setZoom stops them at maxZoom().
void ComparePictures::zoomIn() { setZoom(zoom_ * CompareGeometry::zoomStep); }
void ComparePictures::zoomOut() { setZoom(zoom_ / CompareGeometry::zoomStep); }
void ComparePictures::zoomToFit() { setZoom(1); }
void ComparePictures::zoomToActualPixels() { setZoom(actualPixelsZoom()); }

void ComparePictures::toggleZoom() {
    if (zoom_ > CompareGeometry::zoomedTolerance)
        setZoom(1);
    else
        setZoom(std::max(actualPixelsZoom(), 2.0));
}

void ComparePictures::resetView() {
    // Needs no clamping, since zoom 1 and a centred picture lie within the limits for any size.
    // The change is immediate, without easing.
    setZoomState(1, QPointF());
    setBase(1, QPointF());
    showNow();
}

bool ComparePictures::panBy(double dx, double dy) {
    // False tells the caller that the movement was not used. At an edge the result is still true,
    // even if clamping leaves the picture where it was.
    if (zoom_ <= CompareGeometry::fitTolerance || !std::isfinite(dx) || !std::isfinite(dy)) return false;
    const QPointF offset = clamp(offset_ + QPointF(dx, dy), zoom_);
    setZoomState(zoom_, offset);
    setBase(zoom_, offset);
    showNow();
    return true;
}

void ComparePictures::dragChanged(QPointF pointer, QPointF translation) {
    if (zoom_ <= CompareGeometry::fitTolerance) {
        const double w = width();
        // Below one point of width the division is skipped, and setSplit limits whatever comes out
        // to 0 to 1.
        setSplit(w < 1 ? pointer.x() : pointer.x() / w);
        return;
    }
    // The translation is the total since the drag began, so it is added to the base and not to the
    // current offset: from base 10, translations of 5 and then 8 give 15 and 18, not 15 and 23.
    setZoomState(zoom_, clamp(baseOffset_ + translation, zoom_));
    showNow();
}

// Takes the clamped offset as the new base, so the next drag starts where the picture really
// stands.
void ComparePictures::dragEnded() { setBase(baseZoom_, offset_); }

void ComparePictures::pinchChanged(double magnification) {
    if (!std::isfinite(magnification) || magnification <= 0) return;
    // The magnification also counts from the start of the gesture: base 2 times 1.5 gives 3,
    // within the limits.
    const double zoom = std::clamp(baseZoom_ * magnification, CompareGeometry::minZoom, maxZoom());
    // The offset changes only by clamping, so the picture grows about its own centre and not about
    // the fingers.
    setZoomState(zoom, clamp(offset_, zoom));
    showNow();
}

void ComparePictures::pinchEnded() { setBase(zoom_, offset_); }

// Remembered because dividerDragged() receives the distance from the start of the drag, not from
// the last event.
void ComparePictures::dividerDragStarted() { dividerStartX_ = dividerX(); }

void ComparePictures::dividerDragged(double dx) {
    const double w = width();
    const double x = dividerStartX_ + dx;
    setSplit(w < 1 ? x : x / w);
}

// ---------------------------------------------------------------- drawing

int ComparePictures::tileSideForDevice() const {
    // A side set by hand is used as it is, without comparing it to the device's limit. Otherwise
    // the device's limit applies, capped at the standard side.
    if (maxTileSide_ > 0) return maxTileSide_;
    return deviceTileSide_ > 0 ? std::min(deviceTileSide_, standardTileSide) : standardTileSide;
}

QSGNode* ComparePictures::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    // Null on the first paint and after the scene graph has dropped the old node. The node
    // returned belongs to the scene graph.
    auto* node = static_cast<CompareNode*>(oldNode);
    if (!node) node = new CompareNode;

    // Asked once per device, and here because the OpenGL context is current during this call.
    // Other backends, or a failed query, keep the standard side.
    if (deviceTileSide_ == 0) {
        deviceTileSide_ = standardTileSide;
        const auto* renderer = window()->rendererInterface();
        if (renderer && renderer->graphicsApi() == QSGRendererInterface::OpenGL) {
            if (QOpenGLContext* gl = QOpenGLContext::currentContext()) {
                GLint side = 0;
                gl->functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
                if (side > 0) deviceTileSide_ = side;
            }
        }
    }
    const int side = tileSideForDevice();

    bool reloaded = false;
    // Zooming, panning and moving the divider change neither value, so they upload nothing.
    if (node->before->serial != before_.serial() || node->before->tileSide != side) {
        node->before->load(window(), before_, side);
        reloaded = true;
    }
    if (node->after->serial != after_.serial() || node->after->tileSide != side) {
        node->after->load(window(), after_, side);
        reloaded = true;
    }

    const QSizeF view = viewSize();
    const QSizeF fit = fittedSize();
    // Drawn with the shown values, so each animation step needs no more than a new placement.
    const QSizeF shown = fit * shownZoom_;
    // The corner sits on the device pixel grid: at 100 % each picture pixel
    // then covers exactly one device pixel.
    const QRectF target(
        CompareGeometry::snapped(view.width() / 2 - shown.width() / 2 + shownOffset_.x(), displayScale_),
        CompareGeometry::snapped(view.height() / 2 - shown.height() / 2 + shownOffset_.y(), displayScale_),
        shown.width(), shown.height());
    const QRectF all(QPointF(0, 0), view);
    node->before->place(target, all);
    const double divider = view.width() * split_;
    // With a split of 0.25 in a 1000-point view, the after picture is drawn from 250 to 1000 and
    // the before shows to its left.
    node->after->place(target, QRectF(divider, 0, view.width() - divider, view.height()) & all);
    const QColor veil = Qt::white;
    const bool veiled = refinementVeiled();
    // Follows the loading of the after picture, which the patches lie on. Without an after picture
    // the empty lists remove patches and veils. An alpha of 46 of 255 makes the veil about 18 %
    // white.
    node->refinement->sync(window(), after_.valid() ? patches_ : QVariantList(),
                           after_.valid() && veiled ? pending_ : QVariantList(),
                           QColor(veil.red(), veil.green(), veil.blue(), 46));
    if (veiled != lastVeiled_) {
        lastVeiled_ = veiled;
        // This may run on the render thread, so the signal is queued to reach handlers on the
        // item's own thread.
        QMetaObject::invokeMethod(this, &ComparePictures::veiledChanged, Qt::QueuedConnection);
    }
    // Clipped at the divider like the after picture, so no patch or veil shows on the before side.
    node->refinement->place(node->after->pixels, target,
                            QRectF(divider, 0, view.width() - divider, view.height()) & all);

    if (reloaded) {
        const int count = int(node->before->tiles.size() + node->after->tiles.size());
        if (count != textureCount_) {
            textureCount_ = count;
            QMetaObject::invokeMethod(this, &ComparePictures::texturesChanged, Qt::QueuedConnection);
        }
    }
    return node;
}

// The next paint asks for the texture limit again, since the item may by then be drawn by another
// device.
void ComparePictures::releaseResources() { deviceTileSide_ = 0; }

bool ComparePictures::refinementVeiled() const {
    if (!after_.valid() || pending_.isEmpty()) return false;
    // Device pixels across the picture as drawn now, so the veil can come or go in the middle of a
    // zoom animation. A 4000-pixel picture over 500 device pixels is at 1/8 and unveiled; over 600
    // it is at 0.15, above 1/7, and veiled.
    const double shownWidth = fittedSize().width() * shownZoom_ * displayScale_;
    return CompareGeometry::refinementVeiled(shownWidth / after_.width());
}

}  // namespace velmora
