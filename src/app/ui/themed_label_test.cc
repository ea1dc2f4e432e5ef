// A word-wrapped ThemedLabel lays its text out itself; what the user can do
// with a selectable one must still work on that layout.
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <gtest/gtest.h>

#include "src/app/ui/themed.h"

namespace corvel::ui {
namespace {

TEST(ThemedLabel, AWrappedSelectableLabelCopiesWhatIsDraggedOverAndAllOnADoubleClick) {
  const QString text = "Quoted " + QString(300, QChar('m')) + " end";
  ThemedLabel label(text, ThemeColor::ink, Theme::font(13));
  label.setWordWrap(true);
  label.setTextInteractionFlags(Qt::TextSelectableByMouse);
  label.resize(200, label.heightForWidth(200));
  label.show();
  QApplication::processEvents();
  ASSERT_GT(label.height(), 4 * QFontMetrics(label.font()).lineSpacing()) << "the run did not wrap";

  // From the first letter to the middle of the second line.
  const int line = QFontMetrics(label.font()).lineSpacing();
  QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(1, line / 2));
  QTest::mouseMove(&label, QPoint(100, line + line / 2));
  QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(100, line + line / 2));
  QApplication::clipboard()->clear();
  QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
  const QString copied = QApplication::clipboard()->text();
  EXPECT_TRUE(text.startsWith(copied)) << copied.toStdString();
  // "Quoted " fills the first line; the run that fits no line starts the second.
  EXPECT_GT(copied.size(), QString("Quoted ").size() + 3) << "the drag reached the second line";
  EXPECT_LT(copied.size(), text.size());

  QTest::mouseDClick(&label, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), text);
}

}  // namespace
}  // namespace corvel::ui
