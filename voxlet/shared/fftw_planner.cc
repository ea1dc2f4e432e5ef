/*
 * Holds the mutex as a function-local static, whose first-use initialization is thread-safe.
 */
#include "voxlet/shared/fftw_planner.h"

namespace voxlet {

std::mutex& fftwPlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace voxlet
