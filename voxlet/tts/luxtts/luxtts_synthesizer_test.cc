/*
 * Runs the synthesizer on small test models and checks the numbers it derives from tokens, prompt
 * and speed. The fixture writes a model folder, loads a store over it and resets one shared plan;
 * a test may set the plan to change what the models answer, runs a synthesis, then reads back what
 * the models recorded. Because the plan is shared, it must be read before the next synthesis
 * overwrites it. Refused input is compared by its full error text, and one test calls the row
 * copier directly.
 */
#include "voxlet/tts/luxtts/luxtts_synthesizer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "voxlet/repo.h"
#include "voxlet/tts/luxtts/luxtts_constants.h"
#include "voxlet/tts/luxtts/luxtts_mel_extractor.h"
#include "voxlet/tts/luxtts/luxtts_solver.h"
#include "voxlet/tts/testing/luxtts_test_models.h"

namespace voxlet::tts {
namespace {

testing::LuxTtsPlan& synthesizerPlan = testing::luxTtsPlan();

// A 220 Hz sine at the prompt rate of 24 kHz. Its RMS is amplitude / √2, so 0.3 gives about 0.212,
// above the 0.1 to which quiet prompts are raised, and the level stays as it is.
std::vector<float> tone(size_t n, float amplitude) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * 220.0 * i / 24000.0));
  return x;
}

// Consecutive ids, so each position has a different token: ids(3, 5) is 5, 6, 7. The default start
// of 1 stays clear of the pad id 0 that SetUp writes.
std::vector<int64_t> ids(size_t n, int64_t first = 1) {
  std::vector<int64_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = first + static_cast<int64_t>(i);
  return v;
}

class LuxTtsSynthesizerTest : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    // The plan outlives a test, so it goes back to its defaults here; otherwise a setting such as
    // omitVelocity would carry into the next test.
    synthesizerPlan = testing::LuxTtsPlan{};
    base = root / "luxtts-models";
    testing::writeLuxTtsRepo(base / Repo(Repo::luxtts).folderName(), "_\t0\na\t1\n");
    store = std::make_shared<LuxTtsModelStore>(base, "gpu", ml::MLComputeUnits::cpuOnly);
    store->loadIfNeeded();
  }
  // Returns the error text, or an empty string when synthesis succeeds, so a test can also expect
  // "" for accepted input. Exceptions of other types pass through and fail the test.
  std::string failure(const std::vector<int64_t>& prompt, const std::vector<int64_t>& text,
                      const std::vector<float>& audio, float speed = 1) {
    try {
      LuxTtsSynthesizer(store).synthesize(prompt, text, audio, speed, 1);
    } catch (const LuxTtsError& e) {
      return e.what();
    }
    return "";
  }
  std::filesystem::path base;
  std::shared_ptr<LuxTtsModelStore> store;
};

TEST_F(LuxTtsSynthesizerTest, FlowEndsOnTheAlignedTokenRows) {
  // 1 s of prompt: P = 94; 10 prompt and 8 text tokens; F = 94 + ceil(75.2) = 170.
  const auto audio = tone(24000, 0.3f);
  const auto prompt = ids(10, 5), text = ids(8, 40);
  const auto r = LuxTtsSynthesizer(store).synthesize(prompt, text, audio, 1.0f, 9);
  EXPECT_EQ(r.promptFrames, 94);
  EXPECT_EQ(r.featuresLength, 170);
  EXPECT_EQ(r.generatedFrames, 76);
  EXPECT_EQ(r.sampleRate, 48000);
  EXPECT_EQ(synthesizerPlan.realTokens, 18);
  EXPECT_EQ(synthesizerPlan.decoderCalls, 4);
  ASSERT_EQ(synthesizerPlan.times.size(), 4u);
  EXPECT_FLOAT_EQ(synthesizerPlan.times[1], static_cast<float>(1.0 / 7));
  EXPECT_FLOAT_EQ(synthesizerPlan.times[3], 0.6f);
  ASSERT_EQ(synthesizerPlan.vocoderBucket, 282);
  // The exact flow of the stand-in field ends on the text condition: the
  // vocoder sees 10 × each generated frame's token row, then the log floor.
  std::vector<int64_t> all(prompt);
  all.insert(all.end(), text.begin(), text.end());
  // One entry per frame of the whole 170-frame sequence, prompt included, so generated frame j is
  // looked up at 94 + j.
  const auto map = LuxTtsSolver::tokensIndex(18, 170);
  for (int64_t j = 0; j < 282; ++j)
    for (int64_t b : {0, 37, 99}) {
      // The captured input is laid out bin after bin with 282 frames each, so frame j of bin b is
      // at b * 282 + j.
      const float got = synthesizerPlan.vocoderMel[static_cast<size_t>(b * 282 + j)];
      if (j >= 76) {
        ASSERT_EQ(got, -16.11809539794922f);
        continue;
      }
      const int token = map[static_cast<size_t>(94 + j)];
      // Index 18 is one past the last real token and stands for the pad slot. It must be handled
      // apart, since all has just 18 entries.
      const float row = token == 18 ? -0.5f : testing::embeddingValue(all[static_cast<size_t>(token)], b);
      ASSERT_NEAR(got, 10 * row, 1e-4) << "frame " << j << " bin " << b;
    }
  // (G − 1) × 512 samples, clipped; the prompt was loud enough to keep the level.
  ASSERT_EQ(r.samples.size(), 75u * 512u);
  EXPECT_NEAR(r.samples[0], 10 * testing::embeddingValue(all[static_cast<size_t>(map[94])], 0) / 10, 1e-5);
  // The same seed gives the same noise, so a second run must match sample for sample.
  EXPECT_EQ(r.samples, LuxTtsSynthesizer(store).synthesize(prompt, text, audio, 1.0f, 9).samples);
}

