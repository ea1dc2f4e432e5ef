// A whole recording through the application model: file-backed audio (four
// channels of espeak-ng speech from two voices and LTC timecode), the
// readiness sequence preparing the stand-in speaker models from a loopback
// model hub, live transcription by the speech engine, about 30 s recorded,
// a take, a cut, a highlight and a note marked, then stopped. The session
// folder then holds everything a finished recording has.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "src/app/app_model.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/model_exporter.h"
#include "src/capture/testing/video_test_support.h"
#include "src/base/json.h"
#include "src/capture/audio_file_reader.h"
#include "src/capture/testing/standin_hub.h"
#include "src/core/session/session.h"
#include "src/core/session/sidecars.h"

namespace corvel::app {
namespace {

using Kind = AppModel::Phase::Kind;
using testing::waitFor;

class WholeRecording : public capture::testing::StandInHubTest {};

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(WholeRecording, RecordsMarksAndStopsIntoACompleteSessionFolder) {
  publishSpeakerModel();
  publishCleanupModels();
  // The file-backed multiview as the video input. It plays on like a camera:
  // its ten seconds at four times real speed would otherwise be over before a
  // slow launch reaches the recording.
  capture::testing::VideoDevices video({.speed = 4, .atEnd = platform::FileVideoOptions::AtEnd::loop});
  testing::AppHarness h({.speed = 4, .atEnd = platform::FileAudioOptions::AtEnd::loop});
  h.settings.set("videoDevice", capture::testing::kMultiview);
  auto options = h.options();
  options.prepare = nullptr;        // the readiness sequence, on the hub's models
  options.speechEngine = nullptr;   // the platform's recognizer
  std::vector<std::string> steps;
  h.model = std::make_unique<AppModel>(options);
  auto& m = *h.model;
  auto watch = m.phase().subscribe([&] {
    if (m.phase()->kind == Kind::preparing) steps.push_back(m.phase()->step);
  });
  m.launch();
  ASSERT_TRUE(waitFor([&] { return m.launchFinished(); }, 300));
  ASSERT_EQ(m.phase().get(), AppModel::Phase::ready()) << m.errorMessage().get().value_or("");
  EXPECT_TRUE(m.speakerModelsLoaded());
  EXPECT_NE(std::find(steps.begin(), steps.end(), "Loading speaker model…"), steps.end());
  h.setUpStrips();
  ASSERT_TRUE(m.videoActive().get());
  for (int i = 0; i < 3; ++i) m.setVideoRegion(core::VideoRegion{(i % 2) * 0.5, (i / 2) * 0.5, 0.5, 0.5}, i);

  ASSERT_TRUE(h.startAndWait());
  const auto folder = *m.folder().get();
  auto session = m.session().get();
  ASSERT_TRUE(waitFor([&] { return session->words()->size() >= 6 && m.clock().get() >= 10; }, 120));
  m.addNote("source");
  session->addTake(core::TakeMark::Kind::stop, m.anchorTime());
  session->markCut(base::IndexRange{0, 1});
  session->highlight(base::IndexRange{2, 3}, core::HighlightColor::yellow);
  m.save();
  ASSERT_TRUE(waitFor([&] { return m.clock().get() >= 30; }, 120));
  // The stop waits until the live transcription has taken in all that was
  // recorded; at four times real speed on a busy machine that backlog takes
  // minutes, as the launch may.
  ASSERT_TRUE(h.stopAndWait(300));
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(folder / core::Sidecars::alignmentFile); }));
  m.flushAlignment();

  // A recognizer that fell behind the audio (a busy machine) finds its last
  // words after the stop has gone on without them, and the session is saved
  // again as they come: the folder is read back until it holds them.
  core::SessionData data;
  auto read = std::chrono::steady_clock::time_point{};
  const bool allWords = waitFor(
      [&] {
        if (std::chrono::steady_clock::now() < read + std::chrono::milliseconds(250)) return false;
        m.flushSaves();
        data = core::SessionStore(h.root()).load(folder);
        read = std::chrono::steady_clock::now();
        return data.words.size() >= 10u;
      },
      300);
  EXPECT_TRUE(data.isCompleted);
  EXPECT_GE(data.duration, 30);
  ASSERT_TRUE(allWords) << "the session holds " << data.words.size() << " words";
  std::set<std::string> named;
  for (const auto& w : data.words) named.insert(data.speakerName(w.speakerID));
  EXPECT_TRUE(named.count("Voice 1") || named.count("Voice 2") || named.count("Voice 3"))
      << "speakers come from the microphone strips";
  EXPECT_EQ(data.notes.size(), 1u);
  EXPECT_EQ(data.takes.size(), 1u);
  EXPECT_EQ(data.cuts.size(), 1u);
  EXPECT_EQ(data.highlights.size(), 1u);
  ASSERT_TRUE(data.timecode);
  // The LTC of the fixture starts at 10:00:00:00.
  EXPECT_NEAR(data.timecode->startSeconds, 36000, 60);

  // The editor markers of the marks, written with the last save.
  const auto markers = readText(folder / core::Sidecars::markersFile);
  EXPECT_EQ(markers, core::Sidecars::markers(data));
  EXPECT_GE(base::Json::parse(markers).at("markers").size(), 2u);
  const auto alignment = core::Sidecars::readAlignment(folder);
  EXPECT_EQ(alignment.rate, 100);
  const double programme = capture::AudioFileReader::duration(folder / "audio.m4a");
  EXPECT_NEAR(programme, data.duration, 0.5);
  EXPECT_NEAR(static_cast<double>(alignment.envelope.size()) / 100, programme, 0.1);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NEAR(capture::AudioFileReader::duration(folder / ("mic-" + std::to_string(i) + ".m4a")), programme, 0.5);
  }
  const auto probe = capture::testing::probe(folder / "audio.m4a", "sample_rate");
  EXPECT_EQ(probe, "48000");

  // The camera tiles in video.mov with their sync, and every export opened
  // by its checker.
  ASSERT_TRUE(data.videoTiles && data.videoSync);
  EXPECT_EQ(data.videoTiles->size(), 3u);
  EXPECT_EQ(capture::testing::probe(folder / "video.mov", "codec_name"), "h264");
  auto desktop = std::make_shared<testing::RecordingDesktop>();
  m.setDesktop(desktop);
  ASSERT_TRUE(m.mayExportXML());
  testing::checkEveryExport(testing::modelExporter(m), *desktop, h.folder.path / "exports", true);
  // The stop started the improved transcript; it ends before the hub goes.
  ASSERT_TRUE(waitFor([&] { return !m.improveStatus().get(); }, 120));
}

}  // namespace
}  // namespace corvel::app
