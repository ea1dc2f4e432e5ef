// Writes a BGRA frame as an RGB PNG file through FFmpeg's PNG encoder, for
// pictures kept as evidence. Any thread; blocks on the file.
#pragma once

#include <filesystem>

#include "src/platform/video/video_frame.h"

namespace corvel::platform {

// False when the frame is empty or the file cannot be encoded or written.
bool writePng(const VideoFrame& frame, const std::filesystem::path& path);

}  // namespace corvel::platform
