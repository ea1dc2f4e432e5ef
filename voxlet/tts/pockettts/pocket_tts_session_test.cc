#include "voxlet/tts/pockettts/pocket_tts_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "voxlet/tts/testing/pocket_tts_test_models.h"

namespace voxlet::tts {
namespace {

namespace fs = std::filesystem;
using namespace PocketTtsSynthesizer;
using testing::PocketStandInOptions;
constexpr auto en = PocketTtsLanguage::english;

class PocketTtsSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("pocket-session-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    testing::writePocketStandInPack(root, options);
    models = PocketTtsModelSet{};
    auto constants = std::make_shared<PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
    models.constants = constants;
    models.condModel = testing::pocketCondStandIn(options);
    models.stepModel = testing::pocketStepStandIn(options);
    models.flowModel = testing::pocketFlowStandIn();
    models.mimiModel = testing::pocketMimiStandIn(options);
    using Kind = PocketTtsLayerKeys::ModelKind;
    models.condLayerKeys = PocketTtsLayerKeys::discover(*models.condModel, Kind::cond, 2, "cond_prefill");
    models.flowlmLayerKeys = PocketTtsLayerKeys::discover(*models.stepModel, Kind::flowlm, 2, "flowlm_step");
    models.condPrefillModel = models.condModel;
    models.condPrefillLayerKeys = models.condLayerKeys;
    models.mimiKeys = PocketTtsMimiKeys::discover(*models.mimiModel);
    models.languageRoot = root;
    voice = PocketTtsConstantsLoader::loadVoice("alba", root);
  }
  void TearDown() override { fs::remove_all(root); }

  static std::vector<AudioFrame> drain(PocketTtsSession& s) {
    std::vector<AudioFrame> frames;
    while (auto f = s.nextFrame()) frames.push_back(std::move(*f));
    return frames;
  }

  PocketStandInOptions options;
  fs::path root;
  PocketTtsModelSet models;
  PocketTtsVoiceData voice;
};

TEST_F(PocketTtsSessionTest, SpeaksLikeTheStreamForOneText) {
  const std::string text = "The quick brown fox jumps over the lazy dog. Hello world again.";
  for (const bool prefill : {true, false}) {
    SCOPED_TRACE(prefill);
    if (!prefill) models.condPrefillLayerKeys.reset();
    auto stream = Stream::start(text, voice, 0.7f, 21, 512, en, models);
    std::vector<AudioFrame> streamed;
    while (auto f = stream->next()) streamed.push_back(*f);
    auto session = PocketTtsSession::make(voice, 0.7f, 21, en, models);
    EXPECT_EQ(session->voiceCachePosition(), 3);
    session->enqueue(text);
    session->finish();
    const auto spoken = drain(*session);
    ASSERT_EQ(spoken.size(), streamed.size());
    for (size_t i = 0; i < spoken.size(); ++i) {
      EXPECT_EQ(spoken[i].samples, streamed[i].samples) << i;
      EXPECT_EQ(spoken[i].chunkIndex, streamed[i].chunkIndex);
      EXPECT_EQ(spoken[i].utteranceIndex, 0);
    }
  }
}

TEST_F(PocketTtsSessionTest, UtterancesFollowEachOtherAndBlankTextIsSkipped) {
  auto session = PocketTtsSession::make(voice, 0.0f, 1, en, models);
  session->enqueue("hello world");
  session->enqueue("   \n");
  session->enqueue("good morning");
  session->finish();
  session->enqueue("never spoken");
  const auto frames = drain(*session);
  ASSERT_EQ(frames.size(), 18u);  // 9 frames each
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].utteranceIndex, i < 9 ? 0 : 1);
    EXPECT_EQ(frames[i].frameIndex, static_cast<int>(i % 9));
    EXPECT_EQ(frames[i].samples[0], static_cast<float>(i));  // one Mimi state for the whole session
    // Each chunk starts from the voice (3 positions) plus its own text, not the previous utterance.
    if (frames[i].frameIndex == 0) {
      EXPECT_LT(frames[i].samples[1], 40.0f);
    }
  }
  EXPECT_FALSE(session->nextFrame());
}

TEST_F(PocketTtsSessionTest, ErrorsEndTheFramesAfterWhatWasMade) {
  options.nanAudio = true;
  models.mimiModel = testing::pocketMimiStandIn(options);
  auto session = PocketTtsSession::make(voice, 0.0f, 1, en, models);
  session->enqueue("hello world");
  session->enqueue("again");
  try {
    session->nextFrame();
    FAIL() << "no error";
  } catch (const PocketTTSError& e) {
    EXPECT_STREQ(e.what(), "Processing failed: PocketTTS mimi_decoder audio holds NaN");
  }
  EXPECT_FALSE(session->nextFrame());
  session->enqueue("dropped");
}

TEST_F(PocketTtsSessionTest, CancelAndDropReleaseEverything) {
  const auto baseline = models.stepModel.use_count();
  {
    auto session = PocketTtsSession::make(voice, 0.0f, 1, en, models);
    EXPECT_GT(models.stepModel.use_count(), baseline);
    session->enqueue("hello world");
    ASSERT_TRUE(session->nextFrame());
    // Dropped while generating and never finished.
  }
  EXPECT_EQ(models.stepModel.use_count(), baseline);
  {
    auto idle = PocketTtsSession::make(voice, 0.0f, 1, en, models);  // waiting for text
  }
  EXPECT_EQ(models.stepModel.use_count(), baseline);

  auto session = PocketTtsSession::make(voice, 0.0f, 1, en, models);
  session->enqueue("hello world, this is a longer text for the studio to speak now");
  ASSERT_TRUE(session->nextFrame());
  session->cancel();
  size_t rest = 0;
  while (session->nextFrame()) ++rest;
  EXPECT_LT(rest, 40u);

  // A cloned voice needs the vector before it.
  PocketTtsVoiceData cloned;
  cloned.promptLength = 2;
  cloned.audioPrompt.assign(2048, 0.0f);
  auto noVector = models;
  auto constants = std::make_shared<PocketTtsConstantsBundle>(*models.constants);
  constants->bosBeforeVoice.reset();
  noVector.constants = constants;
  EXPECT_THROW(PocketTtsSession::make(cloned, 0.0f, 1, en, noVector), PocketTTSError);
  auto clonedSession = PocketTtsSession::make(cloned, 0.0f, 1, en, models);
  EXPECT_EQ(clonedSession->voiceCachePosition(), 3);
}

}  // namespace
}  // namespace voxlet::tts