TEST_F(LuxTtsSynthesizerTest, InputChecksInOrder) {
  const auto audio = tone(24000, 0.3f);
  const std::vector<float> silent(24000, 0.0f);
  const std::vector<float> tiny(127, 0.5f);
  // With everything empty the prompt tokens are reported first, then the text tokens, then the
  // audio; filling one in moves the error on to the next.
  EXPECT_EQ(failure({}, {}, {}), "LuxTTS tokenizer failure: prompt produced no tokens");
  EXPECT_EQ(failure({1}, {}, {}), "LuxTTS tokenizer failure: text produced no tokens");
  EXPECT_EQ(failure({1}, {1}, {}), "LuxTTS prompt audio invalid: no samples");
  EXPECT_EQ(failure({1}, {1}, audio, 0.0f), "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)");
  EXPECT_EQ(failure({1}, {1}, audio, -1.5f), "LuxTTS prompt audio invalid: speed must be > 0 (got -1.5)");
  // NaN compares false with everything, so a test of speed <= 0 would let it through; it must be
  // refused like zero.
  EXPECT_EQ(failure({1}, {1}, audio, NAN), "LuxTTS prompt audio invalid: speed must be > 0 (got nan)");
  EXPECT_EQ(failure({1}, {1}, silent), "LuxTTS prompt audio invalid: prompt audio is silent");
  EXPECT_EQ(failure({1}, {1}, tiny), "LuxTTS prompt audio invalid: prompt too short for one mel frame");
  // Everything refused so far was refused before the encoder ran.
  EXPECT_EQ(synthesizerPlan.encoderCalls, 0);
  // 255 tokens fit with the pad slot, 256 do not.
  EXPECT_EQ(failure(ids(200), ids(56), tone(120000, 0.3f)),
            "LuxTTS input exceeds the fixed CoreML shape bucket: prompt + text tokens 256 + pad slot > 256");
  // One prompt token takes all 94 frames, so ten text tokens need 940 more: 94 + 940 = 1034.
  EXPECT_EQ(failure({1}, ids(10), tone(24000, 0.3f)),
            "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1034 > 1024 frames (shorter text or "
            "shorter prompt required)");
  // ceil(94 / 100 × 1) = 1, one short of the two frames needed.
  EXPECT_EQ(failure(ids(100), {1}, tone(24000, 0.3f)),
            "LuxTTS tokenizer failure: estimated only 1 generated frames — text too short");
  // 94 prompt frames over 2 tokens: G = 47 per text token. 13 tokens → 611 > 555.
  EXPECT_EQ(failure({1, 2}, ids(13), tone(24000, 0.3f)),
            "LuxTTS input exceeds the fixed CoreML shape bucket: generated frames 611 exceed the largest vocoder "
            "bucket (555)");
  // An empty string means success. 47 × 3 = 141 frames go to the 282 bucket, while the 47 × 7 =
  // 329 below pass it and take the 555 one.
  EXPECT_EQ(failure({1, 2}, {3, 4, 5}, tone(24000, 0.3f)), "");
  EXPECT_EQ(synthesizerPlan.vocoderBucket, 282);  // G = 141
  EXPECT_EQ(failure({1, 2}, ids(7), tone(24000, 0.3f)), "");
  EXPECT_EQ(synthesizerPlan.vocoderBucket, 555);  // G = 329
  // The id is 2^40; cutting it to its low 32 bits would give 0, the pad id, so it must be an
  // error.
  EXPECT_EQ(failure({1}, {int64_t(1) << 40}, tone(24000, 0.3f)),
            "LuxTTS tokenizer failure: token id 1099511627776 does not fit a 32-bit integer");
}

