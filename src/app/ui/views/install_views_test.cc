#include "src/app/ui/views/install_views.h"

#include <QApplication>
#include <gtest/gtest.h>

#include "src/app/ui/content_view.h"
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/app/ui/views/line_up_multiview.h"
#include "src/app/ui/views/testing/scripted_views_model.h"
#include "src/app/ui/views/timeline_bar.h"
#include "src/app/ui/views/transcript_search_field.h"
#include "src/app/ui/views/transcript_view.h"
#include "src/app/ui/views/video_area.h"

namespace corvel::ui {
namespace {

// These classes carry no meta-object of their own: found by name, then by type.
template <class T>
T* viewNamed(QWidget* root, const QString& name) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (auto* view = dynamic_cast<T*>(w); view != nullptr && w->accessibleName() == name) return view;
  }
  return nullptr;
}

TEST(InstallViewsTest, FillsTheContentsPlacesAndCoversTheColumnsDuringALineUp) {
  testing::ScriptedShellModel shell;
  testing::ScriptedViewsModel views;
  ContentView content(shell, true);
  installViews(content, views, true);
  content.resize(1440, 860);
  content.show();
  QApplication::processEvents();
  auto* transcript = viewNamed<TranscriptView>(&content, "Transcript");
  ASSERT_NE(transcript, nullptr);
  EXPECT_NE(viewNamed<TranscriptSearchField>(&content, "Transcript search"), nullptr);
  EXPECT_NE(viewNamed<VideoArea>(&content, "Video area"), nullptr);
  EXPECT_NE(viewNamed<TimelineBar>(&content, "Timeline"), nullptr);
  const auto cover = [&] { return viewNamed<LineUpMultiview>(&content, "Line-up multiview"); };
  EXPECT_EQ(cover(), nullptr);
  views.isLiningUpValue.set(true);
  EXPECT_EQ(cover(), nullptr);  // no video, no cover
  views.videoActiveValue.set(true);
  ASSERT_NE(cover(), nullptr);
  EXPECT_EQ(cover()->geometry(), content.columns()->rect());
  // Follow-live is one flag for the window's jump button and the transcript.
  content.setFollowingLive(false);
  content.setFollowingLive(true);
  EXPECT_TRUE(transcript->followLive());
}

// A shell model without the views' side leaves the places as they were.
TEST(InstallViewsTest, AModelWithoutTheViewsSideLeavesThePlacesEmpty) {
  testing::ScriptedShellModel shell;
  ContentView content(shell, true);
  installViewsIfOffered(content, shell, true);
  EXPECT_EQ(viewNamed<TranscriptView>(&content, "Transcript"), nullptr);
  EXPECT_NE(testing::byName(&content, "Timeline"), nullptr);
}

}  // namespace
}  // namespace corvel::ui
