// The Nemotron 3 road end to end: stand-in model sets of both graph layouts
// published on a loopback model hub, fetched into a private cache, loaded,
// and run over a three-person espeak-ng conversation streamed in 4,096-sample
// buffers. The segments are compared with the known turns, the diarization
// error rate is reported, and the stream gives exactly the probabilities of
// the whole recording.
#include <gtest/gtest.h>

#include "voxlet/diarizer/nemotron3/nemotron3_diarizer.h"
#include "voxlet/diarizer/testing/conversation_fixture.h"
#include "voxlet/diarizer/nemotron3/testing/nemotron3_test_support.h"
#include "voxlet/download/testing/hub_test_support.h"

namespace voxlet {
namespace nemotron3_end_to_end_test {

using namespace voxlet::testing;

class Nemotron3EndToEndTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    registerNemotron3Kernels();
    for (const char* name : {"low", "fast32-split"}) {
      const auto config = *Nemotron3Config::preset(name);
      for (const auto& [path, content] : nemotron3Files(config, conversationNemotron3Settings(), config.hubSubdirectory()))
        hub.addFile("Voxworks/nemotron-3-diarization-coreml", "main", path, content);
    }
  }
};

std::vector<DERSpeakerSegment> labelled(const std::vector<Nemotron3Segment>& segments) {
  std::vector<DERSpeakerSegment> out;
  for (const auto& s : segments) out.push_back({std::to_string(s.speakerIndex), s.startSeconds, s.endSeconds});
  return out;
}

TEST_F(Nemotron3EndToEndTest, ThreeSpeakersStreamedAndWhole) {
  const auto& c = conversation();
  std::vector<std::vector<Nemotron3Segment>> found;
  for (const char* name : {"low", "fast32-split"}) {
    SCOPED_TRACE(name);
    const auto config = *Nemotron3Config::preset(name);
    Nemotron3Diarizer diarizer(config, Nemotron3Models::loadFromHuggingFace(config, root));
    std::vector<float> streamed;
    int64_t frames = 0;
    auto take = [&](const std::vector<Nemotron3ChunkResult>& results) {
      for (const auto& r : results) {
        streamed.insert(streamed.end(), r.probabilities.begin(), r.probabilities.end());
        frames += r.frameCount;
      }
    };
    for (size_t at = 0; at < c.samples.size(); at += 4096) {
      diarizer.appendAudio(std::span(c.samples).subspan(at, std::min<size_t>(4096, c.samples.size() - at)));
      take(diarizer.processBufferedAudio());
    }
    take(diarizer.finishStream());
    EXPECT_EQ(frames, static_cast<int64_t>((c.samples.size() + 112) / 160 + 1));

    auto [whole, wholeFrames] = diarizer.processComplete(c.samples);
    EXPECT_EQ(wholeFrames, frames);
    EXPECT_EQ(whole, streamed);

    const auto segments = Nemotron3Diarizer::segments(streamed, frames, config.numSpeakers, 0.5f,
                                                      config.outputFrameSeconds(), 0.0f);
    const ConversationScore score = scoreConversation(labelled(segments), 0.3);
    std::printf("Nemotron 3 stand-in (%s): DER %.4f (missed %.2f s, false alarm %.2f s, confusion %.2f s), worst boundary %.2f s\n",
                name, score.der.der, score.der.miss, score.der.falseAlarm, score.der.confusion, score.worstBoundary);
    RecordProperty(std::string("der_") + name, std::to_string(score.der.der));
    EXPECT_EQ(score.turnsFound, static_cast<int>(c.turns.size()));
    EXPECT_EQ(score.extraSegments, 0);
    EXPECT_LT(score.der.der, 0.05);
    found.push_back(segments);
  }
  // The single graph and the split graph (first layer done here) hear the same turns.
  EXPECT_EQ(found[0], found[1]);
}

}  // namespace nemotron3_end_to_end_test
}  // namespace voxlet