TEST_F(LuxTtsSynthesizerTest, PromptWindowAndTokenWindowEdges) {
  // Only the first 5 s of a prompt count.
  auto five = tone(120000, 0.3f);
  auto longer = five;
  longer.insert(longer.end(), 24000, 0.9f);
  const auto a = LuxTtsSynthesizer(store).synthesize(ids(10, 5), ids(8, 40), five, 1, 2);
  EXPECT_EQ(a.promptFrames, 469);
  // Compares the whole result, frame counts as well as samples.
  EXPECT_EQ(a, LuxTtsSynthesizer(store).synthesize(ids(10, 5), ids(8, 40), longer, 1, 2));
  // 255 tokens and the pad slot fill the token window exactly.
  const auto full = LuxTtsSynthesizer(store).synthesize(ids(250), ids(5, 300), five, 1, 2);
  EXPECT_EQ(synthesizerPlan.realTokens, 255);
  EXPECT_EQ(full.featuresLength, 469 + 10);  // ceil(469 / 250 × 5)
}

TEST_F(LuxTtsSynthesizerTest, TheSpeedAskedForIsTheSpeedUsed) {
  // A one-second prompt gives 94 frames; eight prompt tokens and one text
  // token estimate ceil(94 / 8 × 1 / speed) new frames.
  const auto audio = tone(24000, 0.3f);
  const std::vector<int64_t> prompt{1, 2, 3, 4, 5, 6, 7, 8};
  // 94 / 8 = 11.75: speed 1 rounds up to 12, speed 6 gives 1.96 and so 2, speed 0.1 gives 117.5
  // and so 118.
  const struct {
    float speed;
    int generated;
  } honoured[] = {{1.0f, 12}, {6.0f, 2}, {0.1f, 118}, {0.2f, 59}};
  for (const auto& c : honoured)
    EXPECT_EQ(LuxTtsSynthesizer(store).synthesize(prompt, {9}, audio, c.speed, 1).generatedFrames, c.generated)
        << c.speed;
  // So slow that the estimate passes the frame window, or every integer:
  // refused, not slowed less.
  EXPECT_EQ(failure(prompt, {9}, audio, 0.0078125f),  // 11.75 × 128 = 1504 new frames
            "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1598 > 1024 frames (shorter text or "
            "shorter prompt required)");
  // The estimate is beyond the int64 range, so the message shows the largest int64 instead of a
  // wrapped or negative length.
  EXPECT_EQ(failure(prompt, {9}, audio, 1e-30f),
            "LuxTTS input exceeds the fixed CoreML shape bucket: features length 9223372036854775807 > 1024 frames "
            "(shorter text or shorter prompt required)");
  // So fast that fewer than two frames are left.
  EXPECT_EQ(failure(prompt, {9}, audio, 100.0f),
            "LuxTTS tokenizer failure: estimated only 1 generated frames \u2014 text too short");
}

TEST_F(LuxTtsSynthesizerTest, QuietPromptsAreLevelledAndTheOutputBroughtBack) {
  const auto prompt = ids(10, 5), text = ids(8, 40);
  const auto loud = LuxTtsSynthesizer(store).synthesize(prompt, text, tone(24000, 0.5f), 1, 3);
  // Set after the loud run, so that run keeps its full length and the quiet one is cut to 10
  // samples.
  synthesizerPlan.audioSamples = 10;
  const auto quiet = LuxTtsSynthesizer(store).synthesize(prompt, text, tone(24000, 0.025f), 1, 3);
  ASSERT_EQ(quiet.samples.size(), 10u);  // a short vocoder answer is taken whole
  // A quiet prompt is raised to RMS 0.1 for the models and the output brought
  // back by RMS / 0.1 (a 0.025 sine has RMS 0.0177); a loud one is left alone.
  const float back = 0.025f / std::sqrt(2.0f) / 0.1f;
  for (size_t i = 0; i < 10; ++i) EXPECT_NEAR(quiet.samples[i], loud.samples[i] * back, 1e-4f);
}

