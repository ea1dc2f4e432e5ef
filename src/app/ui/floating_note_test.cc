#include "src/app/ui/floating_note.h"

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace corvel::ui {
namespace {

QWidget* newest(const std::set<QWidget*>& before) {
  for (QWidget* w : FloatingNote::showing()) {
    if (!before.count(w)) return w;
  }
  return nullptr;
}

TEST(FloatingNoteTest, RisesAboveThePointWithoutTakingFocusAndGoesAwayByItself) {
  auto before = FloatingNote::showing();
  FloatingNote::show("Recording. Open the join link again after Stop.", QPoint(400, 300));
  QWidget* first = newest(before);
  ASSERT_NE(first, nullptr);
  before = FloatingNote::showing();
  FloatingNote::show("", QPoint(400, 300));  // an empty note still shows its capsule
  QWidget* second = newest(before);
  ASSERT_NE(second, nullptr);

  // Centred on the point, its bottom 8 above it; both at once, neither moved by the other.
  EXPECT_EQ(first->x() + first->width() / 2, 400);
  EXPECT_EQ(first->geometry().bottom() + 1, 300 - FloatingNote::gap);
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(second->isVisible());
  EXPECT_GT(second->width(), 0);
  const Qt::WindowFlags flags = first->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(first->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_DOUBLE_EQ(first->windowOpacity(), 1.0);

  // Gone after its two seconds, by itself.
  QTRY_VERIFY_WITH_TIMEOUT(FloatingNote::showing().count(first) == 0 && FloatingNote::showing().count(second) == 0, 10000);
}

}  // namespace
}  // namespace corvel::ui
