// Reading the "vocab.json" files that map token ids to their text pieces.
//
// Recognizers store their vocabulary either as a JSON object whose member
// names are decimal token ids, or (for some engines) as a JSON array whose
// element n is the piece of id n. The engines differ in which forms they take
// and in the error a wrong file gives, so this layer only reads and answers
// "usable or not"; each engine raises its own error. Pure functions, safe on
// any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "voxlet/asr/parakeet/vocabulary.h"

namespace voxlet {

enum class VocabularyJsonForms {
  objectOnly,     // {"0": "<unk>", "1": "▁the", ...}
  objectOrArray,  // the object form, or ["<unk>", "▁the", ...]
};

// The id-to-piece map of a parsed document, or nothing when the document is
// not one of the accepted forms (every value must be a string). Member names
// that are not decimal ids (TokenText::parseDecimalId), or that lie outside
// the range of a token id (a C++ int), are skipped without a word.
std::optional<Vocabulary> vocabularyFromJson(const nlohmann::json& document, VocabularyJsonForms forms);

// "vocab.json" of an engine that takes either form: the read error
// (std::system_error) passes through; anything that is not JSON of an accepted form is
// ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)").
Vocabulary readArrayOrObjectVocabulary(const std::filesystem::path& file);

}  // namespace voxlet
