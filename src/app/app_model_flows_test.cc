// The application model's video, search, edit, citation and export members
// over its real recording road: file-backed audio devices and the
// file-backed multiview as the video input.
#include <gtest/gtest.h>

#include <fstream>

#include "src/app/app_model.h"
#include "src/app/flows/citation_lookup.h"
#include "src/app/flows/testing/recording_desktop.h"
#include "src/app/flows/video_flow.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/model_exporter.h"
#include "src/capture/audio_file_reader.h"
#include "src/capture/testing/video_test_support.h"
#include "src/core/session/session.h"
#include "src/core/testing/tool_runner.h"

namespace corvel::app {
namespace {

using core::testing::runTool;
using core::testing::shellQuote;
using testing::AppHarness;
using testing::waitFor;
using Kind = AppModel::Phase::Kind;

// Cuts the picture into quarters, numbered row by row. The integer division picks the row:
// camera(1) starts at 0.5, 0 and camera(2) at 0, 0.5, so indices 0 to 3 never overlap.
core::VideoRegion camera(int i) { return core::VideoRegion{(i % 2) * 0.5, (i / 2) * 0.5, 0.5, 0.5}; }

// Answers every lookup as found at once, whatever the kind, so the citation tests depend on no
// outside service and can expect the status found.
class AnsweringLookup final : public CitationLookup {
 public:
  base::Json run(core::Citation::Kind, const std::string& excerpt) override {
    return base::Json{{"found", true}, {"title", "About " + excerpt}};
  }
};

TEST(AppModelFlows, ARecordingWithTheMultiviewHoldsItsVideoAndEveryExportOpens) {
  // Plays on like a camera: the file's ten seconds at four times real speed
  // could be over before a busy machine reaches the recording.
  capture::testing::VideoDevices video({.speed = 4, .atEnd = platform::FileVideoOptions::AtEnd::loop});
  // Declared after the video devices, so it is destroyed before them: the launched model never
  // outlives the input it captures from.
  AppHarness h;
  // Set before launch, because the checks right after it expect the input to be selected and
  // running already, without a wait.
  h.settings.set("videoDevice", capture::testing::kMultiview);
  h.engine->script = testing::scriptedWords(8, 0.8, 38400);
  auto& m = h.launch();
  auto desktop = std::make_shared<testing::RecordingDesktop>();
  m.setDesktop(desktop);
  ASSERT_EQ(m.selectedVideoDeviceID().get(), capture::testing::kMultiview);
  ASSERT_TRUE(m.videoActive().get());
  h.setUpStrips();
  for (int i = 0; i < 3; ++i) m.setVideoRegion(camera(i), i);
  ASSERT_TRUE(m.stripVideo(0));
  EXPECT_EQ(m.panelVideo()->strip, 0);

  ASSERT_TRUE(h.startAndWait());
  ASSERT_TRUE(h.recordUntil(4));
  // Leaves the one take counted after the stop; the mark made later on the stopped session brings
  // the count to two.
  m.markTake(core::TakeMark::Kind::stop);
  m.setVideoRegion(std::nullopt, 0);  // refused while recording
  EXPECT_TRUE(m.strips()->at(0).videoRegion);
  ASSERT_TRUE(h.recordUntil(8));
  ASSERT_TRUE(h.stopAndWait());
  ASSERT_TRUE(m.folder().get());
  const auto folder = *m.folder().get();

  const auto session = m.session().get();
  ASSERT_TRUE(session->videoTiles().get());
  EXPECT_EQ(session->videoTiles().get()->size(), 3u);
  ASSERT_TRUE(session->videoSync().get());
  EXPECT_EQ(session->takes()->size(), 1u);
  ASSERT_TRUE(std::filesystem::is_regular_file(folder / "video.mov"));
  // Prints nothing but the codec name of the first video stream, so the whole output can be
  // compared as one line.
  const auto probe = runTool("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " +
                             shellQuote((folder / "video.mov").string()));
  EXPECT_EQ(probe.output, "h264\n");
  // Read back from disk through a store of its own, so the comparison is with what was saved and
  // not with the session in memory.
  const auto stored = core::SessionStore(h.root()).load(folder);
  EXPECT_EQ(stored.videoSync, session->videoSync().get());
  EXPECT_FALSE(m.videoSyncStatus().empty());

  // Played back, the recorded tiles show the session's own video.
  ASSERT_TRUE(m.hasPlayer());
  const auto tile = m.stripVideo(1);
  ASSERT_TRUE(tile);
  // A tile carries the hub it draws from; comparing the pointers tells playback from the live
  // picture.
  EXPECT_EQ(tile->hub, &m.video().playbackHub());
  EXPECT_FALSE(m.showsLiveVideo());
  m.seek(2.0);
  ASSERT_TRUE(waitFor([&] { return m.video().playbackHub().frame().has_value(); }));

  // Search, a citation and an edit on the stopped session.
  ASSERT_GE(session->words()->size(), 4u);
  // The scripted words are numbered from zero, so "word2" is both the only match and the word at
  // index 2 that the scroll request must name.
  m.setSearchQuery("word2");
  ASSERT_EQ(m.searchResults()->size(), 1u);
  ASSERT_TRUE(m.scrollRequest().get());
  EXPECT_EQ(m.scrollRequest().get()->word, 2);
  m.setCitationLookup(std::make_shared<AnsweringLookup>());
  const auto note = session->addNote("source", session->words()->at(3).start, std::nullopt, std::nullopt,
                                     base::Uuid::random());
  m.lookUp(core::Citation::Kind::source, note);
  // Read before anything waits: the lookup counts as running as soon as lookUp returns, and its
  // answer is taken in later, during the wait below.
  EXPECT_EQ(m.citationLookups().get(), 1);
  ASSERT_TRUE(waitFor([&] { return m.citationLookups().get() == 0; }));
  EXPECT_EQ(session->citations()->front().status, core::Citation::Status::found);
  m.setSelectedWords(base::IndexRange{1, 2});
  m.markTake(core::TakeMark::Kind::new_);
  EXPECT_EQ(session->takes()->size(), 2u);

  // Every export, each opened by its checker.
  ASSERT_TRUE(m.mayExportXML());
  testing::checkEveryExport(testing::modelExporter(m), *desktop, h.folder.path / "exports", true);
  EXPECT_FALSE(m.errorMessage().get());
}

TEST(AppModelFlows, AVideoInputLostWhileRecordingIsShownAndTheSoundRecordsOn) {
  capture::testing::VideoDevices video({.speed = 1, .atEnd = platform::FileVideoOptions::AtEnd::loop});
  AppHarness h;
  h.settings.set("videoDevice", capture::testing::kMultiview);
  auto& m = h.launch();
  ASSERT_TRUE(m.videoActive().get());
  h.setUpStrips();
  for (int i = 0; i < 3; ++i) m.setVideoRegion(camera(i), i);
  ASSERT_TRUE(h.startAndWait());
  ASSERT_TRUE(h.recordUntil(3));
  // Enough frames must have come in before the loss, or the movie checked at the end might hold no
  // picture at all.
  ASSERT_TRUE(video.backend->waitForFrames(capture::testing::kMultiview, 30, std::chrono::seconds(30)));
  EXPECT_FALSE(m.errorMessage().get());

  video.backend->vanish(capture::testing::kMultiview);
  // Nobody asked: it waits to be read, and no alert takes the next click (Stop).
  ASSERT_TRUE(waitFor([&] { return !m.reports().get().empty() || m.errorMessage().get(); }, 30));
  // Compares the whole list, so a second report of the same loss would fail here too.
  EXPECT_EQ(m.reports().get(),
            std::vector<std::string>{"That video input can't be used. Check that the capture device is connected."});
  EXPECT_FALSE(m.errorMessage().get());
  EXPECT_FALSE(m.videoActive().get());
  EXPECT_FALSE(m.video().liveHub().frame().has_value());
  // A frame of the lost input still on its way does not bring the picture back.
  std::uint8_t* pixels = nullptr;
  // Pushed straight into the relay, past the capture that has ended, to stand for a frame that was
  // already under way. Its pixels don't matter, only whether the hub shows it.
  m.video().frameRelay().push(platform::VideoFrame::allocate(64, 36, &pixels), 1.0);
  // The condition is never true, so this is a fixed pause of 0.2 s. Without it the check below
  // could pass merely because the frame had not arrived yet.
  waitFor([] { return false; }, 0.2);
  EXPECT_FALSE(m.video().liveHub().frame().has_value());
  EXPECT_FALSE(m.stripVideo(0)) << "no live tile without a picture";
  EXPECT_EQ(m.phase()->kind, Kind::recording);
  // Kept as a number because the clock runs on; the later lengths are measured from this moment.
  const double lostAt = m.clock().get();
  ASSERT_TRUE(h.recordUntil(lostAt + 2)) << "the sound records on";
  ASSERT_TRUE(h.stopAndWait());

  // The picture up to the loss is whole; the sound has the whole recording.
  const auto folder = *m.folder().get();
  const auto movie = folder / "video.mov";
  ASSERT_TRUE(std::filesystem::is_regular_file(movie));
  // Decodes the whole movie and throws the result away. Only errors are printed, so empty output
  // means that the file is readable to its end.
  EXPECT_EQ(runTool("ffmpeg -nostdin -v error -i " + shellQuote(movie.string()) + " -f null -").output, "");
  EXPECT_TRUE(m.session().get()->videoSync().get());
  // Half a second of slack: with the loss at 4 s the recording goes on to at least 6 s, and the
  // file must last at least 5.5 s.
  EXPECT_GE(capture::AudioFileReader::duration(folder / "audio.m4a"), lostAt + 1.5);

  // The device coming back starts the picture again, with no alert.
  m.dismissReports();
  video.backend->restore(capture::testing::kMultiview);
  ASSERT_TRUE(waitFor([&] { return m.videoActive().get(); }, 30));
  EXPECT_FALSE(m.errorMessage().get());
  // The list was emptied just before the device came back, so anything in it now would come from
  // the return itself.
  EXPECT_TRUE(m.reports().get().empty());
}

TEST(AppModelFlows, AVideoInputLostOutsideARecordingStopsThePictureWithoutAnAlert) {
  capture::testing::VideoDevices video({.speed = 1, .atEnd = platform::FileVideoOptions::AtEnd::loop});
  AppHarness h;
  h.settings.set("videoDevice", capture::testing::kMultiview);
  auto& m = h.launch();
  ASSERT_TRUE(m.videoActive().get());
  ASSERT_TRUE(video.backend->waitForFrames(capture::testing::kMultiview, 10, std::chrono::seconds(30)));
  video.backend->vanish(capture::testing::kMultiview);
  // The selection moves to the device that is left, and its capture runs.
  ASSERT_TRUE(waitFor([&] { return m.selectedVideoDeviceID().get() != capture::testing::kMultiview; }, 30));
  // Runs the work already queued for the main thread, so that a late report of the lost device has
  // had its effect before the checks.
  base::MainThread::runPending();
  // Covers both outcomes: with another device selected its capture must be running, and with none
  // selected the video must be off.
  EXPECT_EQ(m.videoActive().get(), m.selectedVideoDeviceID().get().has_value())
      << "a late report of the lost device does not stop the capture that replaced it";
  EXPECT_FALSE(m.errorMessage().get());
  EXPECT_TRUE(m.reports().get().empty());
}

TEST(AppModelFlows, OperationsThatNeedAStoppedSessionWaitForOne) {
  AppHarness h;
  auto& m = h.launch();
  EXPECT_FALSE(m.canMarkTake());
  // Nothing is cleaned up outside a stopped session with its recording.
  m.cleanUpSpeakers();
  EXPECT_EQ(m.cleanup()->kind, AppModel::Cleanup::Kind::idle);
  EXPECT_FALSE(m.canShareToGoogle());
  EXPECT_FALSE(m.mayExportXML());
  // The refusal is not silent: after the questions above, the reason is left as the error message.
  EXPECT_EQ(m.errorMessage().get(), "Export needs a stopped session with its recording.");
}

TEST(AppModelFlows, ANoteNamingAKindStartsItsLookup) {
  AppHarness h;
  h.engine->script = testing::scriptedWords(4, 1.0, 48000);
  auto& m = h.launch();
  m.setCitationLookup(std::make_shared<AnsweringLookup>());
  ASSERT_TRUE(h.startAndWait());
  ASSERT_TRUE(waitFor([&] { return m.session().get()->words()->size() >= 2; }));
  struct Case {
    std::string typed;
    std::optional<std::string> kept;  // the note's text; none: no note
    std::optional<core::Citation::Kind> lookup;
  };
  // A lookup starts only when the whole note, trimmed and without regard to case, names a kind.
  // "VERSE" does, and keeps its capitals as text; "the source of it" merely contains one and stays
  // a plain note. Blank text makes no note.
  const std::vector<Case> cases = {
      {"  Source\n", "Source", core::Citation::Kind::source},
      {"VERSE", "VERSE", core::Citation::Kind::verse},
      {"the source of it", "the source of it", std::nullopt},
      {" \n\t ", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto session = m.session().get();
    // Counts are taken anew for each case, since the notes and citations of earlier cases stay in
    // the session.
    const auto notesBefore = session->notes()->size();
    const auto citationsBefore = session->citations()->size();
    // True for the blank case as well: the text counts as dealt with although no note comes of it.
    EXPECT_TRUE(m.submitNote(c.typed, m.noteClock())) << c.typed;
    ASSERT_EQ(session->notes()->size(), notesBefore + (c.kept ? 1 : 0)) << c.typed;
    if (c.kept) {
      EXPECT_EQ(session->notes()->back().text, *c.kept);
    }
    ASSERT_EQ(session->citations()->size(), citationsBefore + (c.lookup ? 1 : 0)) << c.typed;
    if (c.lookup) {
      EXPECT_EQ(session->citations()->back().kind, *c.lookup);
      // The citation points to its note by id, so the link does not depend on the note's text or
      // position.
      EXPECT_EQ(session->citations()->back().noteID, session->notes()->back().id);
    }
  }
  ASSERT_TRUE(waitFor([&] { return m.citationLookups().get() == 0; }));
  for (const auto& citation : m.session().get()->citations().get()) {
    EXPECT_EQ(citation.status, core::Citation::Status::found);
  }
  // Edits and removals are saved with the session.
  const auto note = m.session().get()->notes()->front();
  // Three of the four cases left a note. The first is reworded and the last removed, so two must
  // be stored, with "sourced" in front.
  m.changeNoteText(note, "sourced");
  m.removeNote(m.session().get()->notes()->back());
  ASSERT_TRUE(h.stopAndWait());
  const auto stored = core::SessionStore(h.root()).load(*m.folder().get());
  ASSERT_EQ(stored.notes.size(), 2u);
  EXPECT_EQ(stored.notes[0].text, "sourced");
}

TEST(AppModelFlows, AViewersNoteWaitsForTheClientRoom) {
  AppHarness h;
  auto options = h.options();
  options.role = AppModel::Role::viewer;
  // Built directly from the options and never launched, so this viewer has no room to send to. The
  // note is refused and must not land in its own session either.
  AppModel m(options);
  EXPECT_FALSE(m.submitNote("source", 0));
  EXPECT_TRUE(m.session().get()->notes()->empty());
}

}  // namespace
}  // namespace corvel::app
