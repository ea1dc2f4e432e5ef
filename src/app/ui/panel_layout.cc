#include "src/app/ui/panel_layout.h"

#include <algorithm>

namespace corvel::ui {
namespace {

// Room kept for the transcript pane, and the smallest sidebar and citations column.
constexpr double kTranscript = 440;
constexpr double kSidebar = 320;
constexpr double kCitations = 300;
// The centre column's padding, and the strip area (230 high plus 12 spacing) under the video.
constexpr double kPadding = 24;
constexpr double kStrips = 242;
constexpr double kMinVideo = 276;

}  // namespace

PanelLayout::PanelLayout(double width, double height, bool strips) {
  const double fit = (height - kPadding - (strips ? kStrips : 0)) * 9.0 / 16.0;
  const double avail = width - kTranscript - kSidebar - kCitations - kPadding;
  const double video = std::max(kMinVideo, std::min(fit, avail));
  centerWidth = video + kPadding;
  const double spare = width - centerWidth - kTranscript - kSidebar - kCitations;
  sidebarWidth = spare >= 0 ? kSidebar + std::min(spare * 0.25, 120.0) : kSidebar;
  citationsWidth = spare >= 0 ? kCitations + std::min(spare * 0.2, 100.0) : kCitations;
}

}  // namespace corvel::ui
