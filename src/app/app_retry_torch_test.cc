// A feature left off because its model could not be fetched comes on from
// its line's Retry once the hub can give it, through the real readiness
// steps, the real download and the stand-in models on libtorch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "src/app/app_model.h"
#include "src/app/testing/app_test_support.h"
#include "src/capture/testing/standin_hub.h"

namespace corvel::app {
namespace {

using testing::waitFor;

class FeatureRetry : public capture::testing::StandInHubTest {};

// The hub breaks every file off after a few kilobytes: the live speakers
// (whose model is larger than that) are off, with a Retry. With the hub
// whole again, Retry on their line loads the model, picking up its files
// where the broken transfers left them, and the line goes.
TEST_F(FeatureRetry, RetryBringsAFeatureOnOnceTheHubGivesItsModel) {
  publishSpeakerModel();
  publishCleanupModels();
  hub.setPermanentFault("/resolve/", voxlet::download::testing::dropAfterFault(4096));
  testing::AppHarness h;
  auto options = h.options();
  options.prepare = nullptr;
  h.model = std::make_unique<AppModel>(options);
  auto& m = *h.model;
  m.launch();
  ASSERT_TRUE(waitFor([&] { return m.launchFinished(); }, 300));
  ASSERT_FALSE(m.speakerModelsLoaded());
  const auto lines = m.reports().get();
  ASSERT_FALSE(lines.empty());
  const std::string speakers = lines[0];
  EXPECT_TRUE(speakers.ends_with("Recording goes on without live speakers.")) << speakers;
  EXPECT_NE(speakers.find("broke off"), std::string::npos) << speakers;
  ASSERT_TRUE(m.canRetryReport(speakers));

  hub.clearFaults();
  hub.server().clearRequests();
  m.retryReport(speakers);
  ASSERT_TRUE(waitFor([&] { return m.speakerModelsLoaded(); }, 300))
      << "the live speakers stayed off: " << ::testing::PrintToString(m.reports().get());
  const auto aboutSpeakers = [](const std::string& line) {
    return line.find("live speakers") != std::string::npos || line.find("Loading speaker model") != std::string::npos;
  };
  EXPECT_TRUE(waitFor([&] { return std::none_of(m.reports()->begin(), m.reports()->end(), aboutSpeakers); }, 10))
      << ::testing::PrintToString(m.reports().get());
  const auto asked = hub.server().requests();
  const bool resumed = std::any_of(asked.begin(), asked.end(), [](const auto& r) {
    const auto range = r.header("Range");
    return range && range->rfind("bytes=0-", 0) != 0;
  });
  EXPECT_TRUE(resumed) << "every file was fetched from its first byte again (" << asked.size() << " requests)";
}

}  // namespace
}  // namespace corvel::app
