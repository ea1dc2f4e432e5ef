// Stop and Quit end the sound and the picture at the same moment, whatever
// the live transcriber is doing: a recognizer that has fallen behind the
// audio (a busy machine) neither keeps the camera recording nor holds up the
// end. Recorded in real time from the file-backed devices and the
// file-backed multiview, with the stand-in recognizer made as slow as needed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/app/app_model.h"
#include "src/app/testing/app_test_support.h"
#include "src/capture/audio_file_reader.h"
#include "src/capture/testing/video_test_support.h"
#include "src/core/session/session.h"

namespace corvel::app {
namespace {

using Clock = std::chrono::steady_clock;
using testing::AppHarness;
using testing::waitFor;
using Kind = AppModel::Phase::Kind;

constexpr int kWords = 12;
constexpr double kRecorded = 6;
// Two frames of the multiview.
constexpr double kTwoFrames = 2.0 / platform::testing::MultiviewFixture::frameRate;

struct Ended {
  Clock::duration took{};  // from Stop or Quit until the model answered
  std::filesystem::path folder;
};

// Records `kRecorded` seconds with the recognizer taking `decodeSeconds` for
// each second of audio, then stops (or quits, ending the model).
Ended recordAndEnd(bool quit, double decodeSeconds, AppHarness& h) {
  h.settings.set("videoDevice", capture::testing::kMultiview);
  h.engine->decodeSeconds = decodeSeconds;
  // One word every half second of audio, each recognised once its audio is.
  h.engine->script = testing::scriptedWords(kWords, 0.5, 8000);
  auto& m = h.launch();
  EXPECT_TRUE(m.videoActive().get());
  h.setUpStrips();
  Ended out;
  if (!h.startAndWait() || !h.recordUntil(kRecorded)) {
    ADD_FAILURE() << "the recording never reached " << kRecorded << " s";
    return out;
  }
  out.folder = *m.folder().get();
  const auto start = Clock::now();
  if (quit) {
    bool done = false;
    if (!m.finishBeforeQuit([&] { done = true; })) {
      EXPECT_TRUE(waitFor([&] { return done; }, 120));
    }
    h.model.reset();
  } else {
    EXPECT_TRUE(h.stopAndWait(120));
  }
  out.took = Clock::now() - start;
  return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The picture ends where the sound does: the movie's last frame at the host
// time of the programme's end, within two frames.
void expectEndsTogether(const std::filesystem::path& folder, const core::SessionData& data) {
  const double audio = capture::AudioFileReader::duration(folder / "audio.m4a");
  const double video = std::atof(capture::testing::probe(folder / "video.mov", "duration", true).c_str());
  ASSERT_TRUE(data.videoSync) << "the recording has no video sync";
  const auto audioEnd = data.videoSync->map.hostTime(audio);
  ASSERT_TRUE(audioEnd);
  const double videoEnd = data.videoSync->firstFrameHost + video;
  EXPECT_NEAR(videoEnd, *audioEnd, kTwoFrames)
      << "audio.m4a " << audio << " s, video.mov " << video << " s in "
      << capture::testing::probe(folder / "video.mov", "nb_frames") << " frames";
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NEAR(capture::AudioFileReader::duration(folder / ("mic-" + std::to_string(i) + ".m4a")), audio, 0.1) << i;
  }
}

TEST(AppModelStop, StopAndQuitEndThePictureWithTheSoundAndWaitForTheTranscriberOnlyWithinItsBound) {
  struct Case {
    const char* name;
    bool quit;
  };
  for (const auto& c : {Case{"Stop", false}, Case{"Quit", true}}) {
    SCOPED_TRACE(c.name);
    capture::testing::VideoDevices video({.speed = 1, .atEnd = platform::FileVideoOptions::AtEnd::loop});
    // The control: a recognizer that keeps up with the audio, in the same
    // run, so that what a busy machine costs every end is not taken for the
    // transcriber's share.
    Clock::duration keepingUp{};
    {
      AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
      const auto ended = recordAndEnd(c.quit, 0, h);
      keepingUp = ended.took;
      const auto data = core::SessionStore(h.root()).load(ended.folder);
      EXPECT_TRUE(data.isCompleted);
      EXPECT_EQ(data.words.size(), static_cast<std::size_t>(kWords));
      expectEndsTogether(ended.folder, data);
    }
    // Twice as slow as the audio: at the end a few seconds of it wait.
    AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
    const auto ended = recordAndEnd(c.quit, 2.0, h);
    EXPECT_LT(seconds(ended.took), seconds(keepingUp) + seconds(AppModel::transcriberBound) + 0.5)
        << "keeping up it took " << seconds(keepingUp) << " s";
    // Nothing decodes on once the model has ended.
    if (c.quit) {
      EXPECT_TRUE(waitFor([&] { return h.engine->decoding() == 0; }, 0.5));
    }
    // Words recognised after Stop still reach the stopped session and its file.
    if (!c.quit) {
      EXPECT_TRUE(waitFor([&] { return h.engine->decoding() == 0; }, 60));
      EXPECT_TRUE(waitFor([&] { return h.model->session().get()->words()->size() == kWords; }, 5));
      EXPECT_TRUE(waitFor(
          [&] {
            h.model->flushSaves();
            return core::SessionStore(h.root()).load(ended.folder).words.size() == kWords;
          },
          5));
    }
    const auto data = core::SessionStore(h.root()).load(ended.folder);
    EXPECT_TRUE(data.isCompleted);
    expectEndsTogether(ended.folder, data);
  }
}

// Quit soon after a Stop that went on without the recognizer: Quit waits
// for the words it has found (they are saved), not for the seconds of
// backlog it has left.
TEST(AppModelStop, QuitWhileTheLastWordsOfAStopAreRecognisedSavesThemWithoutWaitingForTheRest) {
  capture::testing::VideoDevices video({.speed = 1, .atEnd = platform::FileVideoOptions::AtEnd::loop});
  AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
  const auto ended = recordAndEnd(false, 3.0, h);
  ASSERT_GT(h.engine->decoding(), 0) << "the recognizer caught up before Quit";
  const auto quit = Clock::now();
  bool done = false;
  ASSERT_FALSE(h.model->finishBeforeQuit([&] { done = true; })) << "Quit would not wait for the words found";
  ASSERT_TRUE(waitFor([&] { return done; }, 30));
  const auto shown = h.model->session().get()->words()->size();
  h.model.reset();
  EXPECT_LT(Clock::now() - quit, std::chrono::seconds(1));
  EXPECT_EQ(h.engine->decoding(), 0);
  const auto data = core::SessionStore(h.root()).load(ended.folder);
  EXPECT_TRUE(data.isCompleted);
  EXPECT_EQ(data.words.size(), shown);
}

}  // namespace
}  // namespace corvel::app
