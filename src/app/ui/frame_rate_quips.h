// What the floating note says after a recording frame rate is chosen: for
// each rate a fixed list of remarks, one drawn at random on every choice.
#pragma once

#include <string>
#include <vector>

#include "src/core/timing/video_layout.h"

namespace corvel::ui {

const std::vector<std::string>& quips(core::VideoFrameRate rate);
// One of the rate's quips, drawn uniformly; the rate's raw value when it has none.
std::string quip(core::VideoFrameRate rate);

}  // namespace corvel::ui
