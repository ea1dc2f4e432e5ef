// The live road end to end: stand-in Sortformer models published on a
// loopback model hub, downloaded into a private cache, loaded, and run over a
// synthetic three-speaker recording fed in 4,096-frame 48 kHz capture buffers.
// The segments are compared with the known turns and the diarization error
// rate is computed.
#include <gtest/gtest.h>

#include "voxlet/diarizer/sortformer/offline/offline_sortformer_diarizer.h"
#include "voxlet/diarizer/sortformer/sortformer_diarizer.h"
#include "voxlet/diarizer/sortformer/testing/sortformer_test_support.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/model_names.h"

namespace voxlet {
namespace sortformer_end_to_end_test {

using namespace voxlet::testing;

const std::string kRepo = "Voxworks/diar-streaming-sortformer-coreml";

// Three people taking turns, with one short overlap and pauses.
const std::vector<Turn> kTurns = {{0, 0.5, 6.0},   {1, 6.5, 12.0},  {2, 12.2, 18.0}, {0, 18.5, 22.0},
                                  {1, 21.8, 26.0}, {2, 27.0, 33.0}, {0, 33.5, 39.0}};
constexpr double kSeconds = 40.0;

// The values count 10 ms frames times speakers, so dividing by 100 gives seconds. The rate is
// relative to reference speech and can exceed 1 when false alarms pile up; it needs a reference
// with some speech, or it divides by zero.
struct Errors {
  double missed = 0, falseAlarm = 0, confusion = 0, speech = 0;
  double rate() const { return (missed + falseAlarm + confusion) / speech; }
};

// Frame-level diarization error rate at 10 ms over hypothesis segments (slot =
// speaker), ignoring `collar` seconds on each side of every reference boundary.
Errors diarizationErrors(const std::vector<Turn>& reference, const std::vector<DiarizerSegment>& hypothesis,
                         double collar) {
  // Slots are compared with reference speakers by number, without searching for the best pairing.
  // That holds here because the tone model puts speaker n in slot n.
  Errors e;
  const int frames = static_cast<int>(kSeconds * 100);
  for (int i = 0; i < frames; ++i) {
    const double t = (i + 0.5) / 100;
    bool nearBoundary = false;
    std::set<int64_t> ref, hyp;
    for (const Turn& turn : reference) {
      if (std::abs(t - turn.start) < collar || std::abs(t - turn.end) < collar) nearBoundary = true;
      if (t >= turn.start && t < turn.end) ref.insert(turn.speaker);
    }
    // Frames near a boundary leave the sums entirely, their speech included, so a collared rate
    // has a smaller denominator as well. With a collar of 0 the strict comparison never holds and
    // every frame counts.
    if (nearBoundary) continue;
    for (const auto& s : hypothesis)
      if (t >= s.startTime() && t < s.endTime()) hyp.insert(s.speakerIndex);
    // With reference {0, 1} and hypothesis {0}, one is missed and min(2, 1) - 1 = 0 are confused.
    // With {0} against {1} the sizes agree, so the result is one confusion rather than a miss plus
    // a false alarm. The sets keep two segments of one slot from counting twice in a frame.
    size_t correct = 0;
    for (auto s : ref) correct += hyp.count(s);
    e.speech += static_cast<double>(ref.size());
    if (hyp.size() < ref.size()) e.missed += static_cast<double>(ref.size() - hyp.size());
    if (hyp.size() > ref.size()) e.falseAlarm += static_cast<double>(hyp.size() - ref.size());
    e.confusion += static_cast<double>(std::min(ref.size(), hyp.size()) - correct);
  }
  return e;
}

std::vector<DiarizerSegment> finalSegments(DiarizerTimeline& timeline) {
  std::vector<DiarizerSegment> out;
  for (const auto& [slot, speaker] : timeline.speakers())
    for (const auto& s : speaker->finalizedSegments()) out.push_back(s);
  // The speakers are walked slot by slot, so sorting is what makes this list comparable with one
  // gathered in order of reporting.
  std::sort(out.begin(), out.end());
  return out;
}

void expectTurnsFound(const std::vector<DiarizerSegment>& segments) {
  for (const Turn& turn : kTurns) {
    SCOPED_TRACE("turn of speaker " + std::to_string(turn.speaker) + " at " + std::to_string(turn.start));
    // A turn split in the middle matches nothing, since neither piece is near both ends, and the
    // size check at the end rules out extra segments elsewhere. The 0.25 s allowed is about three
    // output frames of 0.08 s.
    int matches = 0;
    for (const auto& s : segments)
      if (s.speakerIndex == turn.speaker && std::abs(s.startTime() - turn.start) <= 0.25 &&
          std::abs(s.endTime() - turn.end) <= 0.25)
        ++matches;
    EXPECT_EQ(matches, 1);
  }
  EXPECT_EQ(segments.size(), kTurns.size());
}

class SortformerEndToEndTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    registerBandEnergyKernels();
    const json settings = toneKernelSettings().toJson();
    publish(ModelNames::Sortformer::fileName(ModelNames::Sortformer::Variant::balancedV2_1),
            streamingModelDocument(SortformerConfig::balancedV2_1(), "sortformer-band-energy", settings));
    publish(ModelNames::Sortformer::offlineBundle(ModelNames::Sortformer::ModelPrecision::fp16),
            offlineModelDocument("sortformer-offline-band-energy", settings));
  }

