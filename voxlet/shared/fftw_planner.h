// FFTW's planner (plan creation and destruction) is not thread-safe, while
// executing distinct plans on distinct buffers is: every planner call of the
// package holds this one lock.
#pragma once

#include <mutex>

namespace voxlet {

inline std::mutex& fftwPlannerMutex() {
  static std::mutex m;
  return m;
}

}  // namespace voxlet
