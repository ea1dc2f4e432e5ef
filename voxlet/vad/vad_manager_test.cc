// The Silero detector over models scripted in code: how chunks reach the
// model, how its outputs are found and checked, segmentation of whole
// recordings and the streaming interface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "voxlet/testing/audio_fixtures.h"
#include "voxlet/vad/testing/vad_test_support.h"
#include "voxlet/vad/vad_manager.h"

namespace voxlet {
namespace vad_manager_test {

using namespace voxlet::testing;
using ::testing::ElementsAre;

// Copies the half-open range [from, to). Nothing is checked, so `to` must not exceed the size of
// the vector.
std::vector<float> slice(const std::vector<float>& v, size_t from, size_t to) {
  return std::vector<float>(v.begin() + from, v.begin() + to);
}

TEST(VadManager, ChunksAreBroughtToExactly4096Samples) {
  // The model's script keeps a pointer to this object, so it is declared before the manager and
  // outlives it. The same order is kept throughout these tests.
  ScriptedSilero scripted;
  VadManager vad(VadConfig{}, scripted.model());
  EXPECT_TRUE(vad.isAvailable());

  std::vector<float> longChunk(5000);
  // A rising ramp gives each sample its own value, so a chunk shifted by even one sample fails the
  // comparison. Dividing by a power of two keeps the values exact.
  for (size_t i = 0; i < longChunk.size(); ++i) longChunk[i] = static_cast<float>(i) / 8192.0f;
  auto r = vad.processChunk(longChunk);
  ASSERT_EQ(scripted.calls.size(), 1u);
  EXPECT_EQ(slice(scripted.calls[0].audio, 0, 64), std::vector<float>(64, 0.0f));
  EXPECT_EQ(slice(scripted.calls[0].audio, 64, 4160), slice(longChunk, 0, 4096));
  // The context is the end of the 4096 samples used, not of the 5000 passed in.
  EXPECT_EQ(r.outputState.context, slice(longChunk, 4032, 4096));

  std::vector<float> shortChunk(100, 0.5f);
  // The last sample differs from the rest, which shows that the padding repeats it and not some
  // other one.
  shortChunk.back() = 0.25f;
  r = vad.processChunk(shortChunk, r.outputState);
  EXPECT_EQ(slice(scripted.calls[1].audio, 0, 64), slice(longChunk, 4032, 4096));  // the context passed in
  EXPECT_EQ(slice(scripted.calls[1].audio, 64, 164), shortChunk);
  EXPECT_EQ(slice(scripted.calls[1].audio, 164, 4160), std::vector<float>(3996, 0.25f));
  EXPECT_EQ(r.outputState.context, std::vector<float>(64, 0.25f));
  EXPECT_EQ(scripted.calls[1].cell, std::vector<float>(128, 1.0f));  // the state carried in

  // No state is passed, so the context is zero as well and all 4160 input values are zero, in
  // spite of the two calls before.
  r = vad.processChunk({});
  EXPECT_EQ(scripted.calls[2].audio, std::vector<float>(4160, 0.0f));
  EXPECT_EQ(r.probability, 0.0f);
  EXPECT_GE(r.processingTime, 0.0);
}

TEST(VadManager, WholeRecordingsInChunksWithTheStateCarried) {
  ScriptedSilero scripted;
  VadManager vad(VadConfig{}, scripted.model());
  EXPECT_TRUE(vad.processAudioSamples({}).empty());
  EXPECT_TRUE(scripted.calls.empty());

  // One window and one sample more, the smallest input that needs a second chunk.
  const auto audio = levels({0.5f}, 4097);
  const auto results = vad.processAudioSamples(audio);
  ASSERT_EQ(results.size(), 2u);
  // The 64 values of context from the first chunk and the padded sample are all 0.5, so the whole
  // input is.
  EXPECT_EQ(scripted.calls[1].audio, std::vector<float>(4160, 0.5f));  // one sample, repeated
  EXPECT_EQ(scripted.calls[1].cell, std::vector<float>(128, 1.0f));
  // The scripted model adds 1 to the cell state per call: 0 at the start, 1 after the first chunk,
  // 2 after the second.
  EXPECT_EQ(results[1].outputState.cellState, std::vector<float>(128, 2.0f));
  EXPECT_EQ(vad.process(audio).size(), 2u);
}

TEST(VadManager, ThresholdIsInclusive) {
  // Answers 0.85 whatever the input. The two states are there because a missing one would be an
  // error before the threshold is compared.
  ScriptedSilero scripted([](const SileroCall&) {
    return std::map<std::string, ml::MLFeatureValue>{{"vad_output", floatArray({1, 1}, {0.85f})},
                                                     {"new_hidden_state", floatArray({1, 128}, {})},
                                                     {"new_cell_state", floatArray({1, 128}, {})}};
  });
  VadManager vad(VadConfig{}, scripted.model());
  EXPECT_TRUE(vad.processChunk({}).isVoiceActive);
  VadConfig higher;
  higher.defaultThreshold = 0.9f;
  // A second manager over the same script: the probability stays 0.85, and the raised threshold
  // alone turns the answer to false.
  VadManager strict(higher, scripted.model());
  EXPECT_FALSE(strict.processChunk({}).isVoiceActive);
}

TEST(VadManager, WithoutAModelNothingRuns) {
  VadManager vad(VadManager::SkipModelLoading{}, VadConfig{});
  EXPECT_FALSE(vad.isAvailable());
  try {
    vad.processChunk(std::vector<float>(4096, 0.5f));
    FAIL();
  } catch (const VadError& e) {
    EXPECT_EQ(e.kind(), VadError::Kind::notInitialized);
    EXPECT_STREQ(e.what(), "VAD system not initialized");
  }
  // The chunk has to be a full window. With fewer samples the stream would just store them and
  // never reach the check for a model.
  EXPECT_THROW(vad.processStreamingChunk(std::vector<float>(4096), vad.makeStreamState(), {}), VadError);
}

// An answer with the three outputs renamed or replaced.
ScriptedSilero::Answer edited(std::function<void(std::map<std::string, ml::MLFeatureValue>&)> edit) {
  // `edit` is captured by value because the returned function outlives this call. Starting from a
  // complete, valid answer means that a test breaks just what it edits.
  return [edit](const SileroCall& call) {
    auto out = ScriptedSilero::loudness(call);
    edit(out);
    return out;
  };
}

TEST(VadManager, OutputsFoundByNameContainedInAnotherCase) {
  ScriptedSilero scripted(edited([](auto& out) {
    // Lower-cased, this name is "model/vad_output:0", which contains "vad_output".
    out["Model/VAD_OUTPUT:0"] = floatArray({1, 1}, {0.7f});
    // With the exact name still present, its value would win: 0 for an empty chunk, not 0.7.
    out.erase("vad_output");
  }));
  VadManager vad(VadConfig{}, scripted.model());
  EXPECT_EQ(vad.processChunk({}).probability, 0.7f);
}

// One way to spoil an answer and the text it must lead to. `message` already includes one "Model
// processing failed: ", added when processUnifiedModel wraps its own error.
struct BadOutput {
  const char* name;
  std::function<void(std::map<std::string, ml::MLFeatureValue>&)> edit;
  std::string message;  // carried by the error
};

TEST(VadManager, BadOutputsAreClearErrors) {
  using T = ml::MLMultiArrayDataType;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The cases follow the order of the checks: output present and an array, then long enough, of
  // floating type, finite and in range. The NaN in a state sits at the second value, so checking
  // just the first would not find it.
  const BadOutput cases[] = {
      {"no probability", [](auto& o) { o.erase("vad_output"); }, "Model processing failed: No VAD output"},
      {"no hidden state", [](auto& o) { o.erase("new_hidden_state"); },
       "Model processing failed: No new hidden state output"},
      {"no cell state", [](auto& o) { o.erase("new_cell_state"); }, "Model processing failed: No new cell state output"},
      {"probability not an array", [](auto& o) { o["vad_output"] = ml::MLFeatureValue::doubleValue(0.5); },
       "Model processing failed: No VAD output"},
      {"empty probability", [](auto& o) { o["vad_output"] = floatArray({0}, {}); },
       "Model processing failed: vad_output holds 0 values, expected at least 1"},
      {"short state", [](auto& o) { o["new_hidden_state"] = floatArray({1, 64}, {}); },
       "Model processing failed: new_hidden_state holds 64 values, expected at least 128"},
      {"integer state", [](auto& o) { o["new_cell_state"] = floatArray({1, 128}, {}, T::int32); },
       "Model processing failed: new_cell_state has element type int32, expected floating point"},
      {"NaN probability", [nan](auto& o) { o["vad_output"] = floatArray({1, 1}, {nan}); },
       "Model processing failed: vad_output holds a value that is not finite"},
      {"NaN in a state", [nan](auto& o) { o["new_cell_state"] = floatArray({1, 128}, {0, nan}); },
       "Model processing failed: new_cell_state holds a value that is not finite"},
      {"probability above one", [](auto& o) { o["vad_output"] = floatArray({1, 1}, {1.5f}); },
       "Model processing failed: vad_output is not a probability between 0 and 1"},
  };
  for (const auto& c : cases) {
    ScriptedSilero scripted(edited(c.edit));
    VadManager vad(VadConfig{}, scripted.model());
    try {
      vad.processChunk({});
      // ADD_FAILURE records the failure and goes on, where FAIL would leave the test and skip the
      // remaining cases.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const VadError& e) {
      EXPECT_EQ(e.kind(), VadError::Kind::modelProcessingFailed) << c.name;
      EXPECT_EQ(e.message(), c.message) << c.name;
      // what() puts the prefix in front of the message once more, so it appears twice in the full
      // text.
      EXPECT_EQ(std::string(e.what()), "Model processing failed: " + c.message) << c.name;
    }
  }
  // Half-precision outputs are read as they are.
  ScriptedSilero half(edited([](auto& o) { o["vad_output"] = floatArray({1, 1}, {0.5f}, T::float16); }));
  // 0.5 has an exact half-precision form, so the comparison can ask for equality.
  VadManager vad(VadConfig{}, half.model());
  EXPECT_EQ(vad.processChunk({}).probability, 0.5f);
}

TEST(VadManager, StreamsScoredAlternatelyMatchStreamsScoredApart) {
  // The probability depends on the carried state, so a mixed-up state shows.
  ScriptedSilero scripted([](const SileroCall& call) {
    auto out = ScriptedSilero::loudness(call);
    // Adds 0.01 per chunk already counted in the cell state. The second window of `a` scores 0.2 +
    // 0.01; had the chunk of `b` between them been counted too, it would be 0.2 + 0.02.
    const float p = std::min(1.0f, out["vad_output"].multiArrayValue()->data<float>()[0] + call.cell[0] * 0.01f);
    out["vad_output"] = floatArray({1, 1}, {p});
    return out;
  });
  VadManager vad(VadConfig{}, scripted.model());
  const auto a = levels({0.1f, 0.2f, 0.3f}), b = levels({0.9f, 0.6f, 0.4f});
  const auto apartA = vad.processAudioSamples(a), apartB = vad.processAudioSamples(b);
  // Empty at first, so both streams begin from the initial state, as processAudioSamples does.
  std::optional<VadState> sa, sb;
  for (size_t i = 0; i < 3; ++i) {
    auto ra = vad.processChunk(std::span(a).subspan(i * 4096, 4096), sa);
    auto rb = vad.processChunk(std::span(b).subspan(i * 4096, 4096), sb);
    EXPECT_EQ(ra.probability, apartA[i].probability);
    EXPECT_EQ(rb.probability, apartB[i].probability);
    EXPECT_EQ(ra.outputState, apartA[i].outputState);
    sa = ra.outputState;
    sb = rb.outputState;
  }
}

TEST(VadManager, SegmentsAndTheirAudio) {
  ScriptedSilero scripted;
  VadManager vad(VadConfig{}, scripted.model());
  auto audio = levels({0.1f, 0.9f, 0.9f});
  // The last sample gains about 0.0012, too little to change which windows count as speech.
  for (size_t i = 0; i < audio.size(); ++i) audio[i] += static_cast<float>(i) * 1e-7f;  // tell samples apart
  const auto segments = vad.segmentSpeech(audio, {});
  ASSERT_EQ(segments.size(), 1u);
  // Speech begins with the second window at sample 4096, and the segment 1600 samples earlier:
  // 2496 / 16000 = 0.156. It ends with the audio, 12288 / 16000 = 0.768.
  EXPECT_DOUBLE_EQ(segments[0].startTime, 0.156);
  EXPECT_DOUBLE_EQ(segments[0].endTime, 0.768);
  const auto pieces = vad.segmentSpeechAudio(audio, {});
  ASSERT_EQ(pieces.size(), 1u);
  // The same segment in samples, which checks the way back from seconds to positions.
  EXPECT_EQ(pieces[0], slice(audio, 2496, 12288));
  EXPECT_TRUE(vad.segmentSpeech(std::vector<VadResult>{}, 4096, {}).empty());
}

TEST(VadManager, FilesAreConvertedFirst) {
  TempFolder dir;
  // Half a second of silence, then a second of a loud square wave, at 44.1 kHz in stereo.
  ASSERT_TRUE(run("sox -n -r 44100 -c 2 " + (dir / "s.wav").string() + " trim 0 0.5 && sox -n -r 44100 -c 2 " +
                  (dir / "t.wav").string() + " synth 1.0 square 200 vol 0.9 && sox " + (dir / "s.wav").string() +
                  " " + (dir / "t.wav").string() + " " + (dir / "a.wav").string()));
  ScriptedSilero scripted;
  VadManager vad(VadConfig{}, scripted.model());
  const auto results = vad.process(dir / "a.wav");
  // 1.5 seconds are 24000 samples at 16 kHz, hence 6 chunks with the last one partly filled.
  EXPECT_EQ(results.size(), (24000u + 4095) / 4096);
  EXPECT_LT(results.front().probability, 0.01f);
  // The silence covers the first 8000 samples. Chunk 3 starts at 12288 and lies wholly in the
  // square wave, while chunk 1 holds some of both and is not tested. The limits leave room for
  // what resampling changes.
  EXPECT_GT(results[3].probability, 0.5f);
  EXPECT_ANY_THROW(vad.process(dir / "missing.wav"));
}

// Events of a whole stream fed in pieces of the given sizes (0: the rest).
std::vector<VadStreamEvent> streamEvents(VadManager& vad, const std::vector<float>& audio,
                                         const std::function<size_t()>& nextSize) {
  auto state = vad.makeStreamState();
  std::vector<VadStreamEvent> events;
  size_t offset = 0;
  while (offset < audio.size()) {
    // A size larger than the rest is cut down to it, so the largest size_t feeds everything in one
    // call. The callers return at least 1, which moves `offset` forward each time.
    const size_t n = std::min(audio.size() - offset, nextSize());
    auto r = vad.processStreamingChunk(std::span(audio).subspan(offset, n), state, {}, true, 3);
    events.insert(events.end(), r.events.begin(), r.events.end());
    if (!r.events.empty()) {
      EXPECT_EQ(r.event, r.events.back());
    }
    // Samples that are still waiting count as processed too, so this holds after calls that
    // complete no window.
    EXPECT_EQ(r.state.processedSamples, static_cast<int64_t>(offset + n));
    state = r.state;
    offset += n;
  }
  // Scores the tail that fills no window; without it the last samples of the audio would never
  // reach the model.
  auto last = vad.finishStream(state, {}, true, 3);
  events.insert(events.end(), last.events.begin(), last.events.end());
  return events;
}

TEST(VadManager, StreamBoundariesDoNotDependOnHowTheAudioIsCut) {
  ScriptedSilero scripted;
  VadManager vad(VadConfig{}, scripted.model());
  // Speech, a pause long enough to end it, speech that runs into a short tail.
  auto audio = levels({0.0f, 0.9f, 0.9f, 0.95f, 0.1f, 0.1f, 0.1f, 0.1f, 0.0f, 0.9f, 0.9f});
  // 1000 samples past the eleventh window, so finishStream has a short one to score.
  audio.resize(audio.size() + 1000, 0.9f);
  const auto whole = streamEvents(vad, audio, [] { return std::numeric_limits<size_t>::max(); });
  const auto windows = streamEvents(vad, audio, [] { return size_t{4096}; });
  // A fixed seed gives the same cuts on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Sizes from 1 to 9000: some calls complete no window and others more than one. The next line
  // stays at 300 or less, so a window takes at least 14 calls.
  const auto uneven = streamEvents(vad, audio, [&] { return size_t{1} + rng() % 9000; });
  const auto tiny = streamEvents(vad, audio, [&] { return size_t{1} + rng() % 300; });
  // Speech starts in window 1, 4096 - 1600 = 2496. The quiet begins at window 4, and the end is
  // set 1600 samples later, 17984 / 16000 = 1.124 s. The second start is 36864 - 1600 = 35264, or
  // 2.204 s; it has no end because the audio stops during speech.
  const std::vector<VadStreamEvent> expected{{VadStreamEvent::Kind::speechStart, 2496, 0.156},
                                             {VadStreamEvent::Kind::speechEnd, 4 * 4096 + 1600, 1.124},
                                             {VadStreamEvent::Kind::speechStart, 9 * 4096 - 1600, 2.204}};
  EXPECT_EQ(whole, expected);
  EXPECT_EQ(windows, expected);
  EXPECT_EQ(uneven, expected);
  EXPECT_EQ(tiny, expected);
}

TEST(VadManager, ShortCallsWaitForAWholeWindow) {
  ScriptedSilero scripted;
  VadManager vad(VadConfig{}, scripted.model());
  auto r = vad.processStreamingChunk(std::vector<float>(1000, 0.9f), vad.makeStreamState(), {});
  EXPECT_EQ(r.state.processedSamples, 1000);
  EXPECT_EQ(r.state.pendingAudio.size(), 1000u);
  EXPECT_TRUE(r.probabilities.empty());
  EXPECT_FALSE(r.event);
  EXPECT_TRUE(scripted.calls.empty());
  // The end of the stream scores what waits, extended like a short chunk.
  auto end = vad.finishStream(r.state, {}, true, 3);
  ASSERT_EQ(scripted.calls.size(), 1u);
  // Padding repeats 0.9 up to 4096 samples, so the mean is 0.9. Padding with zeros would have
  // given about 0.22.
  EXPECT_THAT(end.probabilities, ElementsAre(0.9f));
  ASSERT_TRUE(end.event);
  // This window begins at sample 0, so there is no room for an earlier start.
  EXPECT_EQ(end.event->sampleIndex, 0);
  EXPECT_TRUE(end.state.pendingAudio.empty());
}

TEST(VadManager, AFailedStreamingCallLeavesTheStateAlone) {
  bool fail = false;
  // `fail` is captured by reference, so the test can switch the failure on and off between calls
  // to the same model.
  ScriptedSilero scripted([&fail](const SileroCall& call) {
    if (fail) throw std::runtime_error("device lost");
    return ScriptedSilero::loudness(call);
  });
  VadManager vad(VadConfig{}, scripted.model());
  const auto first = vad.processStreamingChunk(levels({0.9f}), vad.makeStreamState(), {});
  fail = true;
  try {
    vad.processStreamingChunk(levels({0.1f}), first.state, {});
    FAIL();
  } catch (const VadError& e) {
    // The script's runtime_error arrives as a VadError that carries its text.
    EXPECT_EQ(e.message(), "device lost");
  }
  fail = false;
  const auto again = vad.processStreamingChunk(levels({0.1f}), first.state, {});
  // Two windows, 2 * 4096. Had the failed call been counted, this would be 12288.
  EXPECT_EQ(again.state.processedSamples, 8192);
  EXPECT_EQ(again.state.tempEndSample, 8192);
}

}  // namespace vad_manager_test
}  // namespace voxlet
