// Pictures of the transcript, timeline, video and line-up views for people
// to look at (not to compare pixel by pixel), each in the light and the dark
// appearance, written as PNG files into a folder: the transcript with every
// kind of mark, the timeline while recording and in playback, the video area
// beside camera tiles, the line-up multiview, and the main window's content
// with these views in their places.
#pragma once

#include <filesystem>
#include <vector>

namespace corvel::ui::testing {

// Returns the files written. Throws std::runtime_error when the folder
// cannot be made or a picture cannot be written.
std::vector<std::filesystem::path> writeViewScreenshots(const std::filesystem::path& folder);

}  // namespace corvel::ui::testing
