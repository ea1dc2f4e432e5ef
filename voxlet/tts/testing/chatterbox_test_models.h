// Stand-in models and small model sets of the Chatterbox engines for tests.
// The models keep the engines' exact contracts (feature names, shapes, the
// stateful decoders' "kv_k_<l>"/"kv_v_<l>" state tensors, cache sizes) and
// answer from known tables, so every token a synthesis samples is known:
//  - the embedding tables carry a row's own index in element 0, so a decoder
//    reads back which token it was fed;
//  - the prefill proposes a first token, the decoder a next token for each
//    token it is fed (`next`), as a logit peak of 20 over a floor of 0;
//  - the multilingual prefill's two streams may propose different tokens, so
//    classifier-free guidance picks a known one; its decoder's attention
//    walks the text one column a step, as a model reading the text would;
//  - the flow model writes each frame's token into the mel spectrogram, the
//    vocoder each frame's mel value (× 1e-3) into its 480 samples plus a
//    trace of its noise (× 1e-7), so samples show the order and the noise.
// Each stand-in records what it saw in a shared Record.
#pragma once

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "voxlet/ml/scripted_backend.h"
#include "voxlet/tts/chatterbox/chatterbox_models.h"
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_models.h"
#include "voxlet/tts/testing/safetensors_writer.h"

