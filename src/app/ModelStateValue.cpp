/*
 * Turns the model state's variant into plain values for the views: a word for the active case, and
 * a payload that reads as 0 or empty text in other cases.
 */
#include "app/ModelStateValue.h"

namespace velmora {

QString ModelStateValue::kind() const {
    // The numbers are positions in the variant, so reordering its alternatives would change these
    // words without a compile error.
    switch (value.value.index()) {
    case 0: return QStringLiteral("ready");
    case 1: return QStringLiteral("downloadNeeded");
    case 2: return QStringLiteral("downloading");
    case 3: return QStringLiteral("unsupported");
    default: return QStringLiteral("failed");
    }
}

double ModelStateValue::progress() const {
    if (auto d = std::get_if<ModelState::Downloading>(&value.value)) return d->progress;
    return 0;
}

QString ModelStateValue::message() const {
    if (auto f = std::get_if<ModelState::Failed>(&value.value)) return QString::fromStdString(f->message);
    return {};
}

}  // namespace velmora
