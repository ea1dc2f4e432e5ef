// Fixtures of the NeuTts tests: a small byte-level tokenizer and stand-in
// models of the engine's exact contracts, with known next-token tables.
//
// The tokenizer gives every byte symbol the byte's own value as id (so "h"
// is 104 and the space symbol "Ġ" is 32), merges h+e, l+l, he+ll, hell+o,
// Ġ+w, o+r, Ġw+or, l+d, Ġwor+ld, a+a (ids 256 … 265, ranks 0 … 9), and adds
// the prompt markers (300 … 303), the emotion tags (304 … 309, in the order
// of the emotions without "neutral") and "<|speech_0|>" at 310, so speech
// code c is token 310 + c.
//
// The language-model stand-ins put the top logit of step s (step 0 is the
// prefill's "logits_last") on `table[s]`, and on the end token once the
// table is used up. The prefill writes prompt length + l into element 0 and
// 100 + l into element 1 of layer l's key and value caches; the decode model
// refuses a state that does not hold them, and a `cur_len` that does not
// follow its own step count, so an unseeded state or a wrong position fails
// the call. It records the tokens it was given. The codec writes code i at
// sample i × 480 and zeros between.
#pragma once

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/ml/scripted_backend.h"
#include "voxlet/model_names.h"
#include "voxlet/tts/neutts/neutts_bpe_tokenizer.h"
#include "voxlet/tts/neutts/neutts_constants.h"
#include "voxlet/tts/neutts/neutts_models.h"
#include "voxlet/tts/neutts/neutts_prompt.h"

