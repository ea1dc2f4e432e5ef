/*
 * Reads a vocabulary file into an id-to-piece map in the constructor and answers decoding and
 * lookups from that map, which no method here changes.
 */
#include "voxlet/asr/shared/tokenizer.h"

#include <nlohmann/json.hpp>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/shared/piece_text.h"
#include "voxlet/asr/shared/vocabulary_json.h"

namespace voxlet {

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
  auto document = nlohmann::json::parse(readWholeFile(vocabPath));
  auto parsed = vocabularyFromJson(document, VocabularyJsonForms::objectOnly);
  // Only a wrong shape ends here; a syntax error has already thrown from parse above.
  if (!parsed)
    throw ASRError::processingFailed("Vocabulary file is not an object of token pieces: " + vocabPath.string());
  idToToken_ = std::move(*parsed);
}

std::string Tokenizer::decode(const std::vector<int64_t>& ids) const { return decodePieces(idToToken_, ids); }

std::optional<std::string> Tokenizer::rawToken(int64_t id) const {
  // Checked before the cast, since 4294967296 would otherwise narrow to 0 and return the piece of
  // id 0.
  if (id < INT32_MIN || id > INT32_MAX) return std::nullopt;
  auto it = idToToken_.find(static_cast<int>(id));
  if (it == idToToken_.end()) return std::nullopt;
  return it->second;
}

}  // namespace voxlet
