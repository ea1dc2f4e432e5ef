// The improved transcript through the application model with its own
// recognizer: the stand-in Parakeet models fetched from a loopback model hub
// the first time a recording with microphone strips stops, then each
// microphone file transcribed again and the result put in place of the live
// words, which are kept beside the session.
#include <gtest/gtest.h>

#include <filesystem>

#include "src/app/app_model.h"
#include "src/app/testing/app_test_support.h"
#include "src/capture/testing/standin_hub.h"
#include "src/core/session/session.h"
#include "src/core/session/session_store.h"

namespace corvel::app {
namespace {

using Kind = AppModel::Phase::Kind;
using testing::waitFor;

class ImproveOnHub : public capture::testing::StandInHubTest {};

TEST_F(ImproveOnHub, AStoppedRecordingIsImprovedWithTheRecognizerFromTheModelHub) {
  publishParakeet();
  testing::AppHarness h;
  h.engine->script = testing::scriptedWords(4, 1.0, 48000);
  auto options = h.options();
  options.loadRecognizer = nullptr;  // the Parakeet recognizer, from the hub
  h.model = std::make_unique<AppModel>(options);
  auto& m = *h.model;
  m.launch();
  ASSERT_TRUE(waitFor([&] { return m.launchFinished(); }));
  h.setUpStrips();
  std::vector<std::string> statuses;
  auto watch = m.improveStatus().subscribe([&] { statuses.push_back(m.improveStatus()->value_or("-")); });

  ASSERT_TRUE(h.startAndWait());
  const auto folder = *m.folder().get();
  ASSERT_TRUE(h.recordUntil(6));
  ASSERT_TRUE(h.stopAndWait());
  ASSERT_TRUE(waitFor([&] { return !statuses.empty() && statuses.back() == "-"; }, 300));
  EXPECT_EQ(statuses, (std::vector<std::string>{"Improving transcript…", "Getting the transcript model…",
                                                "Improving transcript…", "-"}));
  EXPECT_FALSE(m.errorMessage().get()) << *m.errorMessage().get();
  EXPECT_TRUE(std::filesystem::exists(folder / "transcript-live.json"));
  m.flushSaves();
  const auto saved = core::SessionStore(h.root()).load(folder);
  const auto& improved = m.session().get()->words().get();
  ASSERT_FALSE(improved.empty());
  EXPECT_NE(improved.front().text, "word0") << "the recognizer's words replace the live ones";
  for (const auto& w : improved) EXPECT_TRUE(m.session().get()->stripForSpeaker(w.speakerID)) << w.text;
  EXPECT_EQ(saved.words, improved);
  EXPECT_TRUE(m.canUseLiveTranscript());
  m.useLiveTranscript();
  ASSERT_EQ(m.session().get()->words()->size(), 4u);
  EXPECT_EQ(m.session().get()->words()->front().text, "word0");
}

}  // namespace
}  // namespace corvel::app
