/*
 * Runs the decoder against scripted models instead of real networks. The frame number travels
 * inside the encoder array, so the fake joint can look up which token to answer, and element 0 of
 * the hidden state counts the steps whose state was kept. Tests read that counter, the last token
 * and the call counts to see when state moves and which model ran.
 */
#include "voxlet/asr/streaming/eou/rnnt_decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "voxlet/ml/scripted_backend.h"

namespace voxlet {
namespace {

using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using Outputs = std::map<std::string, MLFeatureValue>;

ml::MLMultiArrayPtr arrayOf(const ml::MLFeatureProvider& in, const std::string& name) {
  // The input must be present, as the value is dereferenced unchecked.
  return in.featureValue(name)->multiArrayValue();
}

ml::MLModelPtr scripted(ml::ScriptFunction f) {
  return std::make_shared<ml::MLModel>(ml::MLModelDescription{}, ml::MLModelConfiguration{},
                                       std::make_unique<ml::ScriptedBackend>(std::move(f)));
}

ml::MLMultiArrayPtr int32(double v) {
  auto a = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  a->setNumber(0, v);
  return a;
}

// An encoder output whose channel 0 is the frame index.
ml::MLMultiArrayPtr frames(int64_t count) {
  auto a = MLMultiArray::make({1, 3, count}, MLMultiArrayDataType::float32);
  // The first `count` floats are channel 0 in this dense layout; channels 1 and 2 stay zero.
  // Element 0 of an encoder column is thus its frame index.
  for (int64_t t = 0; t < count; ++t) a->data<float>()[t] = static_cast<float>(t);
  return a;
}

// A decoder that echoes the fed token and counts runs in h[0], and a joint
// that answers, per frame, a script of tokens for successive steps (then blank).
struct Scripted {
  // Frame index to the tokens answered there, one per joint step; a frame without an entry answers
  // blank.
  std::map<int64_t, std::vector<int32_t>> script;
  std::vector<std::map<std::string, MLFeatureValue>> decoderInputs;
  std::atomic<int> decoderCalls{0}, jointCalls{0};
  int64_t decoderSteps = 1;  // the decoder's time steps U
  bool dropHOut = false;
  // Compared with a zero-based call index, so -1 matches no call and 3 fails the fourth.
  int failJointAt = -1;  // the joint call that throws
  // How many tokens of each frame's script are used up. It survives across decode calls, so a test
  // must clear it to replay a frame.
  std::map<int64_t, size_t> position;

  ml::MLModelPtr decoder() {
    // The lambda keeps a pointer to this object, so the Scripted must outlive the models made from
    // it.
    return scripted([this](const ml::MLFeatureProvider& in, ml::MLState*) -> Outputs {
      ++decoderCalls;
      decoderInputs.push_back({{"targets", *in.featureValue("targets")},
                               {"h_in", *in.featureValue("h_in")},
                               {"c_in", *in.featureValue("c_in")}});
      const double token = arrayOf(in, "targets")->number(0);
      auto out = MLMultiArray::make({1, 5, decoderSteps}, MLMultiArrayDataType::float32);
      // Only the last step carries the token; earlier steps carry a sentinel.
      for (int64_t u = 0; u < decoderSteps; ++u) out->data<float>()[u] = u + 1 == decoderSteps ? token : -7;
      auto h = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32);
      // Each run returns its input count plus one. Since the decoder feeds back only the states it
      // keeps, the count shows kept steps, not calls.
      h->setNumber(0, arrayOf(in, "h_in")->number(0) + 1);
      Outputs o{{"decoder", MLFeatureValue::multiArray(out)},
                {"c_out", MLFeatureValue::multiArray(MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32))}};
      if (!dropHOut) o["h_out"] = MLFeatureValue::multiArray(h);
      return o;
    });
  }
  int32_t next(int64_t frame) {
    auto it = script.find(frame);
    if (it == script.end()) return RnntDecoder::blankId;
    size_t& p = position[frame];
    // Once a frame's tokens run out, it answers blank from then on.
    return p < it->second.size() ? it->second[p++] : RnntDecoder::blankId;
  }
  ml::MLModelPtr joint() {
    return scripted([this](const ml::MLFeatureProvider& in, ml::MLState*) -> Outputs {
      if (jointCalls++ == failJointAt) throw std::runtime_error("joint failed");
      // -7 is the sentinel of the earlier time steps, so seeing it here would mean the wrong
      // column was sliced.
      EXPECT_NE(arrayOf(in, "decoder_step")->number(0), -7) << "the decoder's last step is used";
      const auto frame = static_cast<int64_t>(arrayOf(in, "encoder_step")->number(0));
      return {{"token_id", MLFeatureValue::multiArray(int32(next(frame)))}};
    });
  }
  ml::MLModelPtr fused() {
    return scripted([this](const ml::MLFeatureProvider& in, ml::MLState*) -> Outputs {
      // Fused steps count as joint calls and leave decoderCalls alone, so a test can tell that the
      // separate decoder did not run.
      ++jointCalls;
      const auto frame = static_cast<int64_t>(arrayOf(in, "encoder_step")->number(0));
      auto h = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32);
      h->setNumber(0, arrayOf(in, "h_in")->number(0) + 1);
      return {{"token_id", MLFeatureValue::multiArray(int32(next(frame)))},
              {"h_out", MLFeatureValue::multiArray(h)},
              {"c_out", MLFeatureValue::multiArray(MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32))}};
    });
  }
};

