#include "src/app/ui/panel_layout.h"

#include <gtest/gtest.h>

namespace corvel::ui {
namespace {

struct Case {
  double width, height;
  bool strips;
  double transcript, center, sidebar, citations;
};

TEST(PanelLayoutTest, SharesTheWidthByTheRule) {
  const Case cases[] = {
      // At the smallest window every height gives the same columns, on both roles.
      {1340, 700, true, 420, 300, 320, 300},
      {1340, 1400, true, 420, 300, 320, 300},
      {1340, 1400, false, 420, 300, 320, 300},
      {1440, 900, true, 440, 380, 320, 300},
      {2560, 1400, true, 1058.125, 661.875, 440, 400},
      // Tall enough for a wide video, too narrow for it: the video stays at its minimum.
      {1350, 1600, true, 430, 300, 320, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << (c.strips ? " host" : " viewer"));
    const PanelLayout layout(c.width, c.height, c.strips);
    EXPECT_DOUBLE_EQ(layout.centerWidth, c.center);
    EXPECT_DOUBLE_EQ(layout.sidebarWidth, c.sidebar);
    EXPECT_DOUBLE_EQ(layout.citationsWidth, c.citations);
    EXPECT_DOUBLE_EQ(layout.transcriptWidth(c.width), c.transcript);
  }
}

TEST(PanelLayoutTest, SpareWidthStopsGrowingTheSideColumnsAtTheirLimits) {
  // Spare = width - center - 1060; the sidebar stops at 480 spare, the citations at 500.
  const PanelLayout sidebarFull(1360 + 480, 700, true);  // video held at 276 by the height
  EXPECT_DOUBLE_EQ(sidebarFull.sidebarWidth, 440);
  EXPECT_DOUBLE_EQ(sidebarFull.citationsWidth, 396);
  const PanelLayout atLimits(1360 + 500, 700, true);
  EXPECT_DOUBLE_EQ(atLimits.sidebarWidth, 440);
  EXPECT_DOUBLE_EQ(atLimits.citationsWidth, 400);
  const PanelLayout wider(3000, 700, true);
  EXPECT_DOUBLE_EQ(wider.sidebarWidth, 440);
  EXPECT_DOUBLE_EQ(wider.citationsWidth, 400);
  EXPECT_DOUBLE_EQ(wider.transcriptWidth(3000) - atLimits.transcriptWidth(1860), 3000 - 1860);
}

TEST(PanelLayoutTest, AViewerGivesTheStripsRoomToTheVideo) {
  const PanelLayout host(2560, 1000, true);
  const PanelLayout viewer(2560, 1000, false);
  EXPECT_DOUBLE_EQ(viewer.centerWidth - host.centerWidth, 242 * 9.0 / 16.0);
}

}  // namespace
}  // namespace corvel::ui
