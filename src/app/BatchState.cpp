/*
 * Computes a run's progress: of 4 pictures, 1 finished and one half done give 0.375.
 */
#include "app/BatchState.h"

#include <algorithm>

namespace velmora {

double BatchState::fraction() const {
    if (total <= 0) return 1;
    double finished = done + failed;
    if (running) finished += currentProgress;
    return std::min(1.0, finished / total);
}

}  // namespace velmora