using Result = RnntDecoder::DecodeResult;

TEST(RnntDecoderTest, DecodesTokensUpToTheEndOfUtterance) {
  struct Case {
    std::map<int64_t, std::vector<int32_t>> script;
    int64_t skip;
    std::optional<int64_t> valid;
    Result expected;
  };
  // Each row holds the script, the frames to skip, the valid length, and the expected tokens,
  // frames and end flag. In the second row the 7 is never asked for, because frame 1 has already
  // given two tokens.
  const Case cases[] = {
      {{{0, {5}}, {2, {6}}}, 0, std::nullopt, {{5, 6}, {0, 2}, false}},
      {{{1, {5, 6, 7}}}, 0, std::nullopt, {{5, 6}, {1, 1}, false}},       // two per frame, no blank asked
      {{{1, {5}}, {2, {8, 1024}}, {3, {9}}}, 0, std::nullopt, {{5, 8}, {1, 2}, true}},  // stops at the end token
      {{{0, {5}}, {3, {6}}}, 0, 99, {{5, 6}, {0, 3}, false}},             // a valid length past T
      {{{0, {5}}, {3, {6}}}, 0, 2, {{5}, {0}, false}},
      {{{0, {5}}, {3, {6}}}, 1, std::nullopt, {{6}, {3}, false}},
  };
  for (const auto& c : cases) {
    // A fresh script and decoder per case, so neither used-up positions nor LSTM state leak into
    // the next one.
    Scripted s;
    s.script = c.script;
    RnntDecoder d(s.decoder(), s.joint());
    EXPECT_EQ(d.decodeWithEOU(*frames(4), 0, c.skip, c.valid), c.expected);
  }
}

TEST(RnntDecoderTest, StateMovesOnlyWithRealTokens) {
  Scripted s;
  RnntDecoder d(s.decoder(), s.joint());
  EXPECT_EQ(d.decodeWithEOU(*frames(3), 0, 0, std::nullopt), Result{});  // blanks only
  EXPECT_EQ(d.lastToken(), RnntDecoder::blankId);
  EXPECT_EQ(d.hState()->number(0), 0);
  // One joint call for each of the three frames: a blank ends its frame at once.
  EXPECT_EQ(s.jointCalls, 3);

  s.script = {{0, {1024}}};
  s.position.clear();
  EXPECT_EQ(d.decodeWithEOU(*frames(3), 0, 0, std::nullopt), (Result{{}, {}, true}));
  // The end token 1024 is reported through the flag but does not become the last token.
  EXPECT_EQ(d.lastToken(), RnntDecoder::blankId);

  s.script = {{0, {12}}};
  s.position.clear();
  d.decodeWithEOU(*frames(1), 0, 0, std::nullopt);
  EXPECT_EQ(d.lastToken(), 12);
  // Two steps ran: the first gave 12 with a count of 1, the second a blank with a count of 2,
  // which was dropped.
  EXPECT_EQ(d.hState()->number(0), 1);  // the blank step after the token leaves the state
  // The end of an utterance does not reset the state; resetState() does.
  d.resetState();
  s.decoderInputs.clear();
  // Without this, frame 0 would have no tokens left to answer.
  s.position.clear();
  d.decodeWithEOU(*frames(1), 0, 0, std::nullopt);
  const auto& first = s.decoderInputs.front();
  EXPECT_EQ(first.at("targets").multiArrayValue()->number(0), 1026);
  EXPECT_EQ(first.at("h_in").multiArrayValue()->number(0), 0);
  EXPECT_EQ(first.at("c_in").multiArrayValue()->shape(), (std::vector<int64_t>{1, 1, 640}));
}

