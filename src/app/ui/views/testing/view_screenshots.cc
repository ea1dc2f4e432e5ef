/*
 * Builds views on scripted models, shows them and saves each as a picture. The first loop makes
 * five pictures per appearance from separate scenes, and the second adds the main window's
 * content, twelve files in all. A scene follows a fixed order: the theme is set, the model filled,
 * the widgets built and shown, and the picture saved. The theme is global state, so the appearance
 * found at the start is put back at the end.
 */
#include "src/app/ui/views/testing/view_screenshots.h"

#include <stdexcept>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include "src/app/ui/content_view.h"
#include "src/app/ui/screenshots.h"
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/app/ui/views/install_views.h"
#include "src/app/ui/theme.h"
#include "src/app/ui/themed.h"
#include "src/app/ui/views/line_up_multiview.h"
#include "src/app/ui/views/testing/scripted_views_model.h"
#include "src/app/ui/views/tile_view.h"
#include "src/app/ui/views/timeline_bar.h"
#include "src/app/ui/views/transcript_search_field.h"
#include "src/app/ui/views/transcript_view.h"
#include "src/app/ui/views/video_area.h"
#include "src/core/session/session.h"

namespace corvel::ui::testing {
namespace {

// Handling an event can post further ones, such as layout and paint requests, so a single round
// may not be enough.
void settle() {
  for (int i = 0; i < 6; ++i) QApplication::processEvents();
}


// A stopped session with every kind of mark on its transcript.
void markEverything(ScriptedViewsModel& model) {
  core::Session& s = model.sessionRef();
  // Lines change speaker every 23 words. Only two of the three speakers are renamed below, so the
  // third shows the name the session gave.
  fillSession(s, 260, 23, 3);
  auto speakers = s.speakers().get();
  s.rename(speakers[0].id, "Maya");
  s.rename(speakers[1].id, "Jonas");
  const auto& words = s.words().get();
  // Times are read from the words so that the marks fall on word boundaries: words start 0.4 s
  // apart, which puts this one at 12 s and the next mark, at word 52, at 20.8 s.
  s.addTake(core::TakeMark::Kind::stop, words[30].start);
  s.addTake(core::TakeMark::Kind::new_, words[52].start);
  s.markCut({60, 66});
  // A stretch whose audio the disk never took.
  s.markWordsOverGaps({{"audio.m4a", words[40].start, words[46].end}}, "audio.m4a");
  const core::Note note = s.addNote("Great quote for the trailer", words[8].start, std::nullopt, std::nullopt,
                                    base::Uuid::random());
  s.setNoteContext(note.id, base::IndexRange{3, 9});
  s.setDuration(words.back().end);
  s.setVolatile("and that is where");
  model.phaseValue.set(PhaseKind::stopped);
  model.hasPlayerAnswer = true;
  // Word 72 starts at 28.8 s and lasts 0.3 s, so 0.05 s later the playhead is well inside it.
  model.playheadValue.set(words[72].start + 0.05);
  model.setSearchQuery("podcast");
  // Moves to the second match, word 19, so the current one has ordinary matches on both sides.
  model.nextMatch();
  // The search left a scroll request behind; clearing it keeps the find indicator out of the
  // picture.
  model.scrollRequestValue.set(std::nullopt);
}


}  // namespace

std::vector<std::filesystem::path> writeViewScreenshots(const std::filesystem::path& folder) {
  std::error_code ec;
  // A folder that already exists is no error here, so pictures can be written into the same one
  // again.
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::runtime_error("Couldn't make " + folder.string() + ": " + ec.message());
  std::vector<std::filesystem::path> written;
  const bool wasDark = Theme::isDark();
  const platform::VideoFrame multiview = testPicture(1920, 1080);
  for (bool dark : {false, true}) {
    // Set before any widget of this round is built, so they start out in the right appearance.
    Theme::setDark(dark);
    const std::string look = dark ? "dark" : "light";
    {
      ScriptedViewsModel model;
      markEverything(model);
      Surface page(ThemeColor::page);
      auto* stack = new QVBoxLayout(&page);
      stack->setContentsMargins(0, 16, 0, 0);
      auto* search = new TranscriptSearchField(model);
      auto* searchRow = new QHBoxLayout;
      searchRow->setContentsMargins(28, 0, 28, 6);
      searchRow->addWidget(search);
      stack->addLayout(searchRow);
      // Motion is reduced, so no speaker tag is caught halfway through its pop.
      auto* view = new TranscriptView(model, true);
      stack->addWidget(view, 1);
      page.resize(760, 720);
      page.show();
      settle();
      view->refresh();
      // Done after the refresh, so the picture begins at the first line wherever the view had
      // scrolled.
      view->verticalScrollBar()->setValue(0);
      written.push_back(saveScreenshot(&page, folder, "views-transcript-" + look));
    }
    {
      ScriptedViewsModel model;
      // The words end at 79.9 s, far before the marks below; the clock of 3890 s, or 1:04:50, is
      // what makes room for them.
      fillSession(model.sessionRef(), 200);
      core::Session& s = model.sessionRef();
      s.addTake(core::TakeMark::Kind::stop, 900);
      s.addTake(core::TakeMark::Kind::new_, 1300);
      s.addNote("Ask about the tour", 2100, std::nullopt, std::nullopt, base::Uuid::random());
      s.markCut({20, 40});
      model.phaseValue.set(PhaseKind::recording);
      model.clockValue.set(3890);
      TimelineBar bar(model);
      bar.resize(1200, 70);
      bar.show();
      written.push_back(saveScreenshot(&bar, folder, "views-timeline-recording-" + look));
      // The same bar goes from recording to playback through the model alone, which also exercises
      // its reaction to changes.
      model.phaseValue.set(PhaseKind::stopped);
      model.hasPlayerAnswer = true;
      // 42 minutes, which still holds the note at 2100 s, both citations and the playhead.
      s.setDuration(2520);
      core::Citation c;
      c.id = base::Uuid::random();
      c.kind = core::Citation::Kind::verse;
      c.noteID = base::Uuid::random();
      c.time = 1700;
      s.addCitation(c);
      c.kind = core::Citation::Kind::source;
      c.time = 400;
      s.addCitation(c);
      model.playbackRateValue.set(1.5);
      model.playheadValue.set(1115);
      written.push_back(saveScreenshot(&bar, folder, "views-timeline-playback-" + look));
    }
    {
      ScriptedViewsModel model;
      model.live.show(&multiview, 0.0);
      std::vector<core::ChannelStrip> strips(3);
      // Three quarters of the 1920 by 1080 picture, each 960 by 540; the bottom right one stays
      // unused.
      const core::VideoRegion regions[3] = {{0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0, 0.5, 0.5, 0.5}};
      for (int i = 0; i < 3; ++i) strips[static_cast<std::size_t>(i)].videoRegion = regions[i];
      model.stripsValue.set(strips);
      model.panelVideoAnswer = PanelVideo{&model.live, regions[1], 0.5, 1, 0};
      model.videoActiveValue.set(true);
      Surface page(ThemeColor::cream);
      auto* row = new QHBoxLayout(&page);
      row->setContentsMargins(12, 12, 12, 12);
      row->setSpacing(16);
      auto* area = new VideoArea(model);
      area->setFixedSize(276, 491);
      row->addWidget(area);
      auto* tiles = new QVBoxLayout;
      tiles->setSpacing(10);
      for (int i = 0; i < 3; ++i) {
        auto* tile = new TileView({&model.live, regions[i], 0.5, i == 2, 0, false});
        // 240 by 135 has the 16:9 shape of a quarter, so the region fits without losing an edge.
        tile->setFixedSize(240, 135);
        tiles->addWidget(tile);
      }
      tiles->addStretch(1);
      row->addLayout(tiles);
      page.show();
      written.push_back(saveScreenshot(&page, folder, "views-video-" + look));

      // Started 65 s ago, so lineUpElapsed() gives about "1:05".
      model.lineUpStart = base::Date{base::Date::now().sinceReferenceDate - 65};
      model.lineUpSyncedValue.set({1});
      strips[0].label = "Maya";
      // The third strip is given no label, which lets stripName() answer with "Mic 3".
      strips[1].label = "Jonas";
      model.stripsValue.set(strips);
      LineUpMultiview lineUp(model);
      lineUp.resize(1100, 700);
      lineUp.show();
      written.push_back(saveScreenshot(&lineUp, folder, "views-lineup-" + look));
    }
  }
  // The main window's content with these views in their places, mid-playback.
  for (bool dark : {false, true}) {
    Theme::setDark(dark);
    ScriptedShellModel shell;
    shell.phaseValue.set(PhaseKind::stopped);
    ScriptedViewsModel model;
    markEverything(model);
    // Both models hold the same session object, so the shell and the installed views show the same
    // transcript.
    shell.sessionValue.set(model.sessionValue.get());
    model.live.show(&multiview, 0.0);
    model.panelVideoAnswer = PanelVideo{&model.live, {0.5, 0, 0.5, 0.5}, 0.5, 1, 0};
    ContentView content(shell, true);
    installViews(content, model, true);
    content.resize(1440, 860);
    content.show();
    written.push_back(saveScreenshot(&content, folder, std::string("views-main-") + (dark ? "dark" : "light")));
  }
  Theme::setDark(wasDark);
  return written;
}

}  // namespace corvel::ui::testing
