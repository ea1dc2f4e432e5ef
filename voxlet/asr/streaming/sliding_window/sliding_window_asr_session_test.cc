// The session over stand-in models published on a loopback hub: one shared
// Parakeet model set for the sliding-window streams, engines that load their own.
#include "voxlet/asr/streaming/sliding_window/sliding_window_asr_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "voxlet/asr/parakeet/testing/scripted_parakeet.h"
#include "voxlet/asr/streaming/eou/streaming_eou_asr_manager.h"
#include "voxlet/asr/streaming/testing/streaming_standins.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/testing/fd_capture.h"
#include "voxlet/testing/scoped_environment.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using download::testing::readFile;

// Publishes the v3 Parakeet set and the 160 ms EOU set on the hub and points the data folder below
// the test's root, so that models come from the hub and not from a cache on the machine.
class SlidingWindowAsrSessionTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    // Needs root, so it follows HubTest::SetUp(). The optional lets TearDown() end the override
    // before the base fixture is torn down.
    data.emplace("XDG_DATA_HOME", (root / "data").string());
    testing::registerAudioCodedKernels();
    const fs::path tdt = root / "publish-tdt";
    for (const auto& f : testing::writeAudioCodedModelSet(tdt, "v3"))
      hub.addFile(Repo(Repo::parakeetV3).remotePath(), "main", f, readFile(tdt / f));
    const fs::path eou = root / "publish-eou";
    // The files go under the "160ms/" subfolder. No other chunk size is published here, which the
    // failing-engine test relies on.
    for (const auto& f : testing::writeEouModelSet(eou, StreamingChunkSize::ms160))
      hub.addFile("Voxworks/parakeet-realtime-eou-120m-coreml", "main", "160ms/" + f, readFile(eou / f));
  }
  void TearDown() override {
    data.reset();
    HubTest::TearDown();
  }
  std::optional<testing::ScopedEnvironment> data;
};

TEST_F(SlidingWindowAsrSessionTest, StreamsShareTheModelsAndEnginesLoadTheirOwn) {
  SlidingWindowAsrSession session;
  EXPECT_FALSE(session.modelsLoaded());
  auto mic = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
  EXPECT_TRUE(session.modelsLoaded());
  EXPECT_EQ(mic->source(), AudioSource::microphone);
  auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming());
  EXPECT_NE(mic, system);
  // Counted after both streams exist: the second createStream() found the models loaded, so the
  // count must not have grown past the first download.
  EXPECT_EQ(hub.requestsTo("Preprocessor.mlmodelc").size(), 2u);  // one download: its two files

  // A second stream for a source returns the first, whatever its configuration.
  testing::FdCapture err(2);
  // Descriptor 2 is standard error, where the warning is expected; the capture spans just this
  // call.
  auto again = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::custom(4, 0.5));
  EXPECT_NE(err.finish().find("Stream already exists for source: microphone. Returning existing stream."),
            std::string::npos);
  EXPECT_EQ(again, mic);
  // The second call passed custom(4, 0.5); the running stream must still have the settings it was
  // created with.
  EXPECT_EQ(again->config(), SlidingWindowAsrConfig::defaultConfig());
  EXPECT_EQ(session.activeStreams().size(), 2u);

  auto engine = session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->displayName(), "Parakeet EOU 120M (160ms)");
  // Loaded: it transcribes right away.
  testing::feed(*engine, testing::toneSpeech({48, 77}), 4000);
  EXPECT_EQ(engine->finish(), "w48 w77");
  // Asks for a different variant: the lookup goes by source alone, so the EOU engine comes back
  // and no unified engine is made.
  EXPECT_EQ(session.createEngine(StreamingModelVariant::parakeetUnified640ms, AudioSource::microphone), engine);
  EXPECT_EQ(session.getEngine(AudioSource::microphone), engine);
  EXPECT_EQ(session.getStream(AudioSource::microphone), mic);  // a stream and an engine side by side

  session.removeStream(AudioSource::system);
  session.removeStream(AudioSource::system);  // nothing to remove: nothing happens
  EXPECT_EQ(session.getStream(AudioSource::system), nullptr);
  session.removeEngine(AudioSource::microphone);
  EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);

  session.cleanup();
  EXPECT_TRUE(session.activeStreams().empty());
  EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
  // cleanup() drops the shared models along with the maps, so the next stream has to go through
  // loadModels() again.
  EXPECT_FALSE(session.modelsLoaded());
  // Usable again: the next stream loads the models again (from the cache).
  auto next = session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig());
  EXPECT_NE(next, nullptr);
  EXPECT_EQ(next->finish(), "");
  session.cleanup();
}

TEST_F(SlidingWindowAsrSessionTest, ReadsAnswerWhileTheModelsDownload) {
  SlidingWindowAsrSession session;
  download::testing::HubGate gate;
  // Installed before the creation starts, so that its first request for the file already meets the
  // gate.
  hub.pushFault("Preprocessor.mlmodelc", gate.fault());
  auto creating = std::async(std::launch::async, [&] {
    return session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
  });
  // Once the gate is reached, createStream() is inside loadModels(), holding streamMutex_ and
  // loadMutex_ but not mutex_, the one lock the reads need.
  ASSERT_TRUE(gate.waitUntilReached());
  // The download stands still; the session's reads answer meanwhile.
  auto reads = std::async(std::launch::async, [&] {
    return !session.modelsLoaded() && session.getStream(AudioSource::microphone) == nullptr &&
           session.activeStreams().empty() && session.getEngine(AudioSource::system) == nullptr;
  });
  // Kept in a variable and asserted after the gate opens. Asserting here would leave the test with
  // the gate closed, and futures from std::async wait in their destructors for their tasks to end.
  const bool answered = reads.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  gate.open();
  const auto stream = creating.get();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(reads.get());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(session.getStream(AudioSource::microphone), stream);
  EXPECT_TRUE(session.modelsLoaded());
  session.cleanup();
}

TEST_F(SlidingWindowAsrSessionTest, AFailingEngineLeavesNoEngine) {
  SlidingWindowAsrSession session;
  // Nothing is published for the 1280 ms set: loading it fails.
  EXPECT_ANY_THROW(session.createEngine(StreamingModelVariant::parakeetEou1280ms, AudioSource::system));
  // The throw comes out of the engine's loadModels(), before createEngine() writes the map, so the
  // source must have no entry.
  EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
  session.cleanup();
  // The second call meets empty maps and no models, and must get through without an error.
  session.cleanup();
}

}  // namespace
}  // namespace voxlet
