// The pictures of the before/after comparison and the viewing state that
// moves them: the divider position (`split`), the zoom and the pan offset.
//
// Drawing: each picture is uploaded once as textures (one per tile; a tile is
// at most the largest texture side the graphics device takes, 16,384 pixels
// unless it reports less), and again when its pixels come under a new handle
// (BitmapRef), and a change of zoom, pan or divider only moves geometry. Both pictures are drawn at the fitted size of the reference
// picture (the after picture when there is one, else the before picture),
// scaled by the zoom about the view's centre and moved by the offset; the
// after picture only to the right of the divider. Everything outside the
// item's rectangle is cut away.
//
// Viewing state: `zoom` and `offset` change at once (the read-out follows
// immediately); what is drawn eases towards them over 0.2 s after setZoom and
// follows them directly while dragging or pinching. Every action leaves
// `baseZoom` and `baseOffset` equal to `zoom` and `offset` when it ends. The
// state is kept when the pictures change and brought within the new limits
// at the next zoom or pan action.
//
// Threads: main thread, apart from updatePaintNode on the render thread
// (while the main thread waits). Pictures are shared, never copied.
#pragma once

#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QVariant>
#include <QVariantAnimation>

#include "app/BitmapRef.h"

namespace velmora {

class ComparePictures : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

    // Inputs: BitmapRef values; anything else (undefined) means no picture.
    Q_PROPERTY(QVariant before READ beforeValue WRITE setBeforeValue NOTIFY picturesChanged)
    Q_PROPERTY(QVariant after READ afterValue WRITE setAfterValue NOTIFY picturesChanged)
    // While the AI model refines the after picture: regions it finished since
    // the picture was made ([{"rect": QRect, "image": BitmapRef}], drawn over
    // it) and regions still to come ([QRect], veiled lightly), in the after
    // picture's pixels.
    Q_PROPERTY(QVariantList afterPatches READ afterPatches WRITE setAfterPatches NOTIFY patchesChanged)
    Q_PROPERTY(QVariantList pending READ pending WRITE setPending NOTIFY patchesChanged)
    // The part of the pictures on screen, as fractions of their width and
    // height (0, 0, 1, 1 at fit).
    Q_PROPERTY(QRectF visibleRegion READ visibleRegion NOTIFY visibleRegionChanged)
    // The size the after picture will have, known before it is drawn (the
    // output size of the plan): the zoom and its read-out refer to it, so
    // they do not jump while the after picture is being made again.
    Q_PROPERTY(QSize afterSize READ afterSize WRITE setAfterSize NOTIFY geometryRulesChanged)
    // Device pixels per point of the display the view is on.
    Q_PROPERTY(double displayScale READ displayScale WRITE setDisplayScale NOTIFY geometryRulesChanged)

    // Viewing state.
    Q_PROPERTY(double split READ split WRITE setSplit NOTIFY splitChanged)
    Q_PROPERTY(double zoom READ zoom NOTIFY zoomChanged)
    Q_PROPERTY(QPointF offset READ offset NOTIFY offsetChanged)
    Q_PROPERTY(double baseZoom READ baseZoom NOTIFY zoomChanged)
    Q_PROPERTY(QPointF baseOffset READ baseOffset NOTIFY offsetChanged)

    // Derived values.
    Q_PROPERTY(bool hasBefore READ hasBefore NOTIFY picturesChanged)
    Q_PROPERTY(bool hasAfter READ hasAfter NOTIFY picturesChanged)
    Q_PROPERTY(QSizeF fittedSize READ fittedSize NOTIFY geometryRulesChanged)
    Q_PROPERTY(double actualPixelsZoom READ actualPixelsZoom NOTIFY geometryRulesChanged)
    Q_PROPERTY(double maxZoom READ maxZoom NOTIFY geometryRulesChanged)
    Q_PROPERTY(QString readout READ readout NOTIFY readoutChanged)
    Q_PROPERTY(double dividerX READ dividerX NOTIFY dividerXChanged)

    // Tuning: the ease-out's length (ms; 0 jumps), and the largest tile side
    // (0: what the graphics device takes).
    Q_PROPERTY(int animationDuration READ animationDuration WRITE setAnimationDuration NOTIFY tuningChanged)
    Q_PROPERTY(int maxTileSide READ maxTileSide WRITE setMaxTileSide NOTIFY tuningChanged)
    // How many textures are drawn now (tiles of both pictures).
    Q_PROPERTY(int textureCount READ textureCount NOTIFY texturesChanged)
    // Whether the regions still to come are veiled at this zoom: not where
    // the after picture is reduced so far that they look finished already.
    Q_PROPERTY(bool refinementVeiled READ refinementVeiled NOTIFY veiledChanged)

public:
    static constexpr int standardTileSide = 16384;
    static constexpr int easeMilliseconds = 200;

    explicit ComparePictures(QQuickItem* parent = nullptr);
    ~ComparePictures() override;

