/*
 * Exercises the PocketTTS helpers on fake models and hand-made arrays, so no real model is opened.
 * Key discovery is tested on descriptions alone, while the prefill test uses a callback that
 * records its inputs and advances the position it was given. Cache, noise, embedding and Mimi
 * state tests compare exact values, and many failure cases compare the whole error text, so
 * rewording a message breaks them. Tests share no state; only the Mimi one touches the disk, in a
 * temporary folder it removes at the end.
 */
#include "voxlet/tts/pockettts/pocket_tts_pipeline.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <functional>

#include "voxlet/tts/testing/pocket_tts_test_models.h"

namespace voxlet::tts {
namespace pocket_tts_pipeline_test {

using namespace PocketTtsSynthesizer;
using testing::pocket_detail::arrayFeature;
using Kind = PocketTtsLayerKeys::ModelKind;


// Builds a model that has only a description. Its prediction returns an empty map, so it suits the
// discover functions, which read names and shapes, and not a step that needs outputs.
ml::MLModelPtr describedModel(const std::vector<std::pair<std::string, std::vector<int64_t>>>& outputs,
                              const std::vector<std::pair<std::string, std::vector<int64_t>>>& inputs = {}) {
  ml::MLModelDescription d;
  for (const auto& [name, shape] : outputs) d.outputDescriptionsByName[name] = arrayFeature(name, shape);
  for (const auto& [name, shape] : inputs) d.inputDescriptionsByName[name] = arrayFeature(name, shape);
  return testing::pocket_detail::model(d, [](const ml::MLFeatureProvider&, ml::MLState*) {
    return std::map<std::string, ml::MLFeatureValue>{};
  });
}

// Pins the generator bit for bit, because a changed seeding or step order would change the audio
// that a given seed produces.
TEST(PocketTtsRngTest, SplitMixSeedingAndXoshiroSteps) {
  SeededRNG rng(0);
  // Seeding with 0 still gives four non-zero words, since SplitMix64 mixes the seed first; xoshiro
  // cannot leave an all-zero state.
  EXPECT_EQ(rng.state(), (std::array<uint64_t, 4>{0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F4ull, 0x06C45D188009454Full,
                                                  0xF88BB8A8724C81ECull}));
  EXPECT_EQ(rng.next(), 0x99EC5F36CB75F2B4ull);
  EXPECT_EQ(rng.next(), 0xBF6E1F784956452Aull);
  EXPECT_EQ(rng.next(), 0x1A5F849D4933E6E0ull);

  // Two generators with the same seed must give equal noise and a neighbouring seed must not; each
  // call advances only the generator passed to it.
  SeededRNG a(9), b(9), c(10);
  const auto na = flowNoise(0.7f, a);
  EXPECT_EQ(na, flowNoise(0.7f, b));
  EXPECT_NE(na, flowNoise(0.7f, c));
  for (const float v : na) EXPECT_TRUE(std::isfinite(v));
  // At temperature 0 the scale is 0, yet the numbers are still drawn. The generator therefore ends
  // in the same state at any temperature that needs no redraw.
  SeededRNG zero(3), reference(3);
  for (const float v : flowNoise(0.0f, zero)) EXPECT_EQ(v, 0.0f);
  // The bound is exclusive, so 2^24 + 1 yields integers from 0 to 2^24 inclusive.
  for (int i = 0; i < 64; ++i) reference.bounded((1u << 24) + 1);
  EXPECT_EQ(zero.state(), reference.state());  // 64 draws a frame (no redraw for these seeds)
}

// Layers are matched to caches by position in the key lists, so a wrong sort order would silently
// pair a layer with another layer's cache.
TEST(PocketTtsKeysTest, DiscoversLayerKeysByShape) {
  const std::vector<int64_t> cache{2, 1, 512, 16, 64};
  // Outputs are named out of order on purpose. Eight have the cache shape; "other" differs only in
  // its third dimension, 1000 instead of 512, and must not be counted.
  auto m = describedModel({{"new_cache_11", cache}, {"new_cache_1", cache}, {"new_cache_9", cache},
                           {"new_cache_3", cache}, {"new_cache_5", cache}, {"new_cache_7_x", cache},
                           {"zz_cache", cache}, {"aa_cache", cache},
                           {"pos_12", {1}}, {"pos_9", {1}}, {"pos_1", {1}}, {"pos_2", {1}}, {"pos_3", {1}},
                           {"pos_4", {1}}, {"pos", {1}}, {"pos_x", {1}},
                           {"hidden", {1, 1, 1024}}, {"other", {2, 1, 1000, 16, 64}}});
  const auto keys = PocketTtsLayerKeys::discover(*m, Kind::cond, 8, "cond_prefill");
  // Numbers compare as integers, so 9 comes before 11, where plain text order would put 11 first.
  // Names without a number follow at the end in alphabetical order.
  EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_cache_1", "new_cache_3", "new_cache_5", "new_cache_7_x",
                                                      "new_cache_9", "new_cache_11", "aa_cache", "zz_cache"}));
  EXPECT_EQ(keys.positionKeys, (std::vector<std::string>{"pos_1", "pos_2", "pos_3", "pos_4", "pos_9", "pos_12", "pos",
                                                         "pos_x"}));
  EXPECT_FALSE(keys.transformerOut);
  EXPECT_FALSE(keys.vCacheKeys);

  // The count must match the layer count exactly: eight caches for six layers is an error, not a
  // reason to take the first six.
  EXPECT_EQ(testing::errorText([&] { PocketTtsLayerKeys::discover(*m, Kind::cond, 6, "cond_prefill"); }),
            "PocketTTS layer-key discovery on cond_prefill: expected 6 cache outputs, found 8");
  // With eight layers the cache count passes, so the flowlm check is reached. "hidden" qualifies
  // as the transformer output by its [1, 1, 1024] shape, and nothing qualifies as the
  // end-of-speech output.
  EXPECT_EQ(testing::errorText([&] { PocketTtsLayerKeys::discover(*m, Kind::flowlm, 8, "flowlm_step"); }),
            "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)");
  auto fewer = describedModel({{"new_cache_1", cache}, {"p", {1}}, {"new_cache_3", cache}});
  EXPECT_EQ(testing::errorText([&] { PocketTtsLayerKeys::discover(*fewer, Kind::cond, 2, "m"); }),
            "PocketTTS layer-key discovery on m: 2 cache outputs but 1 position outputs");

  // Even with no layers the value-cache list is present but empty: having the list at all marks
  // the split layout, whatever its length.
  const auto ane = PocketTtsLayerKeys::aneKeys(0, Kind::flowlm);
  EXPECT_TRUE(ane.cacheKeys.empty());
  ASSERT_TRUE(ane.vCacheKeys);
  EXPECT_TRUE(ane.vCacheKeys->empty());
  EXPECT_EQ(ane.eosLogit, "is_eos");
  EXPECT_EQ(PocketTtsLayerKeys::aneKeys(2, Kind::cond).positionKeys,
            (std::vector<std::string>{"new_position0", "new_position1"}));
  EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("var_12"), 12);
  EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("var_x"), std::nullopt);
  EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("v\u0663"), std::nullopt);  // Arabic-Indic digit: not ASCII
  // A digit run too large for a signed 64-bit integer counts as no number instead of wrapping
  // round to a wrong layer order.
  EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("n99999999999999999999"), std::nullopt);
}

