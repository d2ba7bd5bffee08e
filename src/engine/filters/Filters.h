// All of the engine's picture filters (conventions: see WorkingImage.h).
#pragma once

#include "engine/filters/AdjustmentFilter.h"
#include "engine/filters/AutoAdjust.h"
#include "engine/filters/Dissolve.h"
#include "engine/filters/HighlightShadowAdjust.h"
#include "engine/filters/LanczosScale.h"
#include "engine/filters/NoiseReduction.h"
#include "engine/filters/SharpenLuminance.h"
#include "engine/filters/ToneCurve.h"
#include "engine/filters/UnsharpMask.h"
#include "engine/filters/Vibrance.h"
#include "engine/filters/WorkingImage.h"
