/*
 * Spells a word as character ids, encodes it once, then lets the decoder pick one phoneme id at a
 * time until it emits the end token or reaches the step limit. Both public operations take the
 * lock and then call loadIfNeeded(), which reads the vocabulary first and the two networks after
 * it. The vocabulary supplies the maps at both ends as well as the special token ids that frame
 * the input and are filtered from the result.
 */
#include "voxlet/tts/g2p/g2p_model.h"

#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "voxlet/shared/string_utils.h"
#include "voxlet/tts/g2p/g2p_support.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {

G2PModel& G2PModel::shared() {
  static G2PModel instance;
  return instance;
}

G2PModel::G2PModel() = default;

G2PModel::G2PModel(std::filesystem::path folder) : folder_(std::move(folder)) {}

void G2PModel::ensureModelsAvailable() {
  std::lock_guard lock(mutex_);
  loadIfNeeded();
}

// The caller must hold mutex_, which is not recursive. The networks are assigned last and
// isLoaded() needs both, so a throw at any step makes the next call start over.
void G2PModel::loadIfNeeded() {
  if (isLoaded()) return;
  const auto folder = folder_ ? *folder_ : g2p::modelFolder();
  const auto vocabPath = folder / "g2p_vocab.json";
  if (!std::filesystem::exists(vocabPath))
    throw G2PModelError::vocabLoadFailed("g2p_vocab.json not found at " + vocabPath.string());
  std::ifstream in(vocabPath, std::ios::binary);
  if (!in) throw std::runtime_error("The file " + vocabPath.string() + " could not be read.");
  std::stringstream buffer;
  buffer << in.rdbuf();
  nlohmann::json doc = nlohmann::json::parse(buffer.str());  // its parse error propagates

  auto invalid = [] { return G2PModelError::vocabLoadFailed("invalid JSON structure"); };
  if (!doc.is_object()) throw invalid();
  auto graphemes = doc.find("grapheme_to_id");
  auto phonemes = doc.find("id_to_phoneme");
  if (graphemes == doc.end() || !graphemes->is_object() || phonemes == doc.end() || !phonemes->is_object())
    throw invalid();
  // All values are type-checked before any conversion, so a malformed table is rejected whole.
  for (const auto& [k, v] : graphemes->items())
    if (!v.is_number_integer()) throw invalid();
  for (const auto& [k, v] : phonemes->items())
    if (!v.is_string()) throw invalid();

  std::unordered_map<std::string, int32_t> toId;
  // phonemize() looks up one character at a time, so longer keys could never match and are
  // dropped.
  for (const auto& [k, v] : graphemes->items())
    if (StringUtils::characters(k).size() == 1) toId[k] = v.get<int32_t>();
  std::unordered_map<int64_t, std::string> toPhoneme;
  for (const auto& [k, v] : phonemes->items())
    if (auto id = parseInteger(k)) toPhoneme[*id] = v.get<std::string>();
  // The members are replaced only after both tables have been converted.
  graphemeToId_ = std::move(toId);
  idToPhoneme_ = std::move(toPhoneme);
  // A key that is absent or not an integer leaves the current id in place, at first the defaults
  // 1, 2 and 3.
  auto readId = [&](const char* key, int32_t& into) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_number_integer()) into = it->get<int32_t>();
  };
  readId("bos_token_id", bosTokenId_);
  readId("eos_token_id", eosTokenId_);
  readId("unk_token_id", unkTokenId_);
  logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
               std::to_string(idToPhoneme_->size()) + " phonemes)");

  for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"})
    if (!std::filesystem::exists(folder / name))
      throw G2PModelError::modelLoadFailed(std::string(name) + " not found at " + (folder / name).string());
  ml::MLModelConfiguration configuration;
  configuration.computeUnits = ml::MLComputeUnits::cpuOnly;
  encoder_ = ml::MLModel::load(folder / "G2PEncoder.mlmodelc", configuration);
  decoder_ = ml::MLModel::load(folder / "G2PDecoder.mlmodelc", configuration);
  logger_.info("Loaded G2P CoreML models");
}

std::optional<std::vector<std::string>> G2PModel::phonemize(std::string_view word) {
  std::lock_guard lock(mutex_);
  try {
    loadIfNeeded();
  } catch (...) {
    // In CI any loading failure becomes an empty result, so callers must handle nullopt even for
    // ordinary words.
    if (!g2p::runningInCI()) throw;
    logger_.warning("G2P unavailable in CI, returning nil for word: " + std::string(word));
    return std::nullopt;
  }
  if (!isLoaded() || !idToPhoneme_) return std::nullopt;

  // A three-letter word becomes five ids: start, one per character, end. Characters outside the
  // vocabulary still take a place, as the unknown id.
  std::vector<int32_t> ids{bosTokenId_};
  for (const auto& ch : StringUtils::characters(word)) {
    auto it = graphemeToId_->find(ch);
    ids.push_back(it == graphemeToId_->end() ? unkTokenId_ : it->second);
  }
  ids.push_back(eosTokenId_);

  auto hiddenArray = g2p::predictOutput(
      *encoder_, {{"input_ids", g2p::int32Array(ids, {1, static_cast<int64_t>(ids.size())})}}, "encoder_hidden_states");
  if (!hiddenArray) throw G2PModelError::encoderPredictionFailed();
  // Wrapped once and passed to every decoder step; the encoder does not run again.
  const auto hidden = ml::MLFeatureValue::multiArray(hiddenArray);

  std::vector<int32_t> output{bosTokenId_};
  // With no cache, each step feeds the whole sequence so far. If the end token never comes, the
  // ids gathered by the limit are used as they are.
  for (int step = 0; step < kMaxDecodeSteps; ++step) {
    const int64_t n = static_cast<int64_t>(output.size());
    std::vector<int32_t> positions(static_cast<size_t>(n));
    // BART's learned positions are offset by 2, so three ids get positions 2, 3 and 4.
    for (int64_t i = 0; i < n; ++i) positions[static_cast<size_t>(i)] = static_cast<int32_t>(i + 2);
    auto mask = ml::MLMultiArray::make({1, n, n}, ml::MLMultiArrayDataType::float32);
    float* m = mask->data<float>();
    // Row i may attend to columns up to i; the large negative value suppresses later ones. For n =
    // 2 the rows are {0, -10000} and {0, 0}.
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) m[i * n + j] = j <= i ? 0.0f : -10000.0f;
    auto logits = g2p::predictOutput(*decoder_,
                                     {{"decoder_input_ids", g2p::int32Array(output, {1, n})},
                                      {"encoder_hidden_states", hidden},
                                      {"position_ids", g2p::int32Array(positions, {1, n})},
                                      {"causal_mask", ml::MLFeatureValue::multiArray(mask)}},
                                     "logits");
    if (!logits) throw G2PModelError::decoderPredictionFailed();
    // Only the last position predicts a new id; the earlier ones repeat known steps.
    int64_t next = g2p::argmaxAt(*logits, n - 1);
    if (next == eosTokenId_) break;
    output.push_back(static_cast<int32_t>(next));
  }

  std::vector<std::string> phonemes;
  for (int32_t id : output) {
    // The start id that seeded the output is dropped here, along with id 0 and the other special
    // tokens.
    if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
    auto it = idToPhoneme_->find(id);
    if (it != idToPhoneme_->end()) phonemes.push_back(it->second);
  }
  if (phonemes.empty()) return std::nullopt;
  return phonemes;
}

}  // namespace voxlet::tts
