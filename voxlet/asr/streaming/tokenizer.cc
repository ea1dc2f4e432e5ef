/*
 * Turns a JSON vocabulary into an id-to-piece map and joins pieces back into text. The constructor
 * reads the file and hands its text to fromJsonText, so vocabularies from disk and from memory
 * pass the same checks. The lookup in piece() serves both rawToken and decode, and decode finishes
 * with two of the text helpers.
 */
#include "voxlet/asr/streaming/tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/streaming/text_file.h"
#include "voxlet/shared/asr_constants.h"

namespace voxlet {

namespace TokenText {

std::string replaceWordMarks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, ASRConstants::sentencePieceWordBoundary.size(), ASRConstants::sentencePieceWordBoundary) == 0) {
      out.push_back(' ');
      i += ASRConstants::sentencePieceWordBoundary.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

namespace {

// U8_NEXT and U8_PREV give a negative value for ill-formed bytes, which therefore end the
// trimming. Tab is named apart because Unicode classes it as a control character, like the line
// breaks that stay.
bool isTrimmedSpace(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

}  // namespace

std::string trimSpaces(std::string_view text) {
  const auto n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(text.data(), next, n, c);
    if (!isTrimmedSpace(c)) break;
    begin = next;
  }
  int32_t end = n;
  // Text of spaces alone has begin at n by now, so this loop is skipped and the result is empty.
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(text.data(), 0, previous, c);
    if (!isTrimmedSpace(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::optional<int64_t> parseDecimalId(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off because from_chars accepts no leading '+'; "+5" reaches it as "5".
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse with the sign so that the most negative value still fits.
  std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  int64_t value = 0;
  auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

}  // namespace TokenText

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) { *this = fromJsonText(readTextFile(vocabPath)); }

Tokenizer Tokenizer::fromJsonText(std::string_view text) {
  const nlohmann::json document = nlohmann::json::parse(text);
  if (!document.is_object()) throw ASRError::processingFailed("Vocabulary file is not a JSON object");
  Tokenizer t;
  for (const auto& [name, value] : document.items()) {
    // Checked before the name, so a non-string value is refused even under a name that would be
    // skipped.
    if (!value.is_string()) throw ASRError::processingFailed("Vocabulary file holds a piece that is not a string");
    // Names that give the same id overwrite each other in the object's sorted order: with both
    // "+5" and "5", the piece of "5" stays.
    if (auto id = TokenText::parseDecimalId(name)) t.idToToken_[*id] = value.get<std::string>();
  }
  return t;
}

const std::string* Tokenizer::piece(int64_t id) const {
  auto it = idToToken_.find(id);
  return it == idToToken_.end() ? nullptr : &it->second;
}

std::optional<std::string> Tokenizer::rawToken(int64_t id) const {
  const std::string* p = piece(id);
  return p ? std::optional<std::string>(*p) : std::nullopt;
}

std::string Tokenizer::decode(std::span<const int64_t> ids) const {
  std::string joined;
  for (int64_t id : ids)
    if (const std::string* p = piece(id)) joined += *p;
  // Marks must become spaces before the trim, because U+2581 itself is not a space separator.
  return TokenText::trimSpaces(TokenText::replaceWordMarks(joined));
}

}  // namespace voxlet