// An exact name match is taken first; the remaining inputs take unused outputs of the same shape
// in numeric order.
TEST(PocketTtsKeysTest, PairsMimiStateByNameThenByShape) {
  const std::vector<int64_t> s{1, 8};
  // conv0_prev pairs with itself, leaving var_3 unused although its shape fits. The two [1, 4]
  // inputs then take var_9 and var_12 in that order, while "extra" gets no pair and raises no
  // error.
  auto m = describedModel({{"audio", {1, 1, 1920}}, {"conv0_prev", s}, {"var_12", {1, 4}}, {"var_9", {1, 4}},
                           {"var_3", s}},
                          {{"latent", {1, 32}}, {"conv0_prev", s}, {"res0_conv0_prev", {1, 4}},
                           {"res0_conv1_prev", {1, 4}}, {"extra", {3}}});
  const auto keys = PocketTtsMimiKeys::discover(*m);
  EXPECT_EQ(keys.audioOutput, "audio");
  EXPECT_EQ(keys.stateMapping, (std::vector<std::pair<std::string, std::string>>{
                                   {"conv0_prev", "conv0_prev"},
                                   {"res0_conv0_prev", "var_9"},
                                   {"res0_conv1_prev", "var_12"}}));
  EXPECT_EQ(keys.stateShapes.size(), 4u);  // every input but "latent"

  // Three inputs of shape [2] compete for two outputs. An output is used once, so the third input,
  // convtr0_partial, has nothing left.
  auto short1 = describedModel({{"audio", {1, 1, 1920}}, {"a_1", {2}}, {"a_2", {2}}},
                               {{"conv0_prev", {2}}, {"conv0_first", {2}}, {"convtr0_partial", {2}}});
  EXPECT_EQ(testing::errorText([&] { PocketTtsMimiKeys::discover(*short1); }),
            "PocketTTS Mimi decoder: no output of shape [2] for state input 'convtr0_partial'");
  // The name "audio" is not enough: the shape [1, 1920] lacks a dimension and is refused.
  auto noAudio = describedModel({{"audio", {1, 1920}}});
  EXPECT_EQ(testing::errorText([&] { PocketTtsMimiKeys::discover(*noAudio); }),
            "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
}

TEST(PocketTtsCacheTest, CapacityPositionsAndSnapshots) {
  // The limit is inclusive: 511 + 1 fills the cache exactly, and a full cache accepts a request
  // for 0 more positions.
  EXPECT_NO_THROW(validateKVCacheCapacity(511, 1));
  EXPECT_NO_THROW(validateKVCacheCapacity(512, 0));
  EXPECT_EQ(testing::errorText([] { validateKVCacheCapacity(512, 1); }),
            "Processing failed: PocketTTS KV cache capacity exceeded: position 512, requested 1 additional "
            "position(s), capacity 512");
  EXPECT_THROW(validateKVCacheCapacity(-1, 0), PocketTTSError);

  // Each layer has its own counter, and they must agree before one position can stand for the
  // whole cache.
  auto state = emptyKVCacheState(2, false);
  state.positions[0]->data<float>()[0] = 7;
  state.positions[1]->data<float>()[0] = 7;
  EXPECT_EQ(kvCachePosition(state), 7);
  state.positions[1]->data<float>()[0] = 8;
  EXPECT_EQ(testing::errorText([&] { kvCachePosition(state); }), "Processing failed: PocketTTS KV cache layer positions are inconsistent");
  // NaN in one counter must throw too, as it cannot be turned into a position.
  state.positions[1]->data<float>()[0] = NAN;
  EXPECT_THROW(kvCachePosition(state), PocketTTSError);
  EXPECT_EQ(testing::errorText([] { kvCachePosition(KVCacheState{}); }),
            "Processing failed: PocketTTS KV cache state has no position counters");

  // A snapshot holds only its used positions: 2 positions of 1,024 key floats, then 2 of 1,024
  // value floats, 4,096 in all.
  PocketTtsVoiceCacheSnapshot snapshot{{{std::vector<float>(2 * 2048, 0), 2}}, 2};
  snapshot.layers[0].cache[0] = 1;       // key of position 0
  snapshot.layers[0].cache[2048] = 2;    // value of position 0
  const auto joint = kvCacheStateFromSnapshot(snapshot, 1, false);
  EXPECT_EQ(joint.caches[0]->data<float>()[0], 1);
  // The model cache has room for 512 positions, so values start at 512 * 1024 rather than at
  // 2,048. Copying the snapshot as one block would put them among the keys.
  EXPECT_EQ(joint.caches[0]->data<float>()[512 * 1024], 2);
  EXPECT_EQ(kvCachePosition(joint), 2);
  const auto split = kvCacheStateFromSnapshot(snapshot, 1, true);
  // In the split layout the values have an array of their own, so the same number now sits at
  // index 0.
  EXPECT_EQ((*split.vCaches)[0]->data<float>()[0], 2);
  const auto clone = cloneKVCacheState(split);
  // The clone must own different arrays with equal contents; otherwise extending one cache would
  // change the other.
  EXPECT_NE(clone.caches[0], split.caches[0]);
  EXPECT_EQ((*clone.vCaches)[0]->data<float>()[0], 2);

  EXPECT_EQ(testing::errorText([&] { kvCacheStateFromSnapshot(snapshot, 6, false); }),
            "Processing failed: voice snapshot layer count 1 != model layer count 6");
  snapshot.layers[0].cache.pop_back();
  EXPECT_EQ(testing::errorText([&] { kvCacheStateFromSnapshot(snapshot, 1, false); }),
            "Processing failed: voice snapshot layer 0 has 4095 floats, expected 4096");
  // The layer is still one float short here, so this also shows that the length is checked before
  // the layer sizes.
  snapshot.cacheSeqLen = 513;
  EXPECT_EQ(testing::errorText([&] { kvCacheStateFromSnapshot(snapshot, 1, false); }),
            "Processing failed: voice snapshot seqLen 513 exceeds model capacity 512");
}

TEST(PocketTtsCacheTest, PrefillRunsInChunksOf256) {
  std::vector<std::pair<float, float>> calls;  // valid_len, first value of the chunk
  ml::MLModelDescription d;
  d.outputDescriptionsByName["c"] = arrayFeature("c", {2, 1, 512, 16, 64});
  d.outputDescriptionsByName["p"] = arrayFeature("p", {1});
  // Stands in for the prefill model: it hands the cache back unchanged and returns the old
  // position plus valid_len, so the final position shows that outputs were carried into the next
  // call.
  auto model = testing::pocket_detail::model(d, [&calls](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto valid = testing::pocket_detail::input(in, "valid_len")->data<float>()[0];
    const auto cond = testing::pocket_detail::input(in, "conditioning");
    // Looks at the first row after the valid ones. A full chunk of 256 has no such row, so the
    // read is skipped there.
    if (valid < 256) {
      EXPECT_EQ(cond->data<float>()[static_cast<size_t>(valid) * 1024], 0.0f);  // past the tokens: zero
    }
    calls.emplace_back(valid, cond->data<float>()[0]);
    const float p = testing::pocket_detail::input(in, "position0")->data<float>()[0];
    return std::map<std::string, ml::MLFeatureValue>{
        {"c", ml::MLFeatureValue::multiArray(testing::pocket_detail::input(in, "cache0"))},
        {"p", ml::MLFeatureValue::multiArray(testing::pocket_detail::scalar(p + valid))}};
  });
  const auto keys = PocketTtsLayerKeys::discover(*model, Kind::cond, 1, "cond_prefill");
  std::vector<float> flat(300 * 1024, 0.0f);
  // Row t starts with t + 1, which makes a chunk's first value reveal its first row: the second
  // chunk starts at row 256 and must show 257.
  for (size_t t = 0; t < 300; ++t) flat[t * 1024] = static_cast<float>(t + 1);
  auto state = emptyKVCacheState(1, false);
  runCondPrefill(flat, 0, state, *model, keys);
  EXPECT_TRUE(calls.empty());
  runCondPrefill(flat, 300, state, *model, keys);
  // 300 tokens split into 256 and 44; the position then reads 256 + 44 = 300.
  EXPECT_EQ(calls, (std::vector<std::pair<float, float>>{{256, 1}, {44, 257}}));
  EXPECT_EQ(kvCachePosition(state), 300);

  // Cloned voice: bos_before_voice first, then the prompt frames.
  PocketTtsVoiceData cloned;
  cloned.promptLength = 2;
  cloned.audioPrompt.assign(2 * 1024, 0.0f);
  // A cloned voice without the bos_before_voice embedding is an error, not a prefill that quietly
  // leaves it out.
  EXPECT_THROW(prefillKVCache(cloned, {}, std::nullopt, *model, keys, *model, keys, true), PocketTTSError);
  std::vector<float> bos(1024, 0.0f);
  bos[0] = 9;
  calls.clear();
  const auto prefilled = prefillKVCache(cloned, {std::vector<float>(1024, 0.0f)}, bos, *model, keys, *model, keys, true);
  // One bos row and two prompt rows go in as a first call of 3, and the single text row as a call
  // of its own, so voice and text are not merged into one chunk of 4.
  EXPECT_EQ(calls, (std::vector<std::pair<float, float>>{{3, 9}, {1, 0}}));
  EXPECT_EQ(kvCachePosition(prefilled), 4);
  cloned.audioPrompt.pop_back();
  EXPECT_THROW(prefillKVCache(cloned, {}, bos, *model, keys, *model, keys, true), PocketTTSError);
}

TEST(PocketTtsInputsTest, EmbeddingsAndSequences) {
  PocketTtsConstantsBundle constants;
  constants.textEmbedTable.assign(3 * 1024, 0.0f);
  for (size_t r = 0; r < 3; ++r) constants.textEmbedTable[r * 1024] = static_cast<float>(r);
  // Token ids outside the table are clamped to it: with 3 rows, -1 reads row 0 and 3 reads row 2.
  const auto rows = embedTokens({-1, 1, 3}, constants);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], 0);
  EXPECT_EQ(rows[1][0], 1);
  EXPECT_EQ(rows[2][0], 2);
  EXPECT_EQ(rows[2].size(), 1024u);

  const auto nan = createNaNSequence();
  EXPECT_EQ(nan->shape(), (std::vector<int64_t>{1, 1, 32}));
  // Compares bits because NaN never equals NaN, so a float comparison would fail even on the right
  // value.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(nan->data<float>()[i]), 0x7FC00000u);
  EXPECT_EQ(createBosEmbedding(std::vector<float>(32, 1.5f))->shape(), (std::vector<int64_t>{32}));
  // The expected limits fit 25 frames plus 12.5 a word, rounded down: one word gives 37.5, so 37,
  // and ten words give 150. The double space in "two  words" adds no word.
  EXPECT_EQ(estimateMaxFrames(""), 25);
  EXPECT_EQ(estimateMaxFrames("word"), 37);
  EXPECT_EQ(estimateMaxFrames("two  words"), 50);
  EXPECT_EQ(estimateMaxFrames("a b c d e f g h i j"), 150);
}

