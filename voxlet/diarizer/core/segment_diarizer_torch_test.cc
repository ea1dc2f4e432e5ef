// The segment diarizer end to end on libtorch: the TorchScript stand-ins of
// its two models (tools/standin_models, voices told apart by pitch) published
// on a loopback model hub, fetched into a private cache and loaded; then a
// conversation of three espeak-ng voices with pauses and overlaps diarized as
// one recording, its turns compared with the known ones and its diarization
// error rate computed; and an enrolled speaker recognised in a second
// recording.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "voxlet/diarizer/core/diarizer_manager.h"
#include "voxlet/diarizer/diarization_der.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "voxlet/model_names.h"
#include "voxlet/testing/audio_fixtures.h"
#include "build_paths.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using download::testing::readFile;

const std::string kRepo = "Voxworks/speaker-diarization-coreml";
const fs::path kStandIns = fs::path(VOXLET_DIARIZER_MODELS) / "segment-diarizer";
constexpr double kRate = 16000;

// Three voices whose pitches lie in different ranges.
const char* const kVoices[] = {"en-us+m2 -p 60", "en-us+f4 -p 60", "en-us+f5 -p 99"};

struct Line {
  int speaker;
  std::string text;
  double gap;  // seconds after the previous turn's end; negative overlaps it
};

struct Turn {
  int speaker;
  double start, end;
};

struct Conversation {
  std::vector<float> audio;
  std::vector<Turn> turns;
  std::vector<std::vector<float>> clips;
};

// One line spoken by a voice, at 16 kHz, cut to where the voice is audible.
std::vector<float> speak(const testing::TempFolder& dir, int voice, const std::string& text) {
  static int counter = 0;
  const auto wav = dir / ("line" + std::to_string(counter) + ".wav");
  const auto raw = dir / ("line" + std::to_string(counter++) + ".f32");
  testing::run("espeak-ng -v " + std::string(kVoices[voice]) + " -s 160 -w " + wav.string() + " \"" + text + "\"");
  testing::run("sox " + wav.string() + " -r 16000 -c 1 -b 32 -e float -t f32 " + raw.string());
  auto x = testing::readRawFloats(raw);
  size_t first = 0, last = x.size();
  while (first < last && std::abs(x[first]) <= 0.02f) ++first;
  while (last > first && std::abs(x[last - 1]) <= 0.02f) --last;
  return {x.begin() + static_cast<std::ptrdiff_t>(first), x.begin() + static_cast<std::ptrdiff_t>(last)};
}

// The diarizer cuts at every 10 s and drops pieces shorter than 1 s, so turns
// are placed (their pauses lengthened, their overlaps shortened as needed) to
// leave at least 1.5 s of any turn on each side of a cut.
bool fitsChunks(double start, double end) {
  for (double cut = 10; cut < end; cut += 10) {
    if (cut > start && cut < end && (cut - start < 1.5 || end - cut < 1.5)) return false;
  }
  return true;
}

Conversation converse(const testing::TempFolder& dir, const std::vector<Line>& lines) {
  Conversation c;
  double previousEnd = 0.5;
  for (const auto& line : lines) {
    auto clip = speak(dir, line.speaker, line.text);
    const double length = static_cast<double>(clip.size()) / kRate;
    double start = previousEnd + (c.turns.empty() ? 0 : line.gap);
    while (!fitsChunks(start, start + length)) start += 0.05;
    c.turns.push_back({line.speaker, start, start + length});
    c.clips.push_back(std::move(clip));
    previousEnd = start + length;
  }
  c.audio.assign(static_cast<size_t>((previousEnd + 1.0) * kRate), 0.0f);
  for (size_t i = 0; i < c.turns.size(); ++i) {
    const auto at = static_cast<size_t>(c.turns[i].start * kRate);
    for (size_t k = 0; k < c.clips[i].size() && at + k < c.audio.size(); ++k) c.audio[at + k] += c.clips[i][k];
  }
  return c;
}