namespace voxlet::tts::testing {

using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using ml::MLMultiArrayPtr;

// The scripts and the test share one record through a shared_ptr. Scripts take the mutex before
// they write. `fed` and `curLens` grow by one entry per decoder call and are not reset by a new
// prefill, while the prefill, flow and vocoder fields hold the latest call.
struct ChatterboxRecord {
  std::mutex mutex;
  int prefillLength = 0;              // the prefill's length input
  std::vector<float> prefillRow0;     // element 0 of every prefill row (stream 0)
  std::vector<float> prefillRow0Uncond;
  std::vector<int> fed;               // tokens the decoder was fed
  std::vector<int> curLens;
  std::vector<int> flowTokens;        // the flow's "tokens" input, up to token_len
  int promptLen = -1;
  int zFrames = 0;                    // frames of band 0 that carry noise
  std::vector<int64_t> flowTokensShape, noiseShape;
  int seededMarker = -1;              // what the decoder found in its seeded state
};

struct ChatterboxStandInOptions {
  // Must be a valid index of the logits row, because `peak` skips negative tokens but does not
  // check the upper end.
  int firstToken = 100;          // proposed by the prefill's conditional stream
  int uncondFirstToken = -1;     // the unconditional stream's proposal (-1: same as conditional)
  // Written after the first peak, so a `secondToken` equal to `firstToken` would replace that
  // peak's value. Used by the multilingual prefill alone.
  float secondPeak = 0;          // a second conditional proposal `secondToken` at this logit
  int secondToken = -1;
  // The default counts upwards: a first token of 100 is followed by 101, 102 and so on. A test
  // that needs the synthesis to end returns the engine's stop token at the step it chooses.
  std::function<int(int)> next = [](int token) { return token + 1; };
  bool nanAudio = false;
  int64_t logitCount = -1;       // shorten the logits (-1: the contract's size)
};

namespace chatterbox_detail {

// Throws on an absent or non-array feature, so an engine that uses a wrong feature name fails with
// that name in the message and not on a null pointer.
inline MLMultiArrayPtr input(const ml::MLFeatureProvider& in, const std::string& name) {
  const auto v = in.featureValue(name);
  if (!v || !v->multiArrayValue()) throw std::runtime_error("stand-in input missing: " + name);
  return v->multiArrayValue();
}

// The feature must hold int32 values; the first element is taken whatever the shape.
inline int scalar(const ml::MLFeatureProvider& in, const std::string& name) {
  return input(in, name)->data<int32_t>()[0];
}

inline ml::MLModelPtr model(ml::MLModelDescription d, ml::ScriptFunction f) {
  return std::make_shared<ml::MLModel>(std::move(d), ml::MLModelConfiguration{},
                                       std::make_unique<ml::ScriptedBackend>(std::move(f)));
}

// Declares a key and a value state for each layer, so 12 layers give 24 states from "kv_k_0" to
// "kv_v_11". The product of `shape` has to equal the per-layer size handed to `cache`, since the
// decoder's states are seeded from those flat arrays.
inline ml::MLModelDescription statefulDescription(int layers, std::vector<int64_t> shape) {
  ml::MLModelDescription d;
  for (int l = 0; l < layers; ++l) {
    for (const char* kind : {"kv_k_", "kv_v_"}) {
      const auto name = kind + std::to_string(l);
      d.stateDescriptionsByName[name] = {name, ml::MLMultiArrayConstraint{shape, MLMultiArrayDataType::float16, {}}};
    }
  }
  return d;
}

// Caches whose layer l starts with the marker l + 1, in half precision.
inline MLMultiArrayPtr cache(int layers, int64_t perLayer) {
  // All layers lie one after the other in one flat array, so layer l starts at l × perLayer. A
  // seeding that uses a wrong offset finds something other than l + 1 at the start of a layer, and
  // `seededMarker` shows it.
  auto a = MLMultiArray::make({layers * perLayer}, MLMultiArrayDataType::float16);
  for (int l = 0; l < layers; ++l) a->data<ml::Float16>()[l * perLayer] = static_cast<ml::Float16>(l + 1);
  return a;
}

// A negative token means no proposal and leaves the row as it is.
inline void peak(float* row, int token, float value = 20.0f) {
  if (token >= 0) row[token] = value;
}

}  // namespace chatterbox_detail

// The four models of one engine and the record they write to. The scripts hold their own reference
// to the record, so the models stay usable after this struct is gone.
struct ChatterboxStandIns {
  ml::MLModelPtr prefill, decode, flow, vocoder;
  std::shared_ptr<ChatterboxRecord> record = std::make_shared<ChatterboxRecord>();
};

// The flow and vocoder stand-ins, shared by both engines.
inline void makeBackEnd(ChatterboxStandIns& s, const ChatterboxStandInOptions& o) {
  using namespace chatterbox_detail;
  // Copied out so that the scripts capture the shared_ptr and not the reference `s`, which may not
  // outlive this call.
  auto record = s.record;
  s.flow = model({}, [record](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto tokens = input(in, "tokens");
    const int T = scalar(in, "token_len");
    const auto z = input(in, "z");
    // The bucket sizes are read from the inputs, so one script serves flow models of every
    // capacity.
    const int64_t bucket = tokens->shape()[1];
    const int64_t melBucket = z->shape()[2];
    auto mel = MLMultiArray::make({1, 80, melBucket}, MLMultiArrayDataType::float16);
    // Every token covers two mel frames in all 80 bands: tokens 7, 9 fill frames 0 to 3 with 7, 7,
    // 9, 9. The bound keeps a long input inside the mel bucket. Half precision is exact for whole
    // numbers up to 2048; larger tokens are rounded to a neighbour it can hold.
    for (int band = 0; band < 80; ++band)
      for (int64_t j = 0; j < std::min<int64_t>(2 * T, melBucket); ++j)
        mel->data<ml::Float16>()[band * melBucket + j] = static_cast<ml::Float16>(tokens->data<int32_t>()[j / 2]);
    // Taken after the mel is built, because only the record is shared between calls.
    std::lock_guard lock(record->mutex);
    record->flowTokens.assign(tokens->data<int32_t>(), tokens->data<int32_t>() + std::min<int64_t>(T, bucket));
    record->promptLen = scalar(in, "prompt_len");
    record->flowTokensShape = tokens->shape();
    record->zFrames = 0;
    // The first melBucket values of `z` are band 0. Counting the nonzero ones tells how many
    // frames were given noise and how many were left as zero padding.
    for (int64_t j = 0; j < melBucket; ++j) record->zFrames += z->data<float>()[j] != 0;
    return std::map<std::string, MLFeatureValue>{{"mel", MLFeatureValue::multiArray(mel)}};
  });
  s.vocoder = model({}, [record, o](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto mel = input(in, "mel");
    const auto noise = input(in, "noise");
    const int64_t melBucket = mel->shape()[2];
    auto audio = MLMultiArray::make({1, melBucket * 480}, MLMultiArrayDataType::float32);
    for (int64_t s = 0; s < melBucket * 480; ++s)
      audio->data<float>()[s] = mel->data<float>()[s / 480] * 1e-3f + noise->data<float>()[s] * 1e-7f;
    // Sample 1000 lies in mel frame 2 (1000 / 480), so the bad value falls early in the audio.
    if (o.nanAudio) audio->data<float>()[1000] = NAN;
    std::lock_guard lock(record->mutex);
    record->noiseShape = noise->shape();
    return std::map<std::string, MLFeatureValue>{{"audio", MLFeatureValue::multiArray(audio)}};
  });
}

// The Nano engine's models: one stream and a single logits row. The prefill proposes `firstToken`,
// and from then on the decoder answers each token with `next`. Both write to the same record, as
// do the flow and vocoder added at the end.
inline ChatterboxStandIns nanoStandIns(const ChatterboxStandInOptions& o = {}) {
  using namespace chatterbox_detail;
  constexpr int kLayers = 12;
  // Equal to 12 × 1536 × 64, the element count of the state shape declared for the decoder below.
  constexpr int64_t kPerLayer = 1179648;
  const int64_t vocab = o.logitCount > 0 ? o.logitCount : 6563;
  ChatterboxStandIns s;
  auto record = s.record;
  s.prefill = model({}, [record, o, vocab](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto embeds = input(in, "inputs_embeds");
    auto logits = MLMultiArray::make({1, vocab}, MLMultiArrayDataType::float32);
    peak(logits->data<float>(), o.firstToken);
    {
      // The scope ends the lock before the caches are built, which is the large part of the work
      // and touches nothing shared.
      std::lock_guard lock(record->mutex);
      record->prefillLength = scalar(in, "input_len");
      record->prefillRow0.clear();
      // Element 0 of a table row is its index, so these 512 values list what the engine put in
      // each row. Rows taken from the voice of `testVoice` show 0.25 instead.
      for (int r = 0; r < 512; ++r) record->prefillRow0.push_back(embeds->data<float>()[r * 768]);
    }
    return std::map<std::string, MLFeatureValue>{{"logits", MLFeatureValue::multiArray(logits)},
                                                 {"kv_k", MLFeatureValue::multiArray(cache(kLayers, kPerLayer))},
                                                 {"kv_v", MLFeatureValue::multiArray(cache(kLayers, kPerLayer))}};
  });
  s.decode = model(statefulDescription(kLayers, {1, 12, 1536, 64}),
                   [record, o, vocab](const ml::MLFeatureProvider& in, ml::MLState* state) {
                     // Reads the token back from element 0 of its embedding, which works only with
                     // speech tables made by `indexTable` or `indexF32`.
                     const int token = static_cast<int>(std::lround(input(in, "inputs_embeds")->data<float>()[0]));
                     auto logits = MLMultiArray::make({1, 1, vocab}, MLMultiArrayDataType::float16);
                     const int next = o.next(token);
                     // A next token outside the vocabulary gets no peak, which leaves the logits
                     // without a winner. This also keeps the write inside a row shortened by
                     // `logitCount`.
                     if (next < vocab) logits->data<ml::Float16>()[next] = static_cast<ml::Float16>(20.0f);
                     std::lock_guard lock(record->mutex);
                     record->fed.push_back(token);
                     record->curLens.push_back(scalar(in, "cur_len"));
                     // The last value state. Seeding from the prefill's caches puts 12 here, the
                     // marker of layer 11.
                     record->seededMarker =
                         static_cast<int>(state->buffer("kv_v_11")->data<ml::Float16>()[0]);
                     return std::map<std::string, MLFeatureValue>{{"logits", MLFeatureValue::multiArray(logits)}};
                   });
  makeBackEnd(s, o);
  return s;
}

// The multilingual engine's models: inputs and logits come as two streams, conditional first and
// unconditional second, and both models also return attention. `condRows` must be the number of
// conditioning rows of the voice in use, because the attention columns are counted from there.
inline ChatterboxStandIns multilingualStandIns(int condRows, const ChatterboxStandInOptions& o = {}) {
  using namespace chatterbox_detail;
  constexpr int kLayers = 30;
  // Equal to 2 × 16 × 1024 × 64, the element count of one decoder state with both streams in it.
  constexpr int64_t kPerLayer = 2097152;
  constexpr int kVocab = 8194;
  ChatterboxStandIns s;
  auto record = s.record;
  s.prefill = model({}, [record, o, condRows](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto embeds = input(in, "inputs_embeds");
    auto logits = MLMultiArray::make({2, kVocab}, MLMultiArrayDataType::float32);
    float* cond = logits->data<float>();
    // The first proposal stands at 5, so a `secondPeak` just below or above it decides which token
    // the conditional stream prefers, and a different unconditional proposal lets guidance change
    // the outcome.
    peak(cond, o.firstToken, 5.0f);
    peak(cond, o.secondToken, o.secondPeak);
    float* uncond = cond + kVocab;
    // Without a proposal of its own the second stream repeats the first, so guidance sees two
    // streams that agree on this token.
    peak(uncond, o.uncondFirstToken < 0 ? o.firstToken : o.uncondFirstToken, 5.0f);
    auto align = MLMultiArray::make({3, 2, 1024}, MLMultiArrayDataType::float32);
    // Each of the 3 × 2 rows looks at column condRows, the first one after the conditioning. The
    // offsets follow the shape: with h = 1, r = 1 and condRows = 4 the index is 2048 + 1024 + 4 =
    // 3076.
    for (int h = 0; h < 3; ++h)
      for (int r = 0; r < 2; ++r) align->data<float>()[h * 2048 + r * 1024 + condRows] = 1.0f;
    {
      std::lock_guard lock(record->mutex);
      record->prefillLength = scalar(in, "input_length");
      record->prefillRow0.clear();
      record->prefillRow0Uncond.clear();
      // The unconditional stream starts 256 rows in, right behind the conditional one, so both are
      // read in the same pass.
      for (int r = 0; r < 256; ++r) {
        record->prefillRow0.push_back(embeds->data<float>()[r * 1024]);
        record->prefillRow0Uncond.push_back(embeds->data<float>()[(256 + r) * 1024]);
      }
    }
    return std::map<std::string, MLFeatureValue>{{"logits", MLFeatureValue::multiArray(logits)},
                                                 {"align_attn", MLFeatureValue::multiArray(align)},
                                                 {"kv_k", MLFeatureValue::multiArray(cache(kLayers, kPerLayer))},
                                                 {"kv_v", MLFeatureValue::multiArray(cache(kLayers, kPerLayer))}};
  });
  // Depends on an earlier prefill call, whose recorded length tells it where the text ends and how
  // many steps have passed. The attention here has a single stream, 3 × 1024.
  s.decode = model(statefulDescription(kLayers, {2, 16, 1024, 64}),
                   [record, o, condRows](const ml::MLFeatureProvider& in, ml::MLState* state) {
                     const auto embeds = input(in, "inputs_embeds");
                     // Only the first stream's embedding is read, so the token recorded is the
                     // conditional one.
                     const int token = static_cast<int>(std::lround(embeds->data<float>()[0]));
                     const int curLen = scalar(in, "cur_len");
                     // Taken before the logits are built, unlike in the other scripts, because
                     // `prefillLength` is read from the record.
                     std::lock_guard lock(record->mutex);
                     const int L = record->prefillLength;
                     // S is the number of text columns: the prefill length less the conditioning
                     // rows and two more positions. A length of 16 with condRows = 4 gives S = 10.
                     // k counts decoder steps and is 0 when cur_len still equals the prefill
                     // length.
                     const int S = L - condRows - 2;
                     const int k = curLen - L;
                     auto logits = MLMultiArray::make({2, kVocab}, MLMultiArrayDataType::float32);
                     const int next = o.next(token);
                     // Both streams get the same peak, so guidance cannot change which token wins
                     // after the first one.
                     peak(logits->data<float>(), next, 10.0f);
                     peak(logits->data<float>() + kVocab, next, 10.0f);
                     auto align = MLMultiArray::make({3, 1024}, MLMultiArrayDataType::float32);
                     // Moves one column per step and then stays on the last text column. With
                     // condRows = 4 and S = 10, step 0 looks at column 5, step 8 at column 13, and
                     // later steps stay at 13.
                     for (int h = 0; h < 3; ++h) align->data<float>()[h * 1024 + condRows + std::min(k + 1, S - 1)] = 1.0f;
                     record->fed.push_back(token);
                     record->curLens.push_back(curLen);
                     // The last key state, which holds 30 after correct seeding. The Nano decoder
                     // looks at a value state instead, so between them both kinds of cache are
                     // covered.
                     record->seededMarker = static_cast<int>(state->buffer("kv_k_29")->data<ml::Float16>()[0]);
                     return std::map<std::string, MLFeatureValue>{{"logits", MLFeatureValue::multiArray(logits)},
                                                                  {"align_attn", MLFeatureValue::multiArray(align)}};
                   });
  makeBackEnd(s, o);
  return s;
}

// A table whose row r holds r in element 0 (and `second(r)` in element 1).
inline ChatterboxTable indexTable(int64_t rows, int64_t cols, float (*second)(int64_t) = nullptr) {
  ChatterboxTable t{rows, cols, std::vector<float>(static_cast<size_t>(rows * cols), 0.0f)};
  for (int64_t r = 0; r < rows; ++r) {
    // Stored as a 32-bit float, which holds every index used here exactly, so the decoder can
    // round element 0 back to the token.
    t.values[r * cols] = static_cast<float>(r);
    if (second && cols > 1) t.values[r * cols + 1] = second(r);
  }
  return t;
}

// Each field has its own constant (0.25, 0.5, 0.125), so mixed-up inputs can be told apart, and
// each is exact in half precision. The prompt features have two rows per token, matching the two
// mel frames the flow writes: 10 tokens give 20 rows of 80, or 1600 values.
inline ChatterboxVoice testVoice(int condRows, int cols, int promptTokens) {
  ChatterboxVoice v;
  v.condEmb = ChatterboxTable{condRows, cols, std::vector<float>(static_cast<size_t>(condRows * cols), 0.25f)};
  v.promptTokens.assign(promptTokens, 7);
  v.promptFeat = ChatterboxTable{2 * promptTokens, 80, std::vector<float>(static_cast<size_t>(160 * promptTokens), 0.5f)};
  v.embedding.assign(192, 0.125f);
  return v;
}

// One id per letter: "a".."z" are 1..26, "A".."Z" 27..52, "." 53, "," 54, "Ġ" 55.
inline std::string letterVocabJson() {
  std::string json = "{";
  // Both cases are written in one pass: i = 2 adds "c" as 3 and "C" as 29. Every entry ends in a
  // comma because the punctuation entries always follow.
  for (int i = 0; i < 26; ++i) {
    json += "\"" + std::string(1, static_cast<char>('a' + i)) + "\": " + std::to_string(1 + i) + ", ";
    json += "\"" + std::string(1, static_cast<char>('A' + i)) + "\": " + std::to_string(27 + i) + ", ";
  }
  return json + "\".\": 53, \",\": 54, \"\u0120\": 55}";
}

// Builds the model set in memory, without files or a download. `condRows` and `promptTokens` shape
// the default voice, and all tables and the voice are shared read-only.
inline ChatterboxNanoModels nanoModelSet(const ChatterboxStandIns& s, ChatterboxNanoOutputCapacity capacity,
                                         int condRows = 4, int promptTokens = 10) {
  ChatterboxNanoModels m;
  m.prefill = s.prefill;
  m.decode = s.decode;
  m.flow = s.flow;
  m.vocoder = s.vocoder;
  m.capacity = capacity;
  m.tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
      ChatterboxNanoTokenizer::fromContents(letterVocabJson(), "", "{}"));
  auto tables = std::make_shared<ChatterboxTables::Nano>();
  // 64 rows are enough because the highest id of the test vocabulary is 55.
  tables->textEmb = indexTable(64, 768);
  tables->speechEmb = indexTable(6563, 768);
  m.tables = tables;
  m.voice = std::make_shared<const ChatterboxVoice>(testVoice(condRows, 768, promptTokens));
  return m;
}

