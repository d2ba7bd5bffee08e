// The geometry rules of the before/after comparison: how a picture is fitted
// into the view, which zoom shows one picture pixel per device pixel, how far
// the user may zoom, and how far a zoomed picture may be pulled aside.
//
// Plain functions of plain values; sizes of the view and of the fitted
// picture are in points, picture sizes in pixels. No Qt Quick, no state.
#pragma once

#include <QPointF>
#include <QSizeF>

namespace velmora::CompareGeometry {

// How far (points) a zoomed picture's edge may be pulled inside the view.
inline constexpr double edgeSlack = 40;
// The zoom below which the picture counts as fitted (drags move the divider).
inline constexpr double fitTolerance = 1.001;
// The zoom above which a double click goes back to fit.
inline constexpr double zoomedTolerance = 1.01;
// One press of the zoom buttons.
inline constexpr double zoomStep = 1.6;
// The least and the usual largest zoom.
inline constexpr double minZoom = 1;
inline constexpr double defaultMaxZoom = 8;

// The picture scaled uniformly to fit inside the view, but never beyond one
// picture pixel per device pixel when `displayScale` is given (a picture
// smaller than the view is shown at 100 %); the view's own size when there
// is no picture or either has a zero side.
QSizeF fitted(QSizeF picture, QSizeF view, double displayScale = 0);

// A length in points put on the device pixel grid, so that a picture at
// 100 % lands pixel on pixel.
double snapped(double points, double displayScale);

// The zoom at which one picture pixel covers one device pixel, at least 1.
// `fittedWidth` is the fitted width in points; a picture width of 0 means
// there is no picture.
double actualPixels(double pictureWidth, double fittedWidth, double displayScale);

// The largest zoom: four times the actual-pixels zoom for large pictures,
// and never less than 8.
double maxZoom(double pictureWidth, double fittedWidth, double displayScale);

// The offset limited per axis to ±max(0, (fitted × zoom − view) ÷ 2 + 40).
QPointF clampOffset(QPointF offset, QSizeF fittedSize, double zoom, QSizeF view);

// The zoom read-out: zoom ÷ actual-pixels zoom as a whole percentage
// (halves away from zero).
int readoutPercent(double zoom, double actualPixelsZoom);

// The scale (device pixels per picture pixel) from which the regions the AI
// model has still to refine are veiled. Reduced further, the stand-in looks
// as the finished result will: on a photo-like picture enlarged 2×, the two
// differ by 1.7 levels on average at 1/8, 2.8 at 1/4 and 4.9 at full size,
// so below 1/7 the after side already shows what will be saved.
inline constexpr double veilFromScale = 1.0 / 7;
bool refinementVeiled(double devicePixelsPerPixel);

}  // namespace velmora::CompareGeometry
