// Stand-in models of the PocketTTS contracts for tests. They encode their
// inputs in their outputs so that a wrong cache position, a skipped frame or
// a misplaced end of speech shows in the samples:
//  - the conditioning and flow-LM step models write one marker a position
//    into the cache (1 for conditioning, 2 for a generated frame) and the
//    first conditioning value into the key plane, and advance the counter;
//  - the step model's transformer output carries the position (element 0)
//    and the sum of the key plane over the filled positions (element 1); its
//    end-of-speech logit rises after `eosAfterFrames` generated frames;
//  - the flow decoder adds the noise to the transformer output;
//  - the Mimi decoder's first sample is its own frame counter (kept in its
//    streaming state), the next 32 the latent.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "voxlet/ml/scripted_backend.h"
#include "voxlet/tts/pockettts/pocket_tts_synthesis.h"
#include "build_paths.h"

namespace voxlet::tts::testing {

// The what() of what f throws, or "no error".
inline std::string errorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// The unigram model trained by spm_train for the tests (testdata/pockettts).
inline std::vector<uint8_t> fixtureTokenizerBytes() {
  std::ifstream in(std::string(VOXLET_SOURCE_DIR) + "/tts/testdata/pockettts/tokenizer.model", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline const SentencePieceTokenizer& fixtureTokenizer() {
  static const SentencePieceTokenizer t(fixtureTokenizerBytes());
  return t;
}

struct PocketStandInOptions {
  int layers = 2;
  bool split = false;          // Neural Engine names and separate key/value caches
  int eosAfterFrames = 4;      // generated frames before the end-of-speech logit rises
  bool nanAudio = false;       // the Mimi decoder returns NaN
  bool shortTransformer = false;  // the step model returns 512 values instead of 1024
};

namespace pocket_detail {

using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using ml::MLMultiArrayPtr;
constexpr int64_t kCap = 512, kPos = 1024;

inline ml::MLFeatureDescription arrayFeature(const std::string& name, std::vector<int64_t> shape) {
  ml::MLFeatureDescription d;
  d.name = name;
  d.multiArrayConstraint = ml::MLMultiArrayConstraint{std::move(shape), MLMultiArrayDataType::float32, {}};
  return d;
}

inline MLMultiArrayPtr input(const ml::MLFeatureProvider& in, const std::string& name) {
  const auto v = in.featureValue(name);
  return v ? v->multiArrayValue() : nullptr;
}

inline MLMultiArrayPtr copyOf(const MLMultiArrayPtr& a) {
  auto c = MLMultiArray::make(a->shape(), a->dataType());
  std::memcpy(c->dataPointer(), a->dataPointer(), static_cast<size_t>(a->count()) * 4);
  return c;
}

inline MLMultiArrayPtr scalar(float v) {
  auto a = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
  a->data<float>()[0] = v;
  return a;
}

// Key plane, value plane of layer i for the layout in use.
struct Layer {
  MLMultiArrayPtr k, v;  // v null for the joint layout
  float* keys() { return k->data<float>(); }
  float* values() { return v ? v->data<float>() : k->data<float>() + kCap * kPos; }
};

inline Layer readLayer(const ml::MLFeatureProvider& in, int i, bool split) {
  const auto n = std::to_string(i);
  if (split) return {copyOf(input(in, "k_cache" + n)), copyOf(input(in, "v_cache" + n))};
  return {copyOf(input(in, "cache" + n)), nullptr};
}

inline std::string cacheName(int i, bool split) {
  return split ? "new_k_cache" + std::to_string(i) : "new_cache_" + std::to_string(2 * i + 1);
}
inline std::string positionName(int i, bool split) {
  return split ? "new_position" + std::to_string(i) : "var_" + std::to_string(100 + i);
}

inline void putLayerOutputs(std::map<std::string, MLFeatureValue>& out, int i, bool split, Layer& layer,
                            float position) {
  out[cacheName(i, split)] = MLFeatureValue::multiArray(layer.k);
  if (split) out["new_v_cache" + std::to_string(i)] = MLFeatureValue::multiArray(layer.v);
  out[positionName(i, split)] = MLFeatureValue::multiArray(scalar(position));
}

inline void addLayerOutputs(ml::MLModelDescription& d, int layers, bool split) {
  for (int i = 0; i < layers; ++i) {
    const std::vector<int64_t> shape = split ? std::vector<int64_t>{1, kCap, 16, 64} : std::vector<int64_t>{2, 1, kCap, 16, 64};
    // The split models carry fixed names; their cache shape is not what discovery looks for.
    d.outputDescriptionsByName[cacheName(i, split)] = arrayFeature(cacheName(i, split), shape);
    if (split) d.outputDescriptionsByName["new_v_cache" + std::to_string(i)] = arrayFeature("new_v_cache" + std::to_string(i), shape);
    d.outputDescriptionsByName[positionName(i, split)] = arrayFeature(positionName(i, split), {1});
  }
}

struct StandIn {
  ml::MLModelDescription description;
  ml::ScriptFunction script;
};

inline ml::MLModelPtr model(ml::MLModelDescription d, ml::ScriptFunction f) {
  return std::make_shared<ml::MLModel>(std::move(d), ml::MLModelConfiguration{},
                                       std::make_unique<ml::ScriptedBackend>(std::move(f)));
}

}  // namespace pocket_detail

inline pocket_detail::StandIn pocketCondScript(const PocketStandInOptions& o) {
  using namespace pocket_detail;
  ml::MLModelDescription d;
  addLayerOutputs(d, o.layers, o.split);
  return pocket_detail::StandIn{d, [o](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto conditioning = input(in, "conditioning");
    const auto validLen = input(in, "valid_len");
    const int tokens = validLen ? static_cast<int>(validLen->data<float>()[0]) : 1;
    std::map<std::string, MLFeatureValue> out;
    for (int i = 0; i < o.layers; ++i) {
      auto layer = readLayer(in, i, o.split);
      const int p = static_cast<int>(input(in, "position" + std::to_string(i))->data<float>()[0]);
      for (int t = 0; t < tokens; ++t) {
        layer.keys()[(p + t) * kPos] = conditioning->data<float>()[t * 1024];
        layer.values()[(p + t) * kPos] = 1;
      }
      putLayerOutputs(out, i, o.split, layer, static_cast<float>(p + tokens));
    }
    return out;
  }};
}

inline pocket_detail::StandIn pocketStepScript(const PocketStandInOptions& o) {
  using namespace pocket_detail;
  ml::MLModelDescription d;
  addLayerOutputs(d, o.layers, o.split);
  const std::string transformer = o.split ? "transformer_out" : "var_7";
  const std::string eos = o.split ? "is_eos" : "var_8";
  d.outputDescriptionsByName[transformer] = arrayFeature(transformer, {1, 1, 1024});
  d.outputDescriptionsByName[eos] = arrayFeature(eos, {1, 1, 1});
  return pocket_detail::StandIn{d, [o, transformer, eos](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto sequence = input(in, "sequence");
    const auto bos = input(in, "bos_emb");
    if (o.split == static_cast<bool>(bos)) throw std::runtime_error("bos_emb given to the wrong layout");
    const float first = sequence->data<float>()[0];
    std::map<std::string, MLFeatureValue> out;
    float fingerprint = 0;
    int generated = 0;
    float position = 0;
    for (int i = 0; i < o.layers; ++i) {
      auto layer = readLayer(in, i, o.split);
      const int p = static_cast<int>(input(in, "position" + std::to_string(i))->data<float>()[0]);
      layer.keys()[p * kPos] = std::isnan(first) ? bos->data<float>()[0] : first;
      layer.values()[p * kPos] = 2;
      if (i == 0) {
        for (int q = 0; q < p; ++q) {
          fingerprint += layer.keys()[q * kPos];
          if (layer.values()[q * kPos] == 2) ++generated;
        }
        position = static_cast<float>(p);
      }
      putLayerOutputs(out, i, o.split, layer, static_cast<float>(p + 1));
    }
    auto t = MLMultiArray::make({1, 1, o.shortTransformer ? 512 : 1024}, MLMultiArrayDataType::float32);
    t->data<float>()[0] = position;
    t->data<float>()[1] = fingerprint;
    out[transformer] = MLFeatureValue::multiArray(t);
    auto e = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
    e->data<float>()[0] = generated >= o.eosAfterFrames ? 0.0f : -10.0f;
    out[eos] = MLFeatureValue::multiArray(e);
    return out;
  }};
}

inline pocket_detail::StandIn pocketFlowScript() {
  using namespace pocket_detail;
  ml::MLModelDescription d;
  d.outputDescriptionsByName["latent_final"] = arrayFeature("latent_final", {1, 32});
  return pocket_detail::StandIn{d, [](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto t = input(in, "transformer_out");
    const auto noise = input(in, "latent_init");
    auto latent = MLMultiArray::make({1, 32}, MLMultiArrayDataType::float32);
    for (int j = 0; j < 32; ++j) latent->data<float>()[j] = t->data<float>()[j] + noise->data<float>()[j];
    return std::map<std::string, MLFeatureValue>{{"latent_final", MLFeatureValue::multiArray(latent)}};
  }};
}

inline pocket_detail::StandIn pocketMimiScript(const PocketStandInOptions& o) {
  using namespace pocket_detail;
  ml::MLModelDescription d;
  d.inputDescriptionsByName["latent"] = arrayFeature("latent", {1, 32});
  d.inputDescriptionsByName["conv0_prev"] = arrayFeature("conv0_prev", {1, 4});
  d.inputDescriptionsByName["attn0_offset"] = arrayFeature("attn0_offset", {1});
  d.outputDescriptionsByName["var_99"] = arrayFeature("var_99", {1, 1, 1920});
  d.outputDescriptionsByName["conv0_prev"] = arrayFeature("conv0_prev", {1, 4});
  d.outputDescriptionsByName["var_5"] = arrayFeature("var_5", {1});
  return pocket_detail::StandIn{d, [o](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto latent = input(in, "latent");
    const float counter = input(in, "attn0_offset")->data<float>()[0];
    auto audio = MLMultiArray::make({1, 1, 1920}, MLMultiArrayDataType::float32);
    float* a = audio->data<float>();
    a[0] = o.nanAudio ? std::nanf("") : counter;
    for (int j = 0; j < 32; ++j) a[1 + j] = latent->data<float>()[j];
    return std::map<std::string, MLFeatureValue>{{"var_99", MLFeatureValue::multiArray(audio)},
                                                 {"conv0_prev", MLFeatureValue::multiArray(copyOf(input(in, "conv0_prev")))},
                                                 {"var_5", MLFeatureValue::multiArray(scalar(counter + 1))}};
  }};
}

// The Mimi encoder: frame i of its [1, 125, 1024] conditioning holds the sum
// of the recording's samples i × 1,920 ..< (i + 1) × 1,920 in value 0 and
// i + 1 in every other value.
inline pocket_detail::StandIn pocketEncoderScript() {
  using namespace pocket_detail;
  ml::MLModelDescription d;
  d.inputDescriptionsByName["audio"] = arrayFeature("audio", {1, 1, 240000});
  d.outputDescriptionsByName["conditioning"] = arrayFeature("conditioning", {1, 125, 1024});
  return pocket_detail::StandIn{d, [](const ml::MLFeatureProvider& in, ml::MLState*) {
    const float* audio = input(in, "audio")->data<float>();
    auto c = MLMultiArray::make({1, 125, 1024}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 125; ++i) {
      float sum = 0;
      for (int k = 0; k < 1920; ++k) sum += audio[i * 1920 + k];
      c->data<float>()[i * 1024] = sum;
      std::fill_n(c->data<float>() + i * 1024 + 1, 1023, static_cast<float>(i + 1));
    }
    return std::map<std::string, MLFeatureValue>{{"conditioning", MLFeatureValue::multiArray(c)}};
  }};
}

// The stateful model: "prefill" and "generate" keep the cache in half-precision
// state buffers and encode it exactly as the step models above do; "generate"
// adds the noise itself, as the flow decoder would.
inline std::pair<pocket_detail::StandIn, pocket_detail::StandIn> pocketStateScripts(const PocketStandInOptions& o) {
  using namespace pocket_detail;
  ml::MLModelDescription d;
  for (int i = 0; i < o.layers; ++i)
    for (const auto* kind : {"k_cache", "v_cache"}) {
      const std::string name = kind + std::to_string(i);
      d.stateDescriptionsByName[name] =
          ml::MLStateDescription{name, {{1, kCap, 16, 64}, MLMultiArrayDataType::float16, {}}};
    }
  const auto put = [](MLMultiArray& a, int64_t at, float v) { a.data<ml::Float16>()[at] = static_cast<ml::Float16>(v); };
  const auto get = [](const MLMultiArray& a, int64_t at) { return static_cast<float>(a.data<ml::Float16>()[at]); };
  StandIn prefill{d, [o, put](const ml::MLFeatureProvider& in, ml::MLState* state) {
    const auto conditioning = input(in, "conditioning");
    const int window = static_cast<int>(input(in, "valid_len")->data<float>()[0]);
    const int p = static_cast<int>(input(in, "position")->data<float>()[0]);
    for (int i = 0; i < o.layers; ++i)
      for (int t = 0; t < window; ++t) {
        put(*state->buffer("k_cache" + std::to_string(i)), (p + t) * kPos, conditioning->data<float>()[t * 1024]);
        put(*state->buffer("v_cache" + std::to_string(i)), (p + t) * kPos, 1);
      }
    return std::map<std::string, MLFeatureValue>{{"new_position", MLFeatureValue::multiArray(scalar(static_cast<float>(p + window)))}};
  }};
  StandIn generate{d, [o, put, get](const ml::MLFeatureProvider& in, ml::MLState* state) {
    const auto sequence = input(in, "sequence");
    const auto noise = input(in, "latent_init");
    const int p = static_cast<int>(input(in, "position")->data<float>()[0]);
    float fingerprint = 0;
    int generated = 0;
    for (int i = 0; i < o.layers; ++i) {
      auto& k = *state->buffer("k_cache" + std::to_string(i));
      auto& v = *state->buffer("v_cache" + std::to_string(i));
      if (i == 0)
        for (int q = 0; q < p; ++q) {
          fingerprint += get(k, q * kPos);
          if (get(v, q * kPos) == 2) ++generated;
        }
      put(k, p * kPos, sequence->data<float>()[0]);
      put(v, p * kPos, 2);
    }
    auto latent = MLMultiArray::make({1, 32}, MLMultiArrayDataType::float32);
    for (int j = 0; j < 32; ++j) latent->data<float>()[j] = noise->data<float>()[j];
    latent->data<float>()[0] += static_cast<float>(p);
    latent->data<float>()[1] += fingerprint;
    auto e = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
    e->data<float>()[0] = generated >= o.eosAfterFrames ? 0.0f : -10.0f;
    return std::map<std::string, MLFeatureValue>{{"latent_final", MLFeatureValue::multiArray(latent)},
                                                 {"is_eos", MLFeatureValue::multiArray(e)}};
  }};
  return {prefill, generate};
}

inline PocketTtsStateModels pocketStateStandIns(const PocketStandInOptions& o) {
  auto [prefill, generate] = pocketStateScripts(o);
  return {pocket_detail::model(prefill.description, prefill.script), pocket_detail::model(generate.description, generate.script)};
}

inline ml::MLModelPtr inMemory(pocket_detail::StandIn s) { return pocket_detail::model(s.description, s.script); }
inline ml::MLModelPtr pocketCondStandIn(const PocketStandInOptions& o) { return inMemory(pocketCondScript(o)); }
inline ml::MLModelPtr pocketStepStandIn(const PocketStandInOptions& o) { return inMemory(pocketStepScript(o)); }
inline ml::MLModelPtr pocketFlowStandIn() { return inMemory(pocketFlowScript()); }
inline ml::MLModelPtr pocketMimiStandIn(const PocketStandInOptions& o) { return inMemory(pocketMimiScript(o)); }

// A Mimi decoder stand-in that counts the frames it decodes against those the
// test has read, and keeps the most that were ever made and not yet read:
// what generation holds ahead of its reader.
struct ReadAheadMeter {
  std::mutex mutex;
  std::condition_variable changed;
  int made = 0;
  int read = 0;
  int mostAhead = 0;

  ml::MLModelPtr mimi(const PocketStandInOptions& o) {
    auto standIn = pocketMimiScript(o);
    auto inner = standIn.script;
    standIn.script = [this, inner](const ml::MLFeatureProvider& in, ml::MLState* state) {
      {
        std::lock_guard lock(mutex);
        ++made;
        mostAhead = std::max(mostAhead, made - read);
        changed.notify_all();
      }
      return inner(in, state);
    };
    return inMemory(standIn);
  }
  // Whether `made` reached n within a generous time.
  bool waitForMade(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return made >= n; });
  }
  // Whether more than n frames are made within `patience` while the reader
  // waits. A generator held at n by its reader never is, however slow the
  // machine; one that runs on unchecked shows it within the wait.
  bool runsPast(int n, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, patience, [&] { return made > n; });
  }
  // A reader slower than any generator: it takes a frame only once `ahead`
  // frames wait for it (or all `total` were made). Returns the frames read.
  template <class Next>
  int readSlowly(Next next, int total, int ahead) {
    while (true) {
      {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return made >= std::min(read + ahead, total); })) {
          ADD_FAILURE() << "generation stalled at " << made << " frames with " << read << " read";
          return read;
        }
      }
      {
        // Counted as read from the moment the reader takes it: the generator
        // may fill the place it leaves before next() has returned.
        std::lock_guard lock(mutex);
        ++read;
      }
      if (!next()) {
        std::lock_guard lock(mutex);
        --read;
        break;
      }
    }
    std::lock_guard lock(mutex);
    return read;
  }
};

