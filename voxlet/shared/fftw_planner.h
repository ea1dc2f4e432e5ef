// FFTW's planner (making and destroying plans) is not thread-safe, while
// executing a plan on distinct buffers is. Every part of the package that
// makes or destroys an FFTW plan holds this one process-wide lock meanwhile.
#pragma once

#include <mutex>

namespace voxlet {

std::mutex& fftwPlannerMutex();

}  // namespace voxlet
