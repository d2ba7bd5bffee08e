/*
 * Turns picture size, view size, display scale and zoom into the numbers the comparison draws and
 * limits itself by. fitted() comes first: its width feeds actualPixels() and maxZoom(), which
 * share one ratio, and its size feeds clampOffset().
 */
#include "ui/CompareGeometry.h"

#include <algorithm>
#include <cmath>

namespace velmora::CompareGeometry {

QSizeF fitted(QSizeF picture, QSizeF view, double displayScale) {
    if (picture.width() <= 0 || picture.height() <= 0 || view.width() <= 0 || view.height() <= 0) return view;
    double scale = std::min(view.height() / picture.height(), view.width() / picture.width());
    // A 400 × 300 picture in a 1000 × 800 view could grow 2.5 times; at display scale 2 it is held
    // to 0.5, giving 200 × 150 points, or 400 × 300 device pixels.
    if (displayScale > 0) scale = std::min(scale, 1 / displayScale);
    return {picture.width() * scale, picture.height() * scale};
}

double snapped(double points, double displayScale) {
    const double scale = displayScale > 0 ? displayScale : 1;
    // At scale 2, 10.3 points become 20.6, rounded to 21 device pixels, or 10.5 points.
    return std::round(points * scale) / scale;
}

namespace {
// picture width ÷ device pixels across the fitted picture; 0 when undefined.
double pixelsPerDevicePixel(double pictureWidth, double fittedWidth, double displayScale) {
    if (pictureWidth <= 0 || !(fittedWidth > 0)) return 0;
    // 6000 pixels across 1000 points at scale 2 give 3.
    return pictureWidth / (fittedWidth * std::max(displayScale, 1.0));
}
}  // namespace

double actualPixels(double pictureWidth, double fittedWidth, double displayScale) {
    const double v = pixelsPerDevicePixel(pictureWidth, fittedWidth, displayScale);
    return v >= 1 ? v : 1;
}

double maxZoom(double pictureWidth, double fittedWidth, double displayScale) {
    const double v = pixelsPerDevicePixel(pictureWidth, fittedWidth, displayScale);
    // A ratio of 3 allows zoom 12; 1.5 would give 6 and is raised to 8.
    return v >= 1 ? std::max(4 * v, defaultMaxZoom) : defaultMaxZoom;
}

QPointF clampOffset(QPointF offset, QSizeF fittedSize, double zoom, QSizeF view) {
    // 1000 points at zoom 2 in a 1000-point view may move 540 either way. A picture much smaller
    // than the view gets limit 0 and stays centred.
    const double limitX = std::max(0.0, (fittedSize.width() * zoom - view.width()) / 2 + edgeSlack);
    const double limitY = std::max(0.0, (fittedSize.height() * zoom - view.height()) / 2 + edgeSlack);
    return {std::clamp(offset.x(), -limitX, limitX), std::clamp(offset.y(), -limitY, limitY)};
}

int readoutPercent(double zoom, double actualPixelsZoom) {
    // Written as a negation so that NaN also ends here.
    if (!(actualPixelsZoom > 0)) return 0;
    return int(std::lround(zoom / actualPixelsZoom * 100));
}

bool refinementVeiled(double devicePixelsPerPixel) { return devicePixelsPerPixel >= veilFromScale; }

}  // namespace velmora::CompareGeometry
