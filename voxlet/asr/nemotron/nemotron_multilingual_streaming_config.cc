/*
 * Loads a model set's metadata and picks the prompt id for a language code. Parsing fills gaps
 * with defaults, some derived from keys read earlier, and does not judge the numbers; validate()
 * is a separate step that throws on geometry or ids the recognizer cannot use. promptId() then
 * searches the parsed dictionary from the exact code to looser forms.
 */
#include "voxlet/asr/nemotron/nemotron_multilingual_streaming_config.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "voxlet/asr/nemotron/nemotron_streaming_config.h"
#include "voxlet/asr/nemotron/nemotron_text.h"
#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/streaming/text_file.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet {

using NemotronMetadata::readInteger;
using NemotronMetadata::readIntegerArray;

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromFile(const std::filesystem::path& url) {
  return fromJson(nlohmann::json::parse(readTextFile(url)));
}

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromJson(const nlohmann::json& d) {
  if (!d.is_object()) throw ASRError::processingFailed("Invalid multilingual metadata.json format");
  NemotronMultilingualStreamingConfig c;
  // Relies on readInteger leaving v alone when the key has no usable value, so that the fallback
  // survives.
  auto integer = [&](const char* key, int64_t fallback) {
    int64_t v = fallback;
    readInteger(d, key, v);
    return v;
  };
  c.chunkMelFrames = integer("chunk_mel_frames", 112);
  c.sampleRate = integer("sample_rate", 16000);
  c.melFeatures = integer("mel_features", 128);
  // The frame count must be read before this line and total_mel_frames: with chunk_mel_frames 56
  // and neither key given, they become 560 and 65.
  c.chunkMs = integer("chunk_ms", c.chunkMelFrames * 10);
  c.preEncodeCache = integer("pre_encode_cache", 9);
  c.totalMelFrames = integer("total_mel_frames", c.chunkMelFrames + 9);
  c.vocabSize = integer("vocab_size", 13087);
  // Follows the vocabulary size just read: vocab_size 5000 without blank_idx makes the blank id
  // 5000.
  c.blankIdx = integer("blank_idx", c.vocabSize);
  c.encoderDim = integer("encoder_dim", 1024);
  c.decoderHidden = integer("decoder_hidden", 640);
  c.decoderLayers = integer("decoder_layers", 2);
  readIntegerArray(d, "cache_channel_shape", c.cacheChannelShape);
  readIntegerArray(d, "cache_time_shape", c.cacheTimeShape);
  c.numPrompts = integer("num_prompts", 128);
  c.defaultPromptId = integer("default_prompt_id", 101);
  if (auto it = d.find("prompt_dictionary"); it != d.end() && it->is_object()) {
    std::map<std::string, int64_t> prompts;
    // All or nothing: one value that is not a usable integer drops every prompt read, and the
    // default "auto" entry stays. An empty object counts as whole and replaces that entry with an
    // empty map.
    bool whole = true;
    for (const auto& [key, value] : it->items()) {
      int64_t v = 0;
      // readInteger looks a key up in an object, so the bare value is wrapped to get the same
      // integer rules as the top-level keys.
      nlohmann::json holder = nlohmann::json::object({{"v", value}});
      if (!readInteger(holder, "v", v)) {
        whole = false;
        break;
      }
      prompts[key] = v;
    }
    if (whole) c.promptDictionary = std::move(prompts);
  }
  std::vector<int64_t> tags;
  if (readIntegerArray(d, "lang_tag_token_ids", tags)) c.langTagTokenIds = std::set<int64_t>(tags.begin(), tags.end());
  return c;
}

int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string>& language) const {
  if (!language || language->empty()) return defaultPromptId;
  auto lookup = [&](const std::string& key) -> std::optional<int64_t> {
    auto it = promptDictionary.find(key);
    return it == promptDictionary.end() ? std::nullopt : std::optional<int64_t>(it->second);
  };
  // The code as given goes first, so a dictionary key spelled with "_" or unusual case still
  // matches before any rewriting.
  if (auto id = lookup(*language)) return *id;
  std::string normalized = *language;
  for (char& ch : normalized)
    if (ch == '_') ch = '-';
  if (auto id = lookup(normalized)) return *id;
  // At most two non-empty pieces around the first hyphen that separates two
  // pieces; leading and trailing hyphens are ignored.
  std::vector<std::string> pieces;
  // start marks where the current piece begins. "-EN_us" has become "-EN-us": the hyphen at 0
  // moves start to 1, the one at 3 yields "EN" and the rest "us", so "en-US" is tried, then "en".
  // Later hyphens stay in the second piece: "zh-hant-tw" tries "zh-HANT-TW".
  size_t start = 0;
  for (size_t i = 0; i <= normalized.size(); ++i) {
    if (i == normalized.size()) {
      if (start < i) pieces.push_back(normalized.substr(start));
      break;
    }
    if (normalized[i] != '-') continue;
    if (i > start) {
      pieces.push_back(normalized.substr(start, i - start));
      if (i + 1 < normalized.size()) pieces.push_back(normalized.substr(i + 1));
      break;
    }
    start = i + 1;
  }
  if (pieces.size() == 2) {
    if (auto id = lookup(vocabulary_text::lowercased(pieces[0]) + "-" + vocabulary_text::uppercased(pieces[1]))) return *id;
  }
  // A code made only of hyphens leaves no pieces and ends at the default.
  if (!pieces.empty()) {
    if (auto id = lookup(vocabulary_text::lowercased(pieces[0]))) return *id;
  }
  return defaultPromptId;
}

void NemotronMultilingualStreamingConfig::validate() const {
  NemotronMetadata::validateGeometry(chunkMelFrames, melFeatures, preEncodeCache, totalMelFrames);
  // The ids are held in 64 bits here but go into 32-bit model inputs, where 2147483648 would not
  // fit.
  auto fits = [](int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
  };
  if (!fits(blankIdx))
    throw ASRError::processingFailed("metadata.json gives blank_idx " + std::to_string(blankIdx) +
                                     ", outside the 32-bit token range");
  if (!fits(defaultPromptId))
    throw ASRError::processingFailed("metadata.json gives default_prompt_id " + std::to_string(defaultPromptId) +
                                     ", outside the 32-bit prompt range");
}

}  // namespace voxlet
