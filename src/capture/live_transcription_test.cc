// Live transcription end to end: espeak-ng speech played by a file-backed
// input through the capture core's transcription mix, the "pipeline" queue
// and the transcriber (pocketsphinx) into the session on the main thread.
#include <gtest/gtest.h>

#include "src/base/dispatch_queue.h"
#include "src/base/main_thread.h"
#include "src/capture/audio_input.h"
#include "src/capture/result_route.h"
#include "src/capture/testing/capture_test_support.h"
#include "src/capture/transcriber.h"
#include "src/platform/speech/testing/speech_script.h"

namespace corvel::capture {
namespace {

TEST(LiveTranscription, WordsFromAFileBackedInputReachTheSessionInOrder) {
  const auto script = platform::testing::renderScript(platform::testing::shortScript());
  testing::FileDevices devices;
  std::filesystem::copy_file(script.wav, devices.folder.path / "speech.wav");

  // The application's wiring: results hop to the main thread through the
  // session's route; buffers are fed on the pipeline queue.
  core::Session session;
  ResultRoute route;
  std::vector<std::string> events;  // main thread
  std::vector<std::string> volatiles;
  std::vector<TimedWord> finals;
  Transcriber transcriber("en-US");
  transcriber.start(
      [&](const std::string& text) {
        route.post([&, text] {
          events.push_back("volatile");
          volatiles.push_back(text);
          session.setVolatile(text);
        });
      },
      [&](const std::vector<TimedWord>& words) {
        route.post([&, words] {
          events.push_back("final");
          finals.insert(finals.end(), words.begin(), words.end());
          session.appendFinal(words);
        });
      });
  base::DispatchQueue pipeline("pipeline");
  ASSERT_TRUE(testing::playThroughPipeline(devices, "speech.wav", pipeline, &AudioInput::onTranscriptBuffer,
                                           [&](const voxlet::AudioPCMBuffer& b) { transcriber.feed(b); }));
  transcriber.finish();
  base::MainThread::runPending();

  // Words arrive in spoken order, one after another, each inside a spoken
  // sentence (with slack for where the recognizer puts a word's edges).
  const auto& words = session.words().get();
  ASSERT_GE(words.size(), 6u);
  ASSERT_EQ(words.size(), finals.size());
  double previousEnd = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    SCOPED_TRACE(words[i].text + " at " + std::to_string(words[i].start));
    EXPECT_EQ(words[i].text, finals[i].text);
    EXPECT_GE(words[i].start, previousEnd - 1e-9);
    EXPECT_GT(words[i].end, words[i].start);
    previousEnd = words[i].end;
    bool inside = false;
    for (const auto& s : script.sentences) inside |= words[i].start >= s.start - 0.4 && words[i].end <= s.end + 0.4;
    EXPECT_TRUE(inside);
  }
  // Volatile text came and was replaced by the finals: none is left, and
  // the last event is a final result.
  EXPECT_FALSE(volatiles.empty());
  EXPECT_EQ(events.back(), "final");
  EXPECT_EQ(session.volatileText().get(), "");
  std::string heard;
  for (const auto& w : words) heard += w.text + " ";
  std::printf("heard: %s\n", heard.c_str());
}

}  // namespace
}  // namespace corvel::capture