TEST(PocketTtsMimiTest, InitialStateFilesAndHalfPrecisionAudio) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps test runs at the same time from sharing files.
  const fs::path root = fs::temp_directory_path() / ("pocket-mimi-" + std::to_string(::getpid()));
  fs::create_directories(root / "constants_bin" / "mimi_init_state");
  const std::vector<float> full{1, 2, 3, 4};
  // The stream is a temporary, so it is closed at the end of the statement and the bytes are on
  // disk before the state is loaded.
  std::ofstream(root / "constants_bin" / "mimi_init_state" / "a.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(full.data()), 16);
  std::ofstream(root / "constants_bin" / "mimi_init_state" / "b.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(full.data()), 12);
  PocketTtsMimiKeys keys;
  // Four cases: "a" has a full file, "b" a short one, "c" none, and "d" a zero dimension and
  // therefore no elements.
  keys.stateShapes = {{"a", {1, 4}}, {"b", {1, 4}}, {"c", {1, 4}}, {"d", {0, 4}}};
  const auto state = loadMimiInitialState(root, keys);
  EXPECT_EQ(state.tensors.at("a")->toFloats(), full);
  EXPECT_EQ(state.tensors.at("b")->toFloats(), std::vector<float>(4, 0.0f));  // one float short: zeros
  EXPECT_EQ(state.tensors.at("c")->toFloats(), std::vector<float>(4, 0.0f));
  EXPECT_EQ(state.tensors.at("d")->count(), 0);
  fs::remove_all(root);

  auto half = ml::MLMultiArray::make({1, 1, 1920}, ml::MLMultiArrayDataType::float16);
  // 0.25 is exact in half precision, so the widened value can be compared without a tolerance.
  half->setNumber(5, 0.25);
  const auto read = readModelFloats(*half, 1920, "audio");
  EXPECT_EQ(read[5], 0.25f);
  auto ints = ml::MLMultiArray::make({4}, ml::MLMultiArrayDataType::int32);
  EXPECT_EQ(testing::errorText([&] { readModelFloats(*ints, 4, "audio"); }),
            "Processing failed: PocketTTS audio is not a 16- or 32-bit float array");
}

}  // namespace pocket_tts_pipeline_test
}  // namespace voxlet::tts
