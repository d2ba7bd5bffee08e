// The application model's types as QML knows them. The application layer has
// no QML of its own; these declarations name its classes and values for the
// views (registered with the Velmora module).
#pragma once

#include <QtQml/qqml.h>

#include "app/AppModel.h"
#include "app/BatchState.h"
#include "app/BitmapRef.h"
#include "app/ModelStateValue.h"
#include "app/PhotoListModel.h"
#include "app/PreviewResult.h"
#include "app/SettingsValue.h"

namespace velmora {

struct AppModelForeign {
    Q_GADGET
    QML_FOREIGN(velmora::AppModel)
    QML_NAMED_ELEMENT(AppModel)
    QML_UNCREATABLE("The application has one model: App.model.")
};

struct PhotoListModelForeign {
    Q_GADGET
    QML_FOREIGN(velmora::PhotoListModel)
    QML_NAMED_ELEMENT(PhotoListModel)
    QML_UNCREATABLE("The photo list belongs to the application model.")
};

struct SettingsValueForeign {
    Q_GADGET
    QML_FOREIGN(velmora::SettingsValue)
    QML_VALUE_TYPE(settingsValue)
};

struct BatchStateForeign {
    Q_GADGET
    QML_FOREIGN(velmora::BatchState)
    QML_VALUE_TYPE(batchState)
};

struct ModelStateValueForeign {
    Q_GADGET
    QML_FOREIGN(velmora::ModelStateValue)
    QML_VALUE_TYPE(modelStateValue)
};

struct PreviewResultForeign {
    Q_GADGET
    QML_FOREIGN(velmora::PreviewResult)
    QML_VALUE_TYPE(previewResult)
};

struct BitmapRefForeign {
    Q_GADGET
    QML_FOREIGN(velmora::BitmapRef)
    QML_VALUE_TYPE(bitmapRef)
};

}  // namespace velmora
