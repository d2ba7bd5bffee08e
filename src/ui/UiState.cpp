/*
 * Keeps the main window's geometry and maximized flag in an INI file, and corrects a stored
 * rectangle before it is used again. Every read or write opens its own QSettings, which writes
 * pending changes when destroyed, so a later read sees them.
 */
#include "ui/UiState.h"

#include <QSettings>

#include <algorithm>
#include <memory>

namespace velmora {

std::unique_ptr<QSettings> UiState::open() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Velmora"),
                                       QStringLiteral("state"));
}

QRect WindowMemory::fit(const QRect& stored, const QRect& available, int minimumWidth, int minimumHeight) {
    if (!stored.isValid()) return {};
    if (!available.isValid()) return stored;
    // The inner max keeps the upper bound from falling below the lower, which std::clamp forbids:
    // a minimum of 800 on a 600 wide area gives 800.
    const int width = std::clamp(stored.width(), minimumWidth, std::max(minimumWidth, available.width()));
    const int height = std::clamp(stored.height(), minimumHeight, std::max(minimumHeight, available.height()));
    // QRect's right() is left + width - 1, hence the + 1: an area 0 to 1919 and a width of 800
    // allow x up to 1120.
    const int x = std::clamp(stored.x(), available.left(), std::max(available.left(), available.right() + 1 - width));
    const int y = std::clamp(stored.y(), available.top(), std::max(available.top(), available.bottom() + 1 - height));
    return {x, y, width, height};
}

QRect WindowMemory::restored(const QRectF& available, int minimumWidth, int minimumHeight) const {
    return fit(UiState::open()->value(QStringLiteral("window/geometry")).toRect(), available.toRect(), minimumWidth,
               minimumHeight);
}

bool WindowMemory::maximized() const { return UiState::open()->value(QStringLiteral("window/maximized")).toBool(); }

void WindowMemory::store(const QRectF& geometry, bool maximized) {
    auto settings = UiState::open();
    if (geometry.isValid()) settings->setValue(QStringLiteral("window/geometry"), geometry.toRect());
    settings->setValue(QStringLiteral("window/maximized"), maximized);
}

}  // namespace velmora