TEST_F(LuxTtsSynthesizerTest, HalfPrecisionAnswersAreRead) {
  const auto prompt = ids(10, 5), text = ids(8, 40);
  const auto audio = tone(24000, 0.3f);
  const auto single = LuxTtsSynthesizer(store).synthesize(prompt, text, audio, 1, 3);
  // From here the models answer in float16. The same seed keeps the noise equal, so the tolerance
  // has to cover just the loss of precision.
  synthesizerPlan.outputType = ml::MLMultiArrayDataType::float16;
  const auto half = LuxTtsSynthesizer(store).synthesize(prompt, text, audio, 1, 3);
  ASSERT_EQ(half.samples.size(), single.samples.size());
  for (size_t i = 0; i < half.samples.size(); i += 97) EXPECT_NEAR(half.samples[i], single.samples[i], 5e-3f);
}

TEST(LuxTtsSynthesizerRows, CopyRowsReadsStridedLayoutsAndRefusesOthers) {
  // Rows padded to 8 elements, leading dimension beyond the rows taken at 0.
  auto padded = ml::MLMultiArray::makeAligned({2, 3, 5}, ml::MLMultiArrayDataType::float16, {24, 8, 1}, 48 * 2, true);
  for (int64_t r = 0; r < 3; ++r)
    for (int64_t c = 0; c < 5; ++c) padded->setNumber(std::vector<int64_t>{0, r, c}, static_cast<double>(r * 10 + c));
  std::vector<float> out(2 * 4);
  // Taking 4 of the 5 columns leaves out 4 and 14; a reader that ignored the strides would run
  // into the padding for its second row.
  LuxTtsSynthesizer::copyRows(*padded, out.data(), 2, 4, "Test");
  EXPECT_EQ(out, (std::vector<float>{0, 1, 2, 3, 10, 11, 12, 13}));
  auto ints = ml::MLMultiArray::make({1, 4}, ml::MLMultiArrayDataType::int32);
  auto flat = ml::MLMultiArray::make({4}, ml::MLMultiArrayDataType::float32);
  for (const auto& [array, text] :
       {std::pair{ints, "LuxTTS inference failed at Test: unexpected output layout: shape [1, 4] strides [4, 1] dtype 3 "
                        "for 1×4 read"},
        std::pair{flat, "LuxTTS inference failed at Test: unexpected output layout: shape [4] strides [1] dtype 0 for "
                        "1×4 read"},
        std::pair{padded, "LuxTTS inference failed at Test: unexpected output layout: shape [2, 3, 5] strides [24, 8, 1] "
                          "dtype 1 for 4×4 read"}}) {
    try {
      // Four rows are asked of an array with three. out has room for 8 floats, not 16, so the
      // refusal must come before anything is written past it.
      LuxTtsSynthesizer::copyRows(*array, out.data(), array == padded ? 4 : 1, 4, "Test");
      ADD_FAILURE() << text;
    } catch (const LuxTtsError& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
}

TEST_F(LuxTtsSynthesizerTest, ModelFailuresNameTheirStage) {
  synthesizerPlan.omitVelocity = true;
  EXPECT_EQ(failure(ids(10, 5), ids(8, 40), tone(24000, 0.3f)),
            "LuxTTS inference failed at FmDecoder step 0: no v output");
  LuxTtsModelStore empty(base, "gpu", std::nullopt);
  try {
    // The store lives on the stack, so the shared pointer gets a deleter that does nothing. It was
    // never loaded, which is what makes synthesis throw.
    LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore>(&empty, [](auto*) {}))
        .synthesize(ids(10, 5), ids(8, 40), tone(24000, 0.3f), 1, 1);
    ADD_FAILURE();
  } catch (const LuxTtsError& e) {
    EXPECT_EQ(e.kind(), LuxTtsError::Kind::notInitialized);
  }
}

}  // namespace
}  // namespace voxlet::tts
