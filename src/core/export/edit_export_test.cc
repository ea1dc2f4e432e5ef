/*
 * Pins the exact markers, rate conversions and picture sizes that a session yields. One session
 * holding every kind of mark is compared with a complete expected list, so a change in wording,
 * order, colour or filtering shows up as a difference. The rate and size tests work from small
 * numbers that can be checked by hand, plus the extreme values a loaded file could hold.
 */
#include "src/core/export/edit_export.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace {

using base::Uuid;
using EditExport::Color;
using EditExport::Marker;

// Only the text, time and author matter to the markers; the remaining fields are fillers.
Note note(const std::string& text, double at, std::optional<std::string> author = std::nullopt) {
  return Note{Uuid::random(), text, at, std::nullopt, base::Date{}, std::nullopt, std::move(author), std::nullopt};
}

TEST(EditExport, Colors) {
  EXPECT_EQ(EditExport::rawValue(Color::cyan), "cyan");
  EXPECT_EQ(EditExport::colorFromRawValue("green"), Color::green);
  EXPECT_FALSE(EditExport::colorFromRawValue("Green"));
}

TEST(EditExport, MarkersFromNotesCitationsTakesAndCuts) {
  SessionData d;
  const Uuid s = Uuid::random();
  // The comma takes no time and must join the word before it without a space. "ok" ends at 5.5,
  // before its start at 6, to force a negative length.
  d.words = {{"Cut", 4, 4.5, s}, {"this", 4.6, 5, s}, {",", 5, 5, s}, {"ok", 6, 5.5, s}};
  // The first note must vanish from the result, although the second begins with the same word. The
  // last shares time 4 with a take and a cut, to test ties.
  d.notes = {note(" Source ", 1), note("source check", 2), note("hi", 3, "Kim"), note("at cut", 4)};
  Citation src(Uuid::random(), Citation::Kind::source, Uuid::random(), 2.5, std::nullopt, "", Citation::Status::found);
  src.claim = "Water is wet";
  src.year = "2001";
  // Copying src keeps the time at 2.5, so the citations tie and must come out in list order.
  Citation onlyTitle = src;
  onlyTitle.claim.reset();
  onlyTitle.year.reset();
  onlyTitle.title = "Atlas";
  onlyTitle.status = Citation::Status::notFound;
  Citation verse(Uuid::random(), Citation::Kind::verse, Uuid::random(), 2.5, std::nullopt, "", Citation::Status::found);
  verse.reference = "John 3:16";
  verse.translation = "ESV";
  verse.verseText = "For God";
  Citation empty = verse;
  empty.reference.reset();
  empty.translation.reset();
  empty.verseText.reset();
  // With the three verse fields cleared, this note is what the marker has to show.
  empty.note = "nothing found";
  // These last two keep src's claim and year, so their status alone can be what leaves them out.
  Citation searching = src;
  searching.status = Citation::Status::searching;
  Citation failed = src;
  failed.status = Citation::Status::failed;
  d.citations = {src, onlyTitle, verse, empty, searching, failed};
  // Given latest first, so the expected order proves that the result is sorted.
  d.takes = {{Uuid::random(), TakeMark::Kind::stop, 4}, {Uuid::random(), TakeMark::Kind::new_, 0.5}};
  // The last two reach outside the words (a damaged or foreign file): no marker, no crash.
  d.cuts = {{Uuid::random(), {0, 2}}, {Uuid::random(), {3, 3}}, {Uuid::random(), {2, 9}}, {Uuid::random(), {-2, 1}}};

  // The cut over words 0 to 2 starts at 4 and ends with the comma at 5, hence its duration of 1.
  const std::vector<Marker> expected = {
      {0.5, 0, "NEW TAKE", "Take starts here", Color::green},
      {2, 0, "NOTE", "source check", Color::yellow},
      {2.5, 0, "SOURCE", "\u201CWater is wet\u201D \u2014 2001", Color::cyan},
      {2.5, 0, "SOURCE", "Atlas", Color::cyan},
      {2.5, 0, "VERSE", "John 3:16 \u2014 ESV \u2014 \u201CFor God\u201D", Color::cyan},
      {2.5, 0, "VERSE", "nothing found", Color::cyan},
      {3, 0, "NOTE", "Kim: hi", Color::yellow},
      {4, 0, "NOTE", "at cut", Color::yellow},  // equal starts: notes, then takes, then cuts
      {4, 0, "STOP TAKE", "False start \u2014 cut until the next New Take", Color::red},
      {4, 1, "\u2702 CUT", "Cut this,", Color::red},
      {6, 0, "\u2702 CUT", "ok", Color::red},  // ends before it starts: duration 0
  };
  EXPECT_EQ(EditExport::markers(d), expected);
}

