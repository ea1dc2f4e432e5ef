/*
 * Runs the real sheet over a scripted model and compares three things after each action: the
 * region in the model, the box's geometry and the menu's text. Actions enter either through the
 * sheet, as picks and simulated drags, or straight through the model, as setup. Drags are given in
 * pixels and regions in fractions of the picture, so expected values follow from the picture
 * area's size. The settle calls let pending events run before anything is read.
 */
#include "src/app/ui/controls/arrange_cameras_sheet.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "src/app/ui/controls/region_box.h"
#include "src/app/ui/controls/testing/controls_fixture.h"
#include "src/core/timing/video_layout.h"

namespace corvel::ui {
namespace {

using core::VideoRegion;
using testing::ScriptedControlsModel;

struct Sheet {
  ScriptedControlsModel model;
  std::unique_ptr<ArrangeCamerasSheet> sheet;
  explicit Sheet(PhaseKind phase = PhaseKind::stopped) {
    model.phaseValue.set(Phase::of(phase));
    sheet = std::make_unique<ArrangeCamerasSheet>(model);
    sheet->show();
    testing::settle();
  }
  // The sheet holds a reference to the model, so it goes first, and events left over from closing
  // it run while the model still exists.
  ~Sheet() {
    sheet.reset();
    testing::settle();
  }
  // Writes to the model directly, past the sheet and its lock, so a test can place regions even
  // during a recording.
  void set(int strip, std::optional<VideoRegion> region) {
    model.editStrip(strip, [&](core::ChannelStrip& s) { s.videoRegion = region; });
    testing::settle();
  }
  std::optional<VideoRegion> region(int strip) const {
    return model.stripsValue.get()[static_cast<std::size_t>(strip)].videoRegion;
  }
  QSize canvas() const { return sheet->pictureArea()->size(); }
  // A drag of the box's body (from its middle) or its handle, by a translation in pixels.
  void move(int strip, QPoint by) {
    RegionBox* box = sheet->box(strip);
    testing::drag(box, QPoint(box->width() / 2, box->height() / 2), by);
  }
  void resize(int strip, QPoint by) {
    QWidget* handle = sheet->box(strip)->handle();
    testing::drag(handle, QPoint(7, 7), by);
  }
  QStringList items(int strip) const {
    QStringList out;
    for (int i = 0; i < sheet->picker(strip)->count(); ++i) out << sheet->picker(strip)->itemText(i);
    return out;
  }
};

// The tolerance is there because pixel moves divided by the picture's size rarely give exact
// binary fractions. The ASSERT leaves only this helper, in time to avoid reading an empty
// optional.
void expectRegion(const std::optional<VideoRegion>& got, VideoRegion want) {
  ASSERT_TRUE(got.has_value());
  EXPECT_NEAR(got->x, want.x, 1e-9);
  EXPECT_NEAR(got->y, want.y, 1e-9);
  EXPECT_NEAR(got->width, want.width, 1e-9);
  EXPECT_NEAR(got->height, want.height, 1e-9);
}

TEST(ArrangeCamerasSheetTest, PresetCodesAndTheirRegions) {
  const auto& boxes = core::MultiviewLayout::atemBoxes();
  const VideoRegion odd{0.1, 0.2, 0.3, 0.3};
  EXPECT_EQ(ArrangeCamerasSheet::choice(std::nullopt), -1);
  EXPECT_EQ(ArrangeCamerasSheet::choice(boxes[2]), 2);
  EXPECT_EQ(ArrangeCamerasSheet::choice(boxes[7]), 7);
  EXPECT_EQ(ArrangeCamerasSheet::choice(VideoRegion::full), 100);
  EXPECT_EQ(ArrangeCamerasSheet::choice(odd), 101);
  EXPECT_EQ(ArrangeCamerasSheet::region(-1, odd), std::nullopt);
  EXPECT_EQ(ArrangeCamerasSheet::region(101, odd), odd);
  EXPECT_EQ(ArrangeCamerasSheet::region(100, odd), VideoRegion::full);
  EXPECT_EQ(ArrangeCamerasSheet::region(4, odd), boxes[4]);
  // 8 is one past the last box and -7 is below every known code; both hand back the current
  // region, even when that is none.
  EXPECT_EQ(ArrangeCamerasSheet::region(8, odd), odd);
  EXPECT_EQ(ArrangeCamerasSheet::region(-7, std::nullopt), std::nullopt);
}

TEST(ArrangeCamerasSheetTest, PickersSetRegionsAndFollowTheBoxes) {
  Sheet s;
  const auto& boxes = core::MultiviewLayout::atemBoxes();
  // Ten entries: "No camera", eight boxes and "Whole picture", with no "Custom" since nothing is
  // set.
  EXPECT_EQ(s.items(0).size(), 10);
  EXPECT_EQ(s.items(0).front(), "No camera");
  EXPECT_EQ(s.items(0)[3], "Multiview box 3");
  EXPECT_EQ(s.items(0).back(), "Whole picture");
  EXPECT_TRUE(s.sheet->box(0)->isHidden());

  // Emitting the signal does not move the menu's own selection, so the text checked below can only
  // come from the refresh after the model changed.
  s.sheet->picker(0)->activated(3);  // "Multiview box 3"
  testing::settle();
  expectRegion(s.region(0), boxes[2]);
  EXPECT_FALSE(s.sheet->box(0)->isHidden());
  EXPECT_EQ(s.sheet->box(0)->geometry(),
            QRectF(0.5 * s.canvas().width(), 0.5 * s.canvas().height(), 0.25 * s.canvas().width(),
                   0.25 * s.canvas().height())
                .toRect());
  EXPECT_EQ(s.sheet->picker(0)->currentText(), "Multiview box 3");

  // Moved a little to the left: no preset any more, and "Custom" is listed (only now).
  s.move(0, QPoint(-20, 0));
  // 20 of the 680 pixels are about 0.03 of the width, enough to leave the preset.
  EXPECT_LT(s.region(0)->x, 0.5);
  EXPECT_EQ(s.items(0).back(), "Custom");
  EXPECT_EQ(s.sheet->picker(0)->currentText(), "Custom");
  const auto before = s.region(0);
  // Picking the entry already in force must send back the same region, not reset it.
  s.sheet->picker(0)->activated(s.sheet->picker(0)->findText("Custom"));
  EXPECT_EQ(s.region(0), before);

  s.sheet->picker(0)->activated(s.sheet->picker(0)->findText("Whole picture"));
  testing::settle();
  EXPECT_EQ(s.region(0), VideoRegion::full);
  EXPECT_EQ(s.sheet->box(0)->geometry(), QRect(QPoint(0, 0), s.canvas()));
  s.sheet->picker(0)->activated(0);  // "No camera"
  testing::settle();
  EXPECT_EQ(s.region(0), std::nullopt);
  EXPECT_TRUE(s.sheet->box(0)->isHidden());
}

TEST(ArrangeCamerasSheetTest, DraggingMovesAndResizesWithinThePicture) {
  const auto& boxes = core::MultiviewLayout::atemBoxes();
  struct Case {
    const char* name;
    VideoRegion start;
    bool handle;
    QPoint by;
    VideoRegion want;
  };
  // The picture area's size in pixels, checked below before each drag, since the cases' arithmetic
  // rests on it.
  const double w = 680, h = 383;
  // 68 of 680 pixels is 0.1, so x goes from 0.1 to 0.2. A box 0.3 wide stops at x = 0.7, where its
  // right side reaches 1. In the resize cases height follows width: a purely sideways drag from
  // 0.1 to 0.2 also makes the height 0.2, and the 40 pixels downwards do not count. At x = 0.97
  // the minimum of 0.05 would end at 1.02, so x moves back to 0.95.
  const std::vector<Case> cases{
      {"move by a tenth", {0.1, 0.1, 0.2, 0.2}, false, QPoint(68, 0), {0.2, 0.1, 0.2, 0.2}},
      {"bottom-right box pushed further stays", boxes[7], false, QPoint(200, 150), boxes[7]},
      {"past the right edge touches it", {0.5, 0.2, 0.3, 0.3}, false, QPoint(400, 0), {0.7, 0.2, 0.3, 0.3}},
      {"resize right stops at the far edge", {0.8, 0.1, 0.1, 0.1}, true, QPoint(300, 0), {0.8, 0.1, 0.2, 0.2}},
      {"resize far left stops at the minimum", {0.3, 0.3, 0.4, 0.4}, true, QPoint(-600, 40), {0.3, 0.3, 0.05, 0.05}},
      {"near the far edge the store keeps the minimum inside", {0.97, 0.2, 0.03, 0.03}, true, QPoint(10, 0),
       {0.95, 0.2, 0.05, 0.05}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sheet s;
    ASSERT_EQ(s.canvas(), QSize(static_cast<int>(w), static_cast<int>(h)));
    s.set(1, c.start);
    if (c.handle) {
      s.resize(1, c.by);
    } else {
      s.move(1, c.by);
    }
    expectRegion(s.region(1), c.want);
    // The menu must still name the preset: the push against the edge may not leave the region
    // slightly different, or choice would call it custom.
    if (c.want == boxes[7]) {
      EXPECT_EQ(s.sheet->picker(1)->currentText(), "Multiview box 8");
    }
  }
}

TEST(ArrangeCamerasSheetTest, ABoxIsNeverHandedOverOutsideThePictureOrBelowTheMinimum) {
  // A store that keeps exactly what it gets: the sheet itself must not hand
  // over a box outside the picture or smaller than the minimum.
  Sheet s;
  // With the model's own clamping off, the limits seen below are those of the sheet and its boxes
  // alone.
  s.model.clampRegions = false;
  s.set(0, VideoRegion{0.4, 0.4, 0.2, 0.2});
  s.move(0, QPoint(-2000, -2000));
  expectRegion(s.region(0), {0, 0, 0.2, 0.2});
  // The far corner is limited by the box's size: 1 - 0.2 = 0.8 on both axes.
  s.move(0, QPoint(5000, 5000));
  expectRegion(s.region(0), {0.8, 0.8, 0.2, 0.2});
  s.resize(0, QPoint(-5000, 0));  // dragged to nothing
  expectRegion(s.region(0), {0.8, 0.8, 0.05, 0.05});
  // Starts below the minimum and close to the edge: growing to 0.05 from x = 0.98 would reach
  // 1.03, so the box has to shift left to 0.95.
  s.set(0, VideoRegion{0.98, 0.5, 0.02, 0.02});
  s.resize(0, QPoint(3, 0));
  expectRegion(s.region(0), {0.95, 0.5, 0.05, 0.05});
}

TEST(ArrangeCamerasSheetTest, TwoStripsOnOneBoxAndTheLockDuringARecording) {
  Sheet s(PhaseKind::recording);
  const VideoRegion same{0.25, 0.5, 0.25, 0.25};
  s.set(0, same);
  s.set(2, same);
  EXPECT_EQ(s.sheet->box(0)->geometry(), s.sheet->box(2)->geometry());
  // Qt paints children in list order, so the later index is the box on top, even though both have
  // the same geometry.
  const auto children = s.sheet->pictureArea()->children();
  EXPECT_GT(children.indexOf(s.sheet->box(2)), children.indexOf(s.sheet->box(0))) << "strip 2 uppermost";

  EXPECT_TRUE(s.sheet->locked());
  EXPECT_FALSE(s.sheet->pictureArea()->isEnabled());
  EXPECT_FALSE(s.sheet->picker(0)->isEnabled());
  EXPECT_NE(testing::byName<QLabel>(s.sheet.get(), "Stop recording to change cameras."), nullptr);
  // The drag is sent to a disabled box and must leave the model's region untouched.
  s.move(0, QPoint(50, 0));
  EXPECT_EQ(s.region(0), same);
  // The lock covers the cameras only; "Done" has to go on closing the sheet.
  auto* done = testing::byName<QPushButton>(s.sheet.get(), "Done");
  done->click();
  testing::settle();
  EXPECT_FALSE(s.sheet->isVisible());
}

}  // namespace
}  // namespace corvel::ui
