/*
 * Decodes ids in one pass that splits them into language tags and text pieces, then tidies the
 * joined text. The tag set decides which ids are tags; the base tokenizer supplies the pieces.
 */
#include "voxlet/asr/nemotron/nemotron_multilingual_tokenizer.h"

namespace voxlet {

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(Tokenizer base, std::set<int64_t> langTagTokenIds)
    : base_(std::move(base)), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(std::span<const int64_t> ids) const {
  NemotronMultilingualDecoded result;
  std::string joined;
  for (int64_t id : ids) {
    const std::string* p = base_.piece(id);
    if (langTagTokenIds_.count(id)) {
      // A "<>" tag sets an empty but present language, which also stops later tags from naming
      // one.
      if (!result.detectedLanguage && p) result.detectedLanguage = stripAngleBrackets(*p);
      continue;
    }
    if (p) joined += *p;
  }
  // Marks become spaces before trimming, so the mark opening the first word is trimmed too.
  std::string text = TokenText::trimSpaces(TokenText::replaceWordMarks(joined));
  std::string collapsed;
  collapsed.reserve(text.size());
  for (char ch : text)
    if (!(ch == ' ' && !collapsed.empty() && collapsed.back() == ' ')) collapsed.push_back(ch);
  result.text = std::move(collapsed);
  return result;
}

std::optional<int64_t> NemotronMultilingualTokenizer::langTagTokenId(const std::string& language) const {
  const std::string target = "<" + language + ">";
  // The set runs in ascending order, so the lowest id wins if two tags share a piece.
  for (int64_t id : langTagTokenIds_) {
    const std::string* p = base_.piece(id);
    if (p && *p == target) return id;
  }
  return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(const std::string& s) {
  // The size test comes first because front() and back() need a non-empty string.
  if (s.size() >= 2 && s.front() == '<' && s.back() == '>') return s.substr(1, s.size() - 2);
  return s;
}

}  // namespace voxlet