TEST(RnntDecoderTest, SkippedRangesCallNoModel) {
  Scripted s;
  RnntDecoder d(s.decoder(), s.joint());
  // Skipping 4 of 4 frames leaves nothing, and so does skipping 2 when only 2 are valid.
  EXPECT_EQ(d.decodeWithEOU(*frames(4), 0, 4, std::nullopt), Result{});
  EXPECT_EQ(d.decodeWithEOU(*frames(4), 0, 2, 2), Result{});
  EXPECT_EQ(s.decoderCalls, 0);
  EXPECT_EQ(s.jointCalls, 0);
}

TEST(RnntDecoderTest, UsesTheLastDecoderStep) {
  Scripted s;
  // Three time steps make the decoder output [1, 5, 3], with the token in the last column alone;
  // the check itself sits in the fake joint.
  s.decoderSteps = 3;
  s.script = {{0, {4}}};
  RnntDecoder d(s.decoder(), s.joint());
  EXPECT_EQ(d.decodeWithEOU(*frames(1), 0, 0, std::nullopt).tokenIds, (std::vector<int64_t>{4}));
}

TEST(RnntDecoderTest, AFailedCallLeavesTheStateAsItWas) {
  Scripted s;
  s.script = {{0, {5}}, {1, {6}}};
  s.failJointAt = 3;  // frame 0: 5, blank; frame 1: 6, then the call fails
  RnntDecoder d(s.decoder(), s.joint());
  EXPECT_THROW(d.decodeWithEOU(*frames(2), 0, 0, std::nullopt), std::runtime_error);
  // When the joint threw, the local copies already held token 6 and a count of 2, yet the stored
  // state is still the initial one.
  EXPECT_EQ(d.lastToken(), RnntDecoder::blankId);
  EXPECT_EQ(d.hState()->number(0), 0);

  Scripted missing;
  // The joint still answers 5 here; the error arises afterwards, when the step collects its state
  // outputs.
  missing.dropHOut = true;
  missing.script = {{0, {5}}};
  RnntDecoder m(missing.decoder(), missing.joint());
  try {
    m.decodeWithEOU(*frames(1), 0, 0, std::nullopt);
    FAIL();
  } catch (const RnntDecoderError& e) {
    EXPECT_STREQ(e.what(), "RNNT decoder missing expected output: h_out");
    EXPECT_EQ(e.outputName(), "h_out");
  }
}

TEST(RnntDecoderTest, TheFusedModelTakesEveryStep) {
  Scripted s;
  s.script = {{0, {5}}, {1, {6, 7}}};
  RnntDecoder d(s.decoder(), s.joint(), s.fused());
  EXPECT_TRUE(d.usesFusedModel());
  EXPECT_EQ(d.decodeWithEOU(*frames(2), 0, 0, std::nullopt), (Result{{5, 6, 7}, {0, 1, 1}, false}));
  EXPECT_EQ(s.decoderCalls, 0);
  EXPECT_EQ(d.lastToken(), 7);
  // Frame 0 keeps one step, for 5, and drops the blank; frame 1 keeps two, for 6 and 7, which
  // makes 3.
  EXPECT_EQ(d.hState()->number(0), 3);
}

}  // namespace
}  // namespace voxlet
