#include "src/capture/readiness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "src/platform/speech/testing/scripted_speech_engine.h"
#include "voxlet/download/cancellation_scope.h"
#include "voxlet/download/errors.h"
#include "voxlet/download/retry_policy.h"
#include "voxlet/download/testing/hub_test_support.h"

namespace corvel::capture {
namespace {

TEST(Readiness, MicPermissionAsksOnlyWhileUndetermined) {
  using platform::AuthorizationStatus;
  struct Case {
    AuthorizationStatus status;
    bool userSays;
    bool answer;
    int asked;
  };
  const std::vector<Case> cases = {
      {AuthorizationStatus::authorized, false, true, 0},   {AuthorizationStatus::notDetermined, true, true, 1},
      {AuthorizationStatus::notDetermined, false, false, 1}, {AuthorizationStatus::denied, true, false, 0},
      {AuthorizationStatus::restricted, true, false, 0},
  };
  for (const auto& c : cases) {
    int asked = 0;
    EXPECT_EQ(Readiness::micPermission(c.status, [&] {
                ++asked;
                return c.userSays;
              }),
              c.answer);
    EXPECT_EQ(asked, c.asked);
  }
  EXPECT_TRUE(Readiness::micPermission()) << "this desktop does not gate microphones";
}

// Quit while the models are prepared: stopped at any step, the sequence ends
// there with the cancellation; no later step runs or reports, and it never
// says "Ready". (The hub here cannot be reached, so the speaker steps fail
// fast; their pauses are recorded, not slept.)
class ReadinessStop : public voxlet::download::testing::HubDataTest {
 protected:
  void SetUp() override {
    HubDataTest::SetUp();
    hub.server().stop();
  }
};

TEST_F(ReadinessStop, StoppedAtAnyStepTheSequenceEndsThere) {
  platform::testing::ScriptedSpeechEngine engine;
  const std::vector<std::string> order = {Readiness::speechStep, Readiness::speakerStep, Readiness::cleanupStep};
  for (std::size_t at = 0; at < order.size(); ++at) {
    SCOPED_TRACE(order[at]);
    voxlet::download::CancellationToken stop;
    std::vector<std::string> reported;
    std::exception_ptr error;
    try {
      voxlet::download::CancellationScope scope(stop);
      Readiness::prepareAll(
          "en-US",
          [&](const std::string& step, double) {
            if (reported.empty() || reported.back() != step) reported.push_back(step);
            if (step == order[at]) stop.cancel();
          },
          engine);
    } catch (...) {
      error = std::current_exception();
    }
    EXPECT_TRUE(voxlet::download::RetryPolicy::isCancellation(error));
    EXPECT_EQ(reported, std::vector<std::string>(order.begin(), order.begin() + static_cast<long>(at) + 1));
  }

  // Unstopped, the same unreachable hub only turns the speaker features off,
  // and each step's outcome is known when that step ends, before the next
  // begins: live transcription is on while the speaker models are fetched.
  std::vector<std::string> reported;
  std::vector<std::string> ends;
  const auto prepared = Readiness::prepareAll(
      "en-US", [&](const std::string& step, double) { reported.push_back(step); }, engine,
      [&](const Readiness::Prepared& soFar) {
        ends.push_back(reported.back() + (soFar.liveTranscription ? " live" : "") + " failures " +
                       std::to_string(soFar.failures.size()));
      });
  EXPECT_EQ(ends, (std::vector<std::string>{std::string(Readiness::speechStep) + " live failures 0",
                                            std::string(Readiness::speakerStep) + " live failures 1",
                                            std::string(Readiness::cleanupStep) + " live failures 2"}));
  EXPECT_EQ(reported.back(), Readiness::readyStep);
  EXPECT_TRUE(prepared.liveTranscription);
  EXPECT_FALSE(prepared.speakerModels);
  EXPECT_FALSE(prepared.speakerCleanup);
}

}  // namespace
}  // namespace corvel::capture