TEST(EditExport, Rates) {
  SessionData d;
  const EditExport::Rate plain(d);
  EXPECT_EQ(plain, EditExport::Rate(30, false, 0));
  // rational() leaves the fraction unreduced: 45/30s, not 3/2s.
  EXPECT_EQ(plain.rational(45), "45/30s");
  EXPECT_EQ(plain.startFrame(), 0);
  EXPECT_EQ(plain.timecode(plain.startFrame()), "00:00:00:00");
  // 108000 frames are one hour at 30 fps; the other 45 are one second and 15 frames.
  EXPECT_EQ(plain.timecode(108000 + 45), "01:00:01:15");
  EXPECT_EQ(plain.timecode(-45), "00:00:00:00");  // before the timecode starts
  d.timecode = TimecodeClock{3600, 30000.0 / 1001, true};
  const EditExport::Rate ntsc(d);
  EXPECT_EQ(ntsc.timebase(), 30);
  EXPECT_TRUE(ntsc.ntsc());
  EXPECT_EQ(ntsc.frameDuration(), (std::pair<std::int64_t, std::int64_t>{1001, 30000}));
  EXPECT_EQ(ntsc.rational(90), "90090/30000s");
  // 3600 s x 30000/1001 is 107892.1, which rounds down. Drop-frame skips 108 labels an hour, and
  // 108000 - 108 is the same 107892, so the label below lands exactly on the hour.
  EXPECT_EQ(ntsc.startFrame(), 107892);
  EXPECT_EQ(ntsc.timecode(ntsc.startFrame()), "01:00:00;00");
  // These four lines sit on either side of the 0.001 tolerance: 25.0005 is a plain 25, while
  // 23.976 is 0.024 away from 24.
  EXPECT_EQ(EditExport::Rate(25.0005, false, 0).timebase(), 25);
  EXPECT_FALSE(EditExport::Rate(25.0005, false, 0).ntsc());
  EXPECT_EQ(EditExport::Rate(23.976, false, 0).timebase(), 24);
  EXPECT_TRUE(EditExport::Rate(23.976, false, 0).ntsc());
  EXPECT_EQ(EditExport::Rate(25, false, 0).frames(1.02), 26);  // 25.5 rounds away from zero
  EXPECT_EQ(EditExport::Rate(25, false, 0).frames(-1.02), -26);
}

TEST(EditExport, VideoSize) {
  SessionData d;
  EXPECT_EQ(EditExport::videoSize(d), (EditExport::Size{720, 1280}));
  // Two tiles of 960 make 1920. The second tile's height of 1 must not count, since the first one
  // sets the size.
  d.videoTiles = std::vector<VideoTile>{{0, VideoRegion::full, std::nullopt, 540}, {1, VideoRegion::full, std::nullopt, 1}};
  EXPECT_EQ(EditExport::videoSize(d), (EditExport::Size{1920, 540}));
  d.videoTiles = std::vector<VideoTile>{{0, VideoRegion::full, std::nullopt, 405}};
  EXPECT_EQ(EditExport::videoSize(d), (EditExport::Size{720, 405}));
  d.videoTiles = std::vector<VideoTile>{{0, VideoRegion::full, std::nullopt, std::nullopt}};
  EXPECT_EQ(EditExport::videoSize(d), (EditExport::Size{960, 540}));
  d.videoTiles = std::vector<VideoTile>{};
  EXPECT_EQ(EditExport::videoSize(d), (EditExport::Size{720, 1280}));
  // Heights a damaged file may carry: wider than an int, and still exact.
  d.videoTiles = std::vector<VideoTile>(3, VideoTile{0, VideoRegion::full, std::nullopt, 2147483647});
  // Half of one tile is 2147483647 x 8/9 = 1908874352.9, rounded to 1908874353 and doubled to
  // 3817748706.
  EXPECT_EQ(EditExport::videoSize(d), (EditExport::Size{3 * 3817748706LL, 2147483647}));
  d.videoTiles = std::vector<VideoTile>(2, VideoTile{0, VideoRegion::full, std::nullopt, -2147483647 - 1});
  // The lowest int goes through the same steps: -1908874353.8 rounds to -1908874354, and doubling
  // gives -3817748708.
  EXPECT_EQ(EditExport::videoSize(d), (EditExport::Size{2 * -3817748708LL, -2147483648LL}));
}

}  // namespace
}  // namespace corvel::core
