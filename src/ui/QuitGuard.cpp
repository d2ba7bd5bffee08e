/*
 * Decides whether closing must ask first, from the shared AppModel and a flag that release() sets
 * and nothing here clears; without a shared model there is nothing to ask about.
 */
#include "ui/QuitGuard.h"

#include "app/AppModel.h"
#include "ui/AppBridge.h"

namespace velmora {

QuitGuard::QuitGuard(QObject* parent) : QObject(parent) {}

bool QuitGuard::picturesBeingSaved(const AppModel& model) {
    if (model.batch() && model.batch()->running) return true;
    return model.saving();
}

bool QuitGuard::mustAsk() const {
    const AppModel* model = AppBridge::sharedModel();
    return !released_ && model && picturesBeingSaved(*model);
}

void QuitGuard::release() {
    if (released_) return;
    released_ = true;
    Q_EMIT releasedChanged();
}

void QuitGuard::quit() { Q_EMIT quitRequested(); }

}  // namespace velmora