// Writes a GPU-placement language pack of stand-ins under `languageRoot`: the
// four model folders (fp16 names) and constants_bin with the tokenizer
// fixture, a BOS embedding whose first value is 0.5, an embedding table whose
// row k starts with k + 1, the vector before cloned voices, and the voice
// "alba" (3 positions whose keys hold 100).
inline void writePocketStandInPack(const std::filesystem::path& languageRoot, const PocketStandInOptions& o) {
  namespace fs = std::filesystem;
  const auto write = [&](const std::string& file, const std::string& script, pocket_detail::StandIn s) {
    ml::ScriptedBackend::registerScript(script, s.script);
    ml::ScriptedBackend::writeModelFolder(languageRoot / file, s.description, script);
  };
  write("cond_prefill.mlmodelc", "pocket-cond", pocketCondScript(o));
  write("flowlm_step.mlmodelc", "pocket-step", pocketStepScript(o));
  write("flow_decoder_fused.mlmodelc", "pocket-flow", pocketFlowScript());
  write("mimi_decoder.mlmodelc", "pocket-mimi", pocketMimiScript(o));
  const fs::path constants = languageRoot / "constants_bin";
  fs::create_directories(constants);
  const auto floats = [&](const std::string& name, const std::vector<float>& values) {
    std::ofstream(constants / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
  };
  std::vector<float> bos(32, 0.0f);
  bos[0] = 0.5f;
  floats("bos_emb.bin", bos);
  std::vector<float> table(320 * 1024, 0.0f);
  for (size_t k = 0; k < 320; ++k) table[k * 1024] = static_cast<float>(k + 1);
  floats("text_embed_table.bin", table);
  std::vector<float> before(1024, 0.0f);
  before[0] = 7;
  floats("bos_before_voice.bin", before);
  fs::copy_file(std::string(VOXLET_SOURCE_DIR) + "/tts/testdata/pockettts/tokenizer.model", constants / "tokenizer.model",
                fs::copy_options::overwrite_existing);
  // The voice: per layer a [2, 1, 3, 16, 64] cache and offset 3.
  std::string header = "{";
  std::vector<uint8_t> data;
  std::vector<float> cache(3 * 2048, 0.0f);
  for (int q = 0; q < 3; ++q) {
    cache[static_cast<size_t>(q) * 1024] = 100;
    cache[3 * 1024 + static_cast<size_t>(q) * 1024] = 1;
  }
  for (int i = 0; i < o.layers; ++i) {
    const auto n = std::to_string(i);
    const size_t at = data.size();
    data.resize(at + cache.size() * 4 + 8);
    std::memcpy(data.data() + at, cache.data(), cache.size() * 4);
    const int64_t offset = 3;
    std::memcpy(data.data() + at + cache.size() * 4, &offset, 8);
    header += std::string(i ? "," : "") + "\"transformer.layers." + n + ".self_attn/cache\":{\"dtype\":\"F32\",\"shape\":[2,1,3,16,64],\"data_offsets\":[" +
              std::to_string(at) + "," + std::to_string(at + cache.size() * 4) + "]},\"transformer.layers." + n +
              ".self_attn/offset\":{\"dtype\":\"I64\",\"shape\":[1],\"data_offsets\":[" +
              std::to_string(at + cache.size() * 4) + "," + std::to_string(at + cache.size() * 4 + 8) + "]}";
  }
  header += "}";
  std::vector<uint8_t> file(8);
  for (int b = 0; b < 8; ++b) file[static_cast<size_t>(b)] = static_cast<uint8_t>(static_cast<uint64_t>(header.size()) >> (8 * b));
  file.insert(file.end(), header.begin(), header.end());
  file.insert(file.end(), data.begin(), data.end());
  std::ofstream(constants / "alba.safetensors", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

}  // namespace voxlet::tts::testing