// The grapheme tokenizer file of the tests: letters, "." and the "[en]" tag (id 60).
inline std::string graphemeTokenizerJson() {
  std::string vocab = letterVocabJson();
  // Drops the closing brace so that "[UNK]" can be added to the same object; the brace is put back
  // in the text below. "[UNK]" shares id 1 with "a", so an unknown character cannot be told from
  // that letter by its id.
  vocab.pop_back();
  return R"({"added_tokens": [{"content": "[en]", "id": 60}, {"content": "[SPACE]", "id": 61}], "model": {"vocab": )" +
         vocab + R"(, "[UNK]": 1}, "merges": []}})";
}

// Gives each position a small value of its own for element 1: row 5 holds 0.005.
inline float positionMarker(int64_t r) { return static_cast<float>(r) * 0.001f; }

// The multilingual counterpart of `nanoModelSet`, with 1024 columns and position tables besides
// the embeddings. Its `condRows` must match the one given to `multilingualStandIns`, or the
// attention starts on the wrong column.
inline ChatterboxModels multilingualModelSet(const ChatterboxStandIns& s, int condRows = 4, int promptTokens = 10) {
  ChatterboxModels m;
  m.prefill = s.prefill;
  m.decode = s.decode;
  m.flow = s.flow;
  m.vocoder = s.vocoder;
  m.tokenizer = std::make_shared<const ChatterboxTokenizer>(ChatterboxTokenizer::fromJson(graphemeTokenizerJson()));
  auto tables = std::make_shared<ChatterboxTables>();
  tables->textEmb = indexTable(256, 1024);
  tables->speechEmb = indexTable(8194, 1024);
  // The marker goes into element 1, where a test can see which position was added to a row.
  // Element 0 is cleared below.
  tables->textPos = indexTable(256, 1024, positionMarker);
  tables->speechPos = indexTable(1024, 1024, positionMarker);
  // Positions must not disturb element 0, which carries the token.
  for (auto* t : {&tables->textPos, &tables->speechPos})
    for (int64_t r = 0; r < t->rows; ++r) t->values[r * t->cols] = 0;
  m.tables = tables;
  m.voice = std::make_shared<const ChatterboxVoice>(testVoice(condRows, 1024, promptTokens));
  return m;
}

}  // namespace voxlet::tts::testing