  void publish(const std::string& bundle, const json& document) {
    hub.addFile(kRepo, "main", bundle + "/metadata.json", document.dump(2));
    hub.addFile(kRepo, "main", bundle + "/coremldata.bin", "");
  }
};

TEST_F(SortformerEndToEndTest, LiveRoadFindsTheTurnsOfThreeSpeakers) {
  const auto config = SortformerConfig::balancedV2_1();
  std::vector<download::DownloadProgress> progress;
  auto models = SortformerModels::loadFromHuggingFace(config, root, std::nullopt,
                                                      [&](const download::DownloadProgress& p) { progress.push_back(p); });
  EXPECT_TRUE(std::filesystem::exists(root / "sortformer" / ModelNames::Sortformer::fileName(*config.modelVariant) /
                                      "metadata.json"));
  EXPECT_FALSE(hub.requestsTo("metadata.json").empty());
  EXPECT_FALSE(progress.empty());
  EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 188, 188}));

  SortformerDiarizer diarizer(config, DiarizerTimelineConfig::sortformerDefault());
  diarizer.initialize(models);
  const auto capture = toneRecording(kTurns, kSeconds, 48000);
  std::vector<DiarizerSegment> reported;
  std::optional<DiarizerTimelineUpdate> last;
  for (size_t at = 0; at < capture.size(); at += 4096) {
    auto update = diarizer.process(std::span(capture).subspan(at, std::min<size_t>(4096, capture.size() - at)), 48000.0);
    // A further chunk needs 7,680 samples at 16 kHz, or 23,040 at 48 kHz, which is more than five
    // buffers, so many calls return nothing.
    if (!update) continue;
    reported.insert(reported.end(), update->finalizedSegments.begin(), update->finalizedSegments.end());
    // Every update's tentative list replaces the last: never two for one slot.
    std::set<int64_t> slots;
    for (const auto& s : update->tentativeSegments) EXPECT_TRUE(slots.insert(s.speakerIndex).second);
  }
  auto tail = diarizer.finalizeSession();
  ASSERT_TRUE(tail);
  reported.insert(reported.end(), tail->finalizedSegments.begin(), tail->finalizedSegments.end());
  // The session is over, so whatever the last update still lists as tentative is final in the
  // timeline; a segment listed only there would otherwise be missing from the comparison below.
  reported.insert(reported.end(), tail->tentativeSegments.begin(), tail->tentativeSegments.end());
  std::sort(reported.begin(), reported.end());

  auto segments = finalSegments(diarizer.timeline());
  // Equal lists mean that the updates, taken together, reported each final segment once and
  // unchanged, so a caller can follow the updates without reading the timeline.
  EXPECT_EQ(reported, segments);
  expectTurnsFound(segments);
  const Errors strict = diarizationErrors(kTurns, segments, 0.0);
  const Errors collared = diarizationErrors(kTurns, segments, 0.25);
  RecordProperty("der", std::to_string(strict.rate()));
  std::printf("streaming DER %.4f (missed %.2f s, false alarm %.2f s, confusion %.2f s); with 0.25 s collar %.4f\n",
              strict.rate(), strict.missed / 100, strict.falseAlarm / 100, strict.confusion / 100, collared.rate());
  EXPECT_LT(strict.rate(), 0.05);
  EXPECT_LT(collared.rate(), 0.005);
  // The whole recording became frames: 40 s is 500 frames, less the tail under one core.
  EXPECT_GE(diarizer.numFramesProcessed(), 494);
  // If conversion yields 640,000 samples, there are 4,001 mel frames; 104 + 81 × 48 = 3,992 of
  // them fill 82 chunks, giving 82 × 6 + 7 = 499 output frames.
  EXPECT_LE(diarizer.numFramesProcessed(), 500);

  // A second load finds the cached model and downloads nothing.
  hub.server().clearRequests();
  SortformerModels::loadFromHuggingFace(config, root);
  // The first load did ask for metadata.json, as checked above, so its absence from the cleared
  // request list shows that the cached copy was used.
  EXPECT_TRUE(hub.requestsTo("metadata.json").empty());
}

TEST_F(SortformerEndToEndTest, OfflineModelFromTheHubFindsTheSameTurns) {
  auto models = OfflineSortformerModels::loadFromHuggingFace(OfflineSortformerConfig::offlineV2_1(), root);
  OfflineSortformerDiarizer diarizer;
  diarizer.initialize(models);
  // The whole clip goes in with one call, at its own 48 kHz rate. The expected turns and the 0.05
  // limit are those of the live road, so the two results can be compared directly.
  auto timeline = diarizer.processComplete(toneRecording(kTurns, kSeconds, 48000), 48000.0);
  auto segments = finalSegments(*timeline);
  expectTurnsFound(segments);
  const Errors strict = diarizationErrors(kTurns, segments, 0.0);
  std::printf("offline DER %.4f\n", strict.rate());
  EXPECT_LT(strict.rate(), 0.05);
}

}  // namespace sortformer_end_to_end_test
}  // namespace voxlet
