// The LS-EEND road end to end: a stand-in model published on a loopback model
// hub, downloaded into a private cache, loaded by the diarizer, and run over
// a three-person espeak-ng conversation fed in 4,096-frame 48 kHz capture
// buffers. The segments are compared with the known turns, the diarization
// error rate is reported, and the same conversation read whole from a file
// gives the same segments.
#include <gtest/gtest.h>

#include <fstream>

#include "voxlet/diarizer/lseend/lseend_diarizer.h"
#include "voxlet/diarizer/testing/conversation_fixture.h"
#include "voxlet/diarizer/lseend/testing/lseend_test_support.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/shared/audio_converter.h"

namespace voxlet {
namespace lseend_end_to_end_test {

using namespace voxlet::testing;
using ModelNames::LSEEND::StepSize;
using ModelNames::LSEEND::Variant;

class LSEENDEndToEndTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    registerLSEENDKernels();
    const LSEENDMetadata m = standInMetadata(5);
    const std::string bundle = "optimized/dih3/500ms/ls_eend_dih3_500ms.mlmodelc";
    hub.addFile("Voxworks/ls-eend-coreml", "main", bundle + "/metadata.json",
                lseendModelDocument(m, snakeCaseConfig(m)).dump(2));
    hub.addFile("Voxworks/ls-eend-coreml", "main", bundle + "/coremldata.bin", "");
  }

  static DiarizerTimelineConfig config() {
    auto c = LSEENDDiarizer::defaultTimelineConfig();
    c.minFramesOff = 4;  // pauses inside a turn up to 0.4 s
    return c;
  }
};

std::vector<DERSpeakerSegment> labelled(const std::vector<DiarizerSegment>& segments) {
  std::vector<DERSpeakerSegment> out;
  for (const auto& s : segments) out.push_back({std::to_string(s.speakerIndex), s.startTime(), s.endTime()});
  return out;
}

std::vector<DiarizerSegment> finalSegments(DiarizerTimeline& timeline) {
  std::vector<DiarizerSegment> out;
  for (const auto& [slot, speaker] : timeline.speakers())
    for (const auto& s : speaker->finalizedSegments()) out.push_back(s);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(LSEENDEndToEndTest, ThreeSpeakersFromCaptureBuffersAndFromTheWholeFile) {
  LSEENDDiarizer live(config());
  live.initialize(Variant::dihard3, StepSize::step500ms, root);
  EXPECT_FALSE(hub.requestsTo("metadata.json").empty());

  const auto& c = conversation();
  const auto capture = AudioConverter::withSampleRate(48000).resampleWithAVAudio(c.samples, 16000, 48000);
  std::vector<DiarizerSegment> reported;
  for (size_t at = 0; at < capture.size(); at += 4096) {
    auto update = live.process(std::span(capture).subspan(at, std::min<size_t>(4096, capture.size() - at)), 48000.0);
    if (update) reported.insert(reported.end(), update->finalizedSegments.begin(), update->finalizedSegments.end());
  }
  auto tail = live.finalizeSession();
  ASSERT_TRUE(tail);
  reported.insert(reported.end(), tail->finalizedSegments.begin(), tail->finalizedSegments.end());
  reported.insert(reported.end(), tail->tentativeSegments.begin(), tail->tentativeSegments.end());
  std::sort(reported.begin(), reported.end());
  const auto segments = finalSegments(live.timeline());
  EXPECT_EQ(reported, segments);  // the updates told the caller every segment once

  const ConversationScore score = scoreConversation(labelled(segments), 0.3);
  std::printf("LS-EEND stand-in: DER %.4f (missed %.2f s, false alarm %.2f s, confusion %.2f s), worst boundary %.2f s\n",
              score.der.der, score.der.miss, score.der.falseAlarm, score.der.confusion, score.worstBoundary);
  RecordProperty("der", std::to_string(score.der.der));
  EXPECT_EQ(score.turnsFound, static_cast<int>(c.turns.size()));
  EXPECT_EQ(score.extraSegments, 0);
  EXPECT_LT(score.der.der, 0.05);
  EXPECT_NEAR(static_cast<double>(live.numFramesProcessed()) * 0.1, c.seconds(), 0.6);

  // The whole recording read from a file, by a second diarizer from the cache.
  hub.server().clearRequests();
  LSEENDDiarizer whole(config());
  whole.initialize(Variant::dihard3, StepSize::step500ms, root);
  EXPECT_TRUE(hub.server().requests().empty());
  {
    std::ofstream raw(root / "conversation.f32", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(c.samples.data()),
              static_cast<std::streamsize>(c.samples.size() * sizeof(float)));
  }
  ASSERT_TRUE(run("sox -t raw -r 16000 -e floating-point -b 32 -c 1 '" + (root / "conversation.f32").string() + "' '" +
                  (root / "conversation.wav").string() + "'"));
  EXPECT_EQ(finalSegments(whole.processComplete(root / "conversation.wav", std::nullopt, true, nullptr)), segments);
}

}  // namespace lseend_end_to_end_test
}  // namespace voxlet
