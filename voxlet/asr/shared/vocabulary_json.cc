/*
 * Turns parsed JSON into an id-to-piece map and answers nullopt for an unusable shape. The file
 * reader on top folds nullopt and bad syntax into one error.
 */
#include "voxlet/asr/shared/vocabulary_json.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/streaming/text_file.h"
#include "voxlet/asr/streaming/tokenizer.h"

namespace voxlet {

std::optional<Vocabulary> vocabularyFromJson(const nlohmann::json& document, VocabularyJsonForms forms) {
  Vocabulary vocabulary;
  if (document.is_object()) {
    // A full pass before ids are parsed: one non-string value rejects the document even under a
    // name that would be skipped, as in {"x": 1}.
    for (const auto& [key, value] : document.items())
      if (!value.is_string()) return std::nullopt;
    for (const auto& [key, value] : document.items()) {
      auto id = TokenText::parseDecimalId(key);
      if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) continue;
      // Names that parse to the same id, such as "7" and "+7", share one entry, and the one
      // visited later wins.
      vocabulary[static_cast<int>(*id)] = value.get<std::string>();
    }
    return vocabulary;
  }
  if (forms == VocabularyJsonForms::objectOrArray && document.is_array()) {
    // Keeps the index within int for the cast below.
    if (document.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    for (size_t i = 0; i < document.size(); ++i) {
      if (!document[i].is_string()) return std::nullopt;
      vocabulary[static_cast<int>(i)] = document[i].get<std::string>();
    }
    return vocabulary;
  }
  return std::nullopt;
}

Vocabulary readArrayOrObjectVocabulary(const std::filesystem::path& file) {
  const std::string bytes = readTextFile(file);
  auto document = nlohmann::json::parse(bytes, nullptr, false);
  std::optional<Vocabulary> vocabulary;
  if (!document.is_discarded()) vocabulary = vocabularyFromJson(document, VocabularyJsonForms::objectOrArray);
  if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
  return std::move(*vocabulary);
}

}  // namespace voxlet