// Segments of one speaker id that meet at a chunk cut become one (a window's
// 589 frames end 0.06 s before the next chunk begins).
std::vector<DERSpeakerSegment> joined(const std::vector<TimedSpeakerSegment>& segments) {
  std::map<std::string, std::vector<DERSpeakerSegment>> bySpeaker;
  for (const auto& s : segments) bySpeaker[s.speakerId].push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
  std::vector<DERSpeakerSegment> out;
  for (auto& [id, list] : bySpeaker) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    for (const auto& s : list) {
      if (!out.empty() && out.back().speaker == id && s.start - out.back().end < 0.1) {
        out.back().end = std::max(out.back().end, s.end);
      } else {
        out.push_back(s);
      }
    }
  }
  return out;
}

// The id that speaks most during each reference speaker's turns.
std::map<int, std::string> idsOfSpeakers(const std::vector<Turn>& turns, const std::vector<DERSpeakerSegment>& hyp) {
  std::map<int, std::map<std::string, double>> overlap;
  for (const auto& t : turns)
    for (const auto& h : hyp) overlap[t.speaker][h.speaker] += std::max(0.0, std::min(t.end, h.end) - std::max(t.start, h.start));
  std::map<int, std::string> ids;
  for (const auto& [speaker, byId] : overlap) {
    auto best = std::max_element(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    if (best != byId.end()) ids[speaker] = best->first;
  }
  return ids;
}

void expectTurnsFound(const std::vector<Turn>& turns, const std::vector<DERSpeakerSegment>& hyp,
                      const std::map<int, std::string>& ids) {
  for (const auto& t : turns) {
    SCOPED_TRACE("turn of voice " + std::to_string(t.speaker) + " at " + std::to_string(t.start) + " to " +
                 std::to_string(t.end));
    int matches = 0;
    for (const auto& h : hyp)
      if (h.speaker == ids.at(t.speaker) && std::abs(h.start - t.start) <= 0.3 && std::abs(h.end - t.end) <= 0.3) ++matches;
    EXPECT_EQ(matches, 1);
  }
}

std::vector<DERSpeakerSegment> reference(const std::vector<Turn>& turns) {
  std::vector<DERSpeakerSegment> ref;
  for (const auto& t : turns) ref.push_back({"voice" + std::to_string(t.speaker), t.start, t.end});
  return ref;
}

class SegmentDiarizerTorchTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    ml::registerTorchScriptBackend();
    for (const char* model : {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"})
      for (const char* file : {"metadata.json", "coremldata.bin", "model.pt"})
        hub.addFile(kRepo, std::string(kDiarizerPinnedRevision), std::string(model) + "/" + file,
                    readFile(kStandIns / model / file));
    models = DiarizerModels::download(root / "speaker-diarization-coreml");
  }
  DiarizerModels models;
  testing::TempFolder dir;
};

const std::vector<Line> kFirstConversation = {
    {0, "Welcome back to the show. Today we talk about recording podcasts at home.", 0},
    {1, "Thanks for having me. The most important thing is the room, not the microphone.", 0.5},
    {0, "So you would spend the money on the room first?", -0.6},
    {2, "I would add that a quiet computer fan helps more than people think.", 0.6},
    {0, "That is a good point. What about the cables, the stands and the audio interface?", -0.5},
    {1, "Short cables, balanced lines, and keep the gain sensible.", 0.7},
    {2, "And always record a minute of silence before you start.", 0.4},
};

const std::vector<Line> kSecondConversation = {
    {2, "Last week we talked about rooms. This week it is all about editing.", 0},
    {0, "Editing is where most of the time goes, honestly.", 0.5},
    {1, "I start by cutting the long pauses, then I fix the levels.", 0.6},
    {0, "And do you keep the laughter in?", -0.5},
};

TEST_F(SegmentDiarizerTorchTest, ThreeVoicesWithPausesAndOverlapsFromTheHub) {
  EXPECT_FALSE(hub.requestsTo("model.pt").empty());
  const auto conversation = converse(dir, kFirstConversation);
  int overlaps = 0;
  for (size_t i = 1; i < conversation.turns.size(); ++i) overlaps += conversation.turns[i].start < conversation.turns[i - 1].end - 0.2;
  ASSERT_GE(overlaps, 2) << "the layout left too few overlapping turns";

  DiarizerManager diarizer;
  diarizer.initialize(models);
  const auto result = diarizer.performCompleteDiarization(conversation.audio);
  EXPECT_EQ(diarizer.speakerManager().speakerCount(), 3);
  const auto hyp = joined(result.segments);
  const auto ids = idsOfSpeakers(conversation.turns, hyp);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_NE(ids.at(0), ids.at(1));
  EXPECT_NE(ids.at(1), ids.at(2));
  EXPECT_NE(ids.at(0), ids.at(2));
  expectTurnsFound(conversation.turns, hyp, ids);
  EXPECT_EQ(hyp.size(), conversation.turns.size());

  const auto der = DiarizationDER::compute(reference(conversation.turns), hyp, 0.01, 0.0);
  const auto derCollar = DiarizationDER::compute(reference(conversation.turns), hyp, 0.01, 0.25);
  std::cout << "segment diarizer on three espeak-ng voices (" << conversation.turns.size() << " turns, " << overlaps
            << " overlapping): DER " << 100 * der.der << "% (miss " << der.miss
            << " s, false alarm " << der.falseAlarm << " s, confusion " << der.confusion << " s of "
            << der.totalRefSpeech << " s); with a 0.25 s collar " << 100 * derCollar.der << "%\n";
  RecordProperty("der_percent", std::to_string(100 * der.der));
  EXPECT_LT(der.der, 0.12);
  EXPECT_LT(derCollar.der, 0.06);
}

TEST_F(SegmentDiarizerTorchTest, EnrolledAndStoredSpeakersAreRecognisedInASecondRecording) {
  const auto first = converse(dir, kFirstConversation);
  const auto second = converse(dir, kSecondConversation);

  // Enrolment: one embedding from the host's first turn, seeded by name.
  DiarizerManager enrolling;
  enrolling.initialize(models);
  const auto hostEmbedding = enrolling.extractSpeakerEmbedding(first.clips[0]);
  ASSERT_EQ(hostEmbedding.size(), 256u);
  DiarizerManager diarizer;
  diarizer.initialize(models);
  diarizer.initializeKnownSpeakers({Speaker("host", "Host", hostEmbedding)});
  const auto hyp = joined(diarizer.performCompleteDiarization(second.audio).segments);
  const auto ids = idsOfSpeakers(second.turns, hyp);
  EXPECT_EQ(ids.at(0), "host");
  EXPECT_NE(ids.at(1), "host");
  EXPECT_NE(ids.at(2), "host");
  expectTurnsFound(second.turns, hyp, ids);
  EXPECT_EQ(diarizer.speakerManager().speakerCount(), 3);

  // The whole database kept between runs as JSON: every voice keeps its id.
  DiarizerManager firstRun;
  firstRun.initialize(models);
  const auto firstIds = idsOfSpeakers(first.turns, joined(firstRun.performCompleteDiarization(first.audio).segments));
  const nlohmann::json stored = firstRun.speakerManager().getSpeakerList();
  DiarizerManager secondRun;
  secondRun.initialize(models);
  secondRun.initializeKnownSpeakers(stored.get<std::vector<Speaker>>());
  const auto secondIds = idsOfSpeakers(second.turns, joined(secondRun.performCompleteDiarization(second.audio).segments));
  EXPECT_EQ(secondIds, firstIds);
  EXPECT_EQ(secondRun.speakerManager().speakerCount(), 3);
}

}  // namespace
}  // namespace voxlet
