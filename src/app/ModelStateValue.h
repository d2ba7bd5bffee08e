// ModelState as the views see it: the case's name and its payload.
#pragma once

#include <QMetaType>
#include <QString>

#include "core/ModelState.h"

namespace velmora {

struct ModelStateValue {
    Q_GADGET
    // "ready", "downloadNeeded", "downloading", "unsupported", "failed"
    Q_PROPERTY(QString kind READ kind)
    Q_PROPERTY(double progress READ progress)  // while downloading, 0 to 1
    Q_PROPERTY(QString message READ message)   // when failed

public:
    ModelState value;

    QString kind() const;
    double progress() const;
    QString message() const;

    friend bool operator==(const ModelStateValue&, const ModelStateValue&) = default;
};

}  // namespace velmora

Q_DECLARE_METATYPE(velmora::ModelStateValue)