namespace voxlet::tts::testing {

inline constexpr int64_t kNeuSpeechBase = 310;
inline constexpr int64_t kNeuEnd = 303;
inline constexpr int64_t kNeuVocabulary = kNeuSpeechBase + 1024;  // logits per step

struct NeuTokenizerOptions {
  bool mergesAsPairs = false;      // merges as ["a", "b"] instead of "a b"
  std::string preTokenizer;        // raw JSON of "pre_tokenizer" (empty: none)
  bool withSpeechTokens = true;
  bool withEnd = true;
  std::vector<std::string> missingByteSymbols;  // byte symbols left out of the vocabulary
};

inline nlohmann::json neuTokenizerDocument(const NeuTokenizerOptions& o = {}) {
  nlohmann::json vocab = nlohmann::json::object();
  const auto& bytes = NeuTtsBpeTokenizer::bytesToUnicode();
  for (int b = 0; b < 256; ++b) {
    const auto& symbol = bytes[static_cast<size_t>(b)];
    if (std::find(o.missingByteSymbols.begin(), o.missingByteSymbols.end(), symbol) == o.missingByteSymbols.end())
      vocab[symbol] = b;
  }
  const std::vector<std::pair<std::string, std::string>> merges = {
      {"h", "e"}, {"l", "l"}, {"he", "ll"}, {"hell", "o"}, {"\u0120", "w"},
      {"o", "r"}, {"\u0120w", "or"}, {"l", "d"}, {"\u0120wor", "ld"}, {"a", "a"}};
  nlohmann::json mergeList = nlohmann::json::array();
  int64_t id = 256;
  for (const auto& [a, b] : merges) {
    vocab[a + b] = id++;
    if (o.mergesAsPairs) mergeList.push_back({a, b});
    else mergeList.push_back(a + " " + b);
  }
  nlohmann::json added = nlohmann::json::array();
  const auto add = [&](const std::string& content, int64_t tokenId) { added.push_back({{"id", tokenId}, {"content", content}, {"special", true}}); };
  add("<|TEXT_PROMPT_START|>", 300);
  add("<|TEXT_PROMPT_END|>", 301);
  add("<|SPEECH_GENERATION_START|>", 302);
  if (o.withEnd) add("<|SPEECH_GENERATION_END|>", kNeuEnd);
  int64_t tag = 304;
  for (const char* emotion : {"ANGRY", "DISGUSTED", "FEARFUL", "HAPPY", "SAD", "SURPRISED"})
    add(std::string("<|") + emotion + "|>", tag++);
  // Speech tokens sit in the vocabulary, not among the added tokens, as the lookups allow.
  if (o.withSpeechTokens) vocab["<|speech_0|>"] = kNeuSpeechBase;
  nlohmann::json root = {{"version", "1.0"}, {"added_tokens", added},
                         {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", mergeList}}}};
  if (!o.preTokenizer.empty()) root["pre_tokenizer"] = nlohmann::json::parse(o.preTokenizer);
  return root;
}

inline std::string neuTokenizerJson(const NeuTokenizerOptions& o = {}) { return neuTokenizerDocument(o).dump(2); }

inline std::shared_ptr<const NeuTtsBpeTokenizer> neuTokenizer(const NeuTokenizerOptions& o = {}) {
  return NeuTtsBpeTokenizer::fromJsonText(neuTokenizerJson(o));
}

struct NeuStandIn {
  std::vector<int64_t> table;  // top token of each step; the end token after it
  bool halfLogits = false;     // logits as float16
  bool flatLogits = false;     // every speech token gets a logit from a fixed hash instead
  bool halfAudio = false;
  bool nanAudio = false;
  int64_t kvValues = NeuTtsConstants::layerCacheValues * NeuTtsConstants::layerCount;
  bool omitLogits = false;     // the decode model gives no "logits"
  bool nanLogits = false;      // every logit is NaN
  ml::MLMultiArrayDataType audioType = ml::MLMultiArrayDataType::float32;
};

// What the decode stand-in was given, step by step.
struct NeuDecodeLog {
  std::mutex mutex;
  std::vector<int32_t> tokens;
  std::vector<int32_t> positions;
  std::vector<int32_t> promptLengths;  // input_len of each prefill
  std::vector<int64_t> codecInputs;    // N of each codec call
};

namespace neutts_detail {

using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

inline ml::MLFeatureDescription feature(const std::string& name, std::vector<int64_t> shape, MLMultiArrayDataType type,
                                        std::vector<std::pair<int64_t, int64_t>> ranges = {}) {
  ml::MLFeatureDescription d;
  d.name = name;
  d.multiArrayConstraint = ml::MLMultiArrayConstraint{std::move(shape), type, {}};
  if (!ranges.empty()) {
    d.multiArrayConstraint->shapeConstraint.kind = ml::MLMultiArrayShapeConstraint::Kind::range;
    d.multiArrayConstraint->shapeConstraint.sizeRanges = std::move(ranges);
  }
  return d;
}

inline ml::MLMultiArrayPtr logitsFor(const NeuStandIn& o, size_t step) {
  auto a = MLMultiArray::make({1, 1, kNeuVocabulary}, o.halfLogits ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32);
  const int64_t top = step < o.table.size() ? o.table[step] : kNeuEnd;
  for (int64_t i = 0; i < kNeuVocabulary; ++i) {
    float v = 0;
    if (o.flatLogits && i >= kNeuSpeechBase) v = static_cast<float>((i * 2654435761u) % 1000) / 250.0f;
    if (!o.flatLogits && i == top) v = 10;
    if (o.flatLogits && i == kNeuEnd) v = step >= o.table.size() ? 20.0f : -5.0f;
    if (o.nanLogits) v = std::nanf("");
    a->setNumber(i, v);
  }
  return a;
}

inline int32_t readInt(const ml::MLFeatureProvider& in, const std::string& name, int64_t at = 0) {
  return in.featureValue(name)->multiArrayValue()->data<int32_t>()[at];
}

}  // namespace neutts_detail

struct NeuStandInScripts {
  ml::MLModelDescription prefillDescription, decodeDescription, codecDescription;
  ml::ScriptFunction prefill, decode, codec;
};

inline NeuStandInScripts neuStandInScripts(const NeuStandIn& o, std::shared_ptr<NeuDecodeLog> log) {
  using namespace neutts_detail;
  using namespace NeuTtsConstants;
  NeuStandInScripts s;
  const auto logitsType = o.halfLogits ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
  s.prefillDescription.inputDescriptionsByName["input_ids"] = feature("input_ids", {1, prefillLength}, MLMultiArrayDataType::int32);
  s.prefillDescription.inputDescriptionsByName["input_len"] = feature("input_len", {1}, MLMultiArrayDataType::int32);
  s.prefillDescription.outputDescriptionsByName["logits_last"] = feature("logits_last", {1, 1, kNeuVocabulary}, logitsType);
  for (const char* kv : {"kv_k", "kv_v"})
    s.prefillDescription.outputDescriptionsByName[kv] = feature(kv, {layerCount, kvHeads, maxContext, headDim}, MLMultiArrayDataType::float32);
  s.decodeDescription.inputDescriptionsByName["input_ids"] = feature("input_ids", {1, 1}, MLMultiArrayDataType::int32);
  s.decodeDescription.inputDescriptionsByName["cur_len"] = feature("cur_len", {1}, MLMultiArrayDataType::int32);
  if (!o.omitLogits)
    s.decodeDescription.outputDescriptionsByName["logits"] = feature("logits", {1, 1, kNeuVocabulary}, logitsType);
  for (int l = 0; l < layerCount; ++l)
    for (const char* kv : {"kv_k_", "kv_v_"}) {
      const std::string name = kv + std::to_string(l);
      s.decodeDescription.stateDescriptionsByName[name] =
          ml::MLStateDescription{name, {{1, kvHeads, maxContext, headDim}, MLMultiArrayDataType::float16, {}}};
    }
  s.codecDescription.inputDescriptionsByName["codes"] =
      feature("codes", {1, 1}, MLMultiArrayDataType::int32, {{1, 1}, {1, maxCodecCodes}});
  s.codecDescription.outputDescriptionsByName["audio"] = feature("audio", {1, 1, 480}, o.audioType, {{1, 1}, {1, 1}, {1, -1}});

  s.prefill = [o, log](const ml::MLFeatureProvider& in, ml::MLState*) {
    const int32_t length = readInt(in, "input_len");
    {
      std::lock_guard lock(log->mutex);
      log->promptLengths.push_back(length);
    }
    std::map<std::string, MLFeatureValue> out;
    out["logits_last"] = MLFeatureValue::multiArray(logitsFor(o, 0));
    for (const char* kv : {"kv_k", "kv_v"}) {
      auto cache = o.kvValues == layerCacheValues * layerCount
                       ? MLMultiArray::make({layerCount, kvHeads, maxContext, headDim}, MLMultiArrayDataType::float32)
                       : MLMultiArray::make({o.kvValues}, MLMultiArrayDataType::float32);
      for (int l = 0; l < layerCount && (l + 1) * layerCacheValues <= o.kvValues; ++l) {
        cache->data<float>()[l * layerCacheValues] = static_cast<float>(length + l);
        cache->data<float>()[l * layerCacheValues + 1] = static_cast<float>(100 + l);
      }
      out[kv] = MLFeatureValue::multiArray(cache);
    }
    return out;
  };
  s.decode = [o, log](const ml::MLFeatureProvider& in, ml::MLState* state) {
    const auto at = [&](const std::string& name, int64_t i) {
      return static_cast<float>(state->buffer(name)->data<ml::Float16>()[i]);
    };
    const float promptLength = at("kv_k_0", 0);
    for (int l = 0; l < layerCount; ++l)
      for (const char* kv : {"kv_k_", "kv_v_"})
        if (at(kv + std::to_string(l), 0) != promptLength + static_cast<float>(l) ||
            at(kv + std::to_string(l), 1) != static_cast<float>(100 + l))
          throw std::runtime_error("decode state was not seeded from the prefill caches");
    // Element 2 of the first value cache counts this state's steps.
    auto& counter = state->buffer("kv_v_0")->data<ml::Float16>()[2];
    const int32_t position = readInt(in, "cur_len");
    if (static_cast<float>(position) != promptLength + static_cast<float>(counter))
      throw std::runtime_error("cur_len does not follow the decode steps");
    counter = static_cast<ml::Float16>(static_cast<float>(counter) + 1);
    {
      std::lock_guard lock(log->mutex);
      log->tokens.push_back(readInt(in, "input_ids"));
      log->positions.push_back(position);
    }
    std::map<std::string, MLFeatureValue> out;
    if (!o.omitLogits)
      out["logits"] = MLFeatureValue::multiArray(logitsFor(o, static_cast<size_t>(static_cast<float>(counter))));
    return out;
  };
  s.codec = [o, log](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto codes = in.featureValue("codes")->multiArrayValue();
    {
      std::lock_guard lock(log->mutex);
      log->codecInputs.push_back(codes->count());
    }
    auto audio = MLMultiArray::make({1, 1, codes->count() * 480}, o.audioType);
    for (int64_t i = 0; i < codes->count(); ++i) audio->setNumber(i * 480, codes->data<int32_t>()[i]);
    if (o.nanAudio) audio->setNumber(1, std::nan(""));
    return std::map<std::string, MLFeatureValue>{{"audio", MLFeatureValue::multiArray(audio)}};
  };
  return s;
}

inline NeuTtsModels neuStandInModels(const NeuStandIn& o, std::shared_ptr<NeuDecodeLog> log,
                                     const std::filesystem::path& repoDir,
                                     std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer = neuTokenizer()) {
  auto s = neuStandInScripts(o, std::move(log));
  const auto model = [](ml::MLModelDescription d, ml::ScriptFunction f) {
    return std::make_shared<ml::MLModel>(std::move(d), ml::MLModelConfiguration{},
                                         std::make_unique<ml::ScriptedBackend>(std::move(f)));
  };
  return NeuTtsModels{model(s.prefillDescription, s.prefill), model(s.decodeDescription, s.decode),
                      model(s.codecDescription, s.codec), std::move(tokenizer), repoDir};
}

// The reference of speaker "emily" and the others: a short text and codes.
inline NeuTtsPrompt::SpeakerReference neuReference(const std::string& speaker) {
  if (speaker == "emily") return {{1, 2, 3}, "hello"};
  return {{7, 8}, "hello world"};
}

inline void writeNeuSpeakerFiles(const std::filesystem::path& repoDir) {
  std::filesystem::create_directories(repoDir / "samples");
  for (const auto speaker : NeuTtsConstants::speakers)
    std::ofstream(repoDir / "samples" / (std::string(speaker) + ".json")) << neuReference(std::string(speaker)).toJsonText();
}

// The complete repository folder, the models registered as scripts under
// names that start with `scriptPrefix`.
inline void writeNeuStandInRepo(const std::filesystem::path& repoDir, const NeuStandIn& o,
                                std::shared_ptr<NeuDecodeLog> log, const std::string& scriptPrefix = "neutts") {
  auto s = neuStandInScripts(o, std::move(log));
  const auto write = [&](std::string_view file, const std::string& name, const ml::MLModelDescription& d,
                         ml::ScriptFunction f) {
    ml::ScriptedBackend::registerScript(scriptPrefix + name, std::move(f));
    ml::ScriptedBackend::writeModelFolder(repoDir / file, d, scriptPrefix + name);
  };
  write(ModelNames::NeuTts::prefillFile, "-prefill", s.prefillDescription, s.prefill);
  write(ModelNames::NeuTts::decodeFile, "-decode", s.decodeDescription, s.decode);
  write(ModelNames::NeuTts::codecFile, "-codec", s.codecDescription, s.codec);
  std::ofstream(repoDir / ModelNames::NeuTts::tokenizerFile) << neuTokenizerJson();
  writeNeuSpeakerFiles(repoDir);
}

}  // namespace voxlet::tts::testing
