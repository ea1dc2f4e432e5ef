// The model's frame hubs and relay are the views' own (one hub per video
// source, tested with the tiles that show it); the model names them here.
#pragma once

#include "src/app/ui/views/frame_hub.h"

namespace corvel::app {

using ui::FrameHub;
using ui::FrameRelay;

}  // namespace corvel::app