    QVariant beforeValue() const;
    void setBeforeValue(const QVariant& value);
    QVariant afterValue() const;
    void setAfterValue(const QVariant& value);
    void setBefore(BitmapRef picture);
    void setAfter(BitmapRef picture);
    const BitmapRef& before() const { return before_; }
    const BitmapRef& after() const { return after_; }

    QSize afterSize() const { return afterSize_; }
    void setAfterSize(QSize size);
    QVariantList afterPatches() const { return patches_; }
    void setAfterPatches(const QVariantList& patches);
    QVariantList pending() const { return pending_; }
    void setPending(const QVariantList& pending);
    QRectF visibleRegion() const;

    double displayScale() const { return displayScale_; }
    void setDisplayScale(double scale);

    double split() const { return split_; }
    void setSplit(double split);  // clamped to 0 … 1
    double zoom() const { return zoom_; }
    QPointF offset() const { return offset_; }
    double baseZoom() const { return baseZoom_; }
    QPointF baseOffset() const { return baseOffset_; }

    bool hasBefore() const { return before_.valid(); }
    bool hasAfter() const { return after_.valid(); }
    QSizeF viewSize() const { return {width(), height()}; }
    QSizeF pictureSize() const;  // of the reference picture; empty for none
    QSizeF fittedSize() const;
    double actualPixelsZoom() const;
    double maxZoom() const;
    QString readout() const;
    double dividerX() const { return width() * split_; }

    int animationDuration() const { return animationDuration_; }
    void setAnimationDuration(int ms);
    int maxTileSide() const { return maxTileSide_; }
    void setMaxTileSide(int side);
    int textureCount() const { return textureCount_; }
    bool refinementVeiled() const;

    // What is drawn at this moment (eases towards zoom and offset).
    double shownZoom() const { return shownZoom_; }
    QPointF shownOffset() const { return shownOffset_; }

    // Zoom actions, eased: the target clamped to 1 … maxZoom; at fit the
    // pictures go back to the centre; the offset is kept within its limits.
    Q_INVOKABLE void setZoom(double target);
    Q_INVOKABLE void zoomIn();
    Q_INVOKABLE void zoomOut();
    Q_INVOKABLE void zoomToFit();
    Q_INVOKABLE void zoomToActualPixels();
    // The double click: back to fit when zoomed, else to one-to-one pixels
    // (at least 2×).
    Q_INVOKABLE void toggleZoom();
    // Another picture (or another size of it) is shown: back to fit at
    // once, centred, without easing from the old picture's zoom.
    Q_INVOKABLE void resetView();
    // The mouse wheel without a modifier: pans by (dx, dy) points when
    // zoomed; false at fit, where there is nothing to pan.
    Q_INVOKABLE bool panBy(double dx, double dy);

    // A drag over the pictures (pointer in item coordinates, translation
    // since the press): at fit it moves the divider to the pointer, else it
    // pans.
    Q_INVOKABLE void dragChanged(QPointF pointer, QPointF translation);
    Q_INVOKABLE void dragEnded();
    // A pinch: the magnification since it began.
    Q_INVOKABLE void pinchChanged(double magnification);
    Q_INVOKABLE void pinchEnded();
    // A drag of the divider's handle: started, then moved by dx points.
    Q_INVOKABLE void dividerDragStarted();
    Q_INVOKABLE void dividerDragged(double dx);

Q_SIGNALS:
    void picturesChanged();
    void geometryRulesChanged();
    void splitChanged();
    void zoomChanged();
    void offsetChanged();
    void readoutChanged();
    void dividerXChanged();
    void tuningChanged();
    void texturesChanged();
    void patchesChanged();
    void visibleRegionChanged();
    void veiledChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void releaseResources() override;

private:
    void setZoomState(double zoom, QPointF offset);
    void setBase(double zoom, QPointF offset);
    void showNow();
    void easeTo();
    void rulesChanged();
    QPointF clamp(QPointF offset, double zoom) const;
    int tileSideForDevice() const;

    BitmapRef before_;
    BitmapRef after_;
    QVariantList patches_;
    QVariantList pending_;
    bool lastVeiled_ = false;
    QSize afterSize_;
    QRectF lastVisibleRegion_;
    void announceVisibleRegion();
    double displayScale_ = 1;
    double split_ = 0.5;
    double zoom_ = 1;
    QPointF offset_;
    double baseZoom_ = 1;
    QPointF baseOffset_;
    double dividerStartX_ = 0;

    double shownZoom_ = 1;
    QPointF shownOffset_;
    double easeFromZoom_ = 1;
    QPointF easeFromOffset_;
    QVariantAnimation ease_;

    int animationDuration_ = easeMilliseconds;
    int maxTileSide_ = 0;
    int textureCount_ = 0;
    int deviceTileSide_ = 0;  // learnt on the render thread
    QString lastReadout_;
};

}  // namespace velmora