namespace voxlet::tts::testing {

// A compiled model folder whose script answers as the in-memory model does
// (its description, states included, goes into the folder).
inline void writeStandInFolder(const std::filesystem::path& folder, const std::string& script,
                               const ml::MLModelPtr& model) {
  ml::ScriptedBackend::registerScript(script, [model](const ml::MLFeatureProvider& in, ml::MLState* state) {
    // Stateful models need the overload that takes the state; the prefill, flow and vocoder are
    // called without one.
    const auto out = state ? model->prediction(in, *state) : model->prediction(in);
    std::map<std::string, MLFeatureValue> values;
    for (const auto& name : out->featureNames()) values[name] = *out->featureValue(name);
    return values;
  });
  ml::ScriptedBackend::writeModelFolder(folder, model->modelDescription(), script);
}

// Nothing here compares the arguments: `dtype` has to name the type T, and `values` must hold as
// many elements as `shape` multiplies out to.
template <class T>
TestTensor tensor(const std::string& name, const std::string& dtype, std::vector<int64_t> shape,
                  const std::vector<T>& values) {
  return {name, dtype, std::move(shape), bytesOf(values)};
}

// For tables whose content does not matter to a test. Half precision takes two bytes a value,
// which keeps 50,276 × 768 at about 77 MB.
inline TestTensor zerosF16(const std::string& name, int64_t rows, int64_t cols) {
  return tensor(name, "F16", {rows, cols}, std::vector<ml::Float16>(static_cast<size_t>(rows * cols)));
}

// Uses full precision because half precision could not tell neighbouring indices above 2048 apart,
// and the decoder reads tokens from these values.
inline TestTensor indexF32(const std::string& name, int64_t rows, int64_t cols) {
  return tensor(name, "F32", {rows, cols}, indexTable(rows, cols).values);
}

// Writes the values of `testVoice` to disk, except that the conditioning rows are zeros and not
// 0.25. `featRows` is separate from `promptTokens`, so a test can also write a voice whose
// features do not fit its tokens; a matching voice has twice as many rows as tokens.
inline void writeVoice(const std::filesystem::path& file, int64_t condRows, int64_t cols, int promptTokens,
                       int64_t featRows) {
  writeBytes(file, safetensorsBytes({zerosF16("t3_cond_emb", condRows, cols),
                                     tensor("prompt_feat", "F32", {1, featRows, 80},
                                            std::vector<float>(static_cast<size_t>(featRows * 80), 0.5f)),
                                     tensor("prompt_token", "I32", {1, promptTokens},
                                            std::vector<int32_t>(static_cast<size_t>(promptTokens), 7)),
                                     tensor("embedding", "F32", {1, 192}, std::vector<float>(192, 0.125f))}));
}

// The auxiliary files of the multilingual repository, at the real dimensions.
inline void writeMultilingualAux(const std::filesystem::path& repo, int64_t textCols = 1024) {
  // Only the speech table carries indices. The text and position tables are zeros, so with these
  // files the prefill's text rows cannot be told apart, while fed tokens can still be read.
  // `textCols` lets a test write a text table of another width.
  writeBytes(repo / "tables/tables.safetensors",
             safetensorsBytes({zerosF16("text_emb", 2454, textCols), indexF32("speech_emb", 8194, 1024),
                               zerosF16("text_pos_emb", 256, 1024), zerosF16("speech_pos_emb", 1024, 1024)}));
  writeVoice(repo / "tables/voice-default.safetensors", 4, 1024, 10, 20);
  const auto json = graphemeTokenizerJson();
  writeBytes(repo / "tokenizer/grapheme_mtl_merged_expanded_v1.json", std::vector<uint8_t>(json.begin(), json.end()));
}

inline void writeMultilingualRepository(const std::filesystem::path& repo, const ChatterboxStandIns& s) {
  writeStandInFolder(repo / "T3-Prefill-T256-M1024-fp16.mlmodelc", "chatterbox-prefill", s.prefill);
  writeStandInFolder(repo / "T3-Decode-M1024-fp16-stateful.mlmodelc", "chatterbox-decode", s.decode);
  writeStandInFolder(repo / "Flow-N500-fp16.mlmodelc", "chatterbox-flow", s.flow);
  writeStandInFolder(repo / "HiFT-T1000-fp16.mlmodelc", "chatterbox-vocoder", s.vocoder);
  writeMultilingualAux(repo);
}

// The Nano tables at the real dimensions (the text table is 50,276 × 768).
inline void writeNanoTables(const std::filesystem::path& repo, int64_t speechRows = 6563) {
  // `speechRows` lets a test write a speech table of another length than the 6563 tokens of the
  // logits.
  writeBytes(repo / "tables/tables.safetensors",
             safetensorsBytes({zerosF16("text_emb", 50276, 768), indexF32("speech_emb", speechRows, 768)}));
}

inline void writeNanoRepository(const std::filesystem::path& repo, const ChatterboxStandIns& s) {
  writeStandInFolder(repo / "T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "chatterbox-nano-prefill", s.prefill);
  writeStandInFolder(repo / "T3Nano-Decode-M1536-fp16-stateful.mlmodelc", "chatterbox-nano-decode", s.decode);
  for (const char* flow : {"FlowMean-N500-fp16.mlmodelc", "FlowMean-N1000-fp16.mlmodelc"})
    writeStandInFolder(repo / flow, "chatterbox-nano-flow", s.flow);
  for (const char* vocoder : {"HiFT-T1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"})
    writeStandInFolder(repo / vocoder, "chatterbox-nano-vocoder", s.vocoder);
  writeNanoTables(repo);
  // Four conditioning rows and 10 prompt tokens are also the defaults of `nanoModelSet`; the 20
  // feature rows are two per token.
  writeVoice(repo / "tables/voice-default.safetensors", 4, 768, 10, 20);
  const auto vocab = letterVocabJson();
  writeBytes(repo / "tokenizer/vocab.json", std::vector<uint8_t>(vocab.begin(), vocab.end()));
  // A lone "#" line and no merge pairs, so the letters of the test vocabulary are not joined into
  // longer tokens.
  writeBytes(repo / "tokenizer/merges.txt", {'#', '\n'});
  writeBytes(repo / "tokenizer/added_tokens.json", {'{', '}'});
}

}  // namespace voxlet::tts::testing
