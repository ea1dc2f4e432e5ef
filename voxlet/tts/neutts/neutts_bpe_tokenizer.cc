/*
 * Loads a tokenizer document into lookup tables and turns text into token ids with them. parse
 * fills the vocabulary, the merge ranks, the added tokens and the compiled split pattern, and it
 * has to finish before encode is called, since encode uses the pattern without checking it. encode
 * then sends each regex match through mapBytes, bpe and the vocabulary. The const methods only
 * read the tables, so nothing changes after construction.
 */
#include "voxlet/tts/neutts/neutts_bpe_tokenizer.h"

#include <unicode/regex.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "voxlet/asr/streaming/text_file.h"
#include "voxlet/tts/shared/json_integer.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

using nlohmann::json;

// Writes one to three bytes, which covers code points up to U+FFFF; the byte table needs no more
// than U+0143. For example U+0120 gives 0xC4 0xA0.
std::string utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The "Regex" string of a "Split" pre-tokenizer object, if it is one.
std::optional<std::string> splitRegexOf(const json& object) {
  // Each level is tested for its type before it is read, because get_ref and get throw on a
  // mismatch. An odd shape thus ends in the default pattern and not in an error.
  if (!object.is_object()) return std::nullopt;
  const auto type = object.find("type");
  if (type == object.end() || !type->is_string() || type->get_ref<const std::string&>() != "Split") return std::nullopt;
  const auto pattern = object.find("pattern");
  if (pattern == object.end() || !pattern->is_object()) return std::nullopt;
  const auto regex = pattern->find("Regex");
  if (regex == pattern->end() || !regex->is_string()) return std::nullopt;
  return regex->get<std::string>();
}

std::optional<std::string> extractSplitPattern(const json& root) {
  const auto pre = root.find("pre_tokenizer");
  if (pre == root.end() || !pre->is_object()) return std::nullopt;
  // A Split at the top wins; otherwise the first usable one in the list does. Lists nested deeper
  // are not searched.
  if (auto own = splitRegexOf(*pre)) return own;
  const auto list = pre->find("pretokenizers");
  if (list == pre->end() || !list->is_array()) return std::nullopt;
  for (const auto& entry : *list)
    if (auto found = splitRegexOf(entry)) return found;
  return std::nullopt;
}

}  // namespace

// Alternatives are tried from left to right, so contractions come before plain letter runs, and
// \p{N} without a plus cuts digits one by one. The lookahead in \s+(?!\S) gives back the last
// space before a word: "a  b" splits into "a", " " and " b".
const char16_t* const NeuTtsBpeTokenizer::kDefaultSplitPattern =
    u"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|"
    u"\\s+(?!\\S)|\\s+";

NeuTtsBpeTokenizer::TokenizerError NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson(
    const std::string& reason) {
  return TokenizerError("Malformed tokenizer.json: " + reason, reason);
}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL) {
  parse(readTextFile(tokenizerJsonURL));
}

// Defined here because the header only forward-declares icu::RegexPattern, and deleting it through
// the unique_ptr needs the complete type.
NeuTtsBpeTokenizer::~NeuTtsBpeTokenizer() = default;

std::unique_ptr<NeuTtsBpeTokenizer> NeuTtsBpeTokenizer::fromJsonText(std::string_view text) {
  // The default constructor is private, so std::make_unique could not call it.
  std::unique_ptr<NeuTtsBpeTokenizer> tokenizer(new NeuTtsBpeTokenizer());
  tokenizer->parse(text);
  return tokenizer;
}

void NeuTtsBpeTokenizer::parse(std::string_view text) {
  const json root = json::parse(text.begin(), text.end());
  if (!root.is_object()) throw TokenizerError::malformedTokenizerJson("root is not an object");

  const auto model = root.find("model");
  if (model == root.end() || !model->is_object()) throw TokenizerError::malformedTokenizerJson("missing model.vocab");
  const auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object()) throw TokenizerError::malformedTokenizerJson("missing model.vocab");
  vocab_.reserve(vocab->size());
  // An id that is not an exact integer, such as 1.5, is skipped without an error, and its symbol
  // is then dropped during encoding.
  for (const auto& [symbol, id] : vocab->items())
    if (const auto value = exactInteger(id)) vocab_[symbol] = *value;

  const auto merges = model->find("merges");
  if (merges == model->end() || !merges->is_array()) throw TokenizerError::malformedTokenizerJson("missing model.merges");
  mergeRank_.reserve(merges->size());
  int rank = 0;
  for (const auto& merge : *merges) {
    if (merge.is_string()) {
      // The key is both symbols with one space between them. That is unambiguous for mapped text,
      // because the byte table turns a real space into U+0120. A repeated pair overwrites its
      // earlier rank.
      mergeRank_[merge.get<std::string>()] = rank;
    } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
      mergeRank_[merge[0].get<std::string>() + " " + merge[1].get<std::string>()] = rank;
    }
    // Counts unusable entries too, so a rank is the position in the file's list and later merges
    // keep their order.
    ++rank;
  }

  // Unlike the vocabulary and the merges, this list is optional: if it is absent or not an array,
  // the table stays empty.
  if (const auto added = root.find("added_tokens"); added != root.end() && added->is_array()) {
    for (const auto& entry : *added) {
      if (!entry.is_object()) continue;
      const auto content = entry.find("content");
      const auto id = entry.find("id");
      if (content == entry.end() || !content->is_string() || id == entry.end()) continue;
      if (const auto value = exactInteger(*id)) addedTokens_[content->get<std::string>()] = *value;
    }
  }

  const auto found = extractSplitPattern(root);
  const icu::UnicodeString pattern = found ? toUnicode(*found) : icu::UnicodeString(kDefaultSplitPattern);
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  // Compiling here makes a bad pattern fail at construction, so encode needs no error path for it.
  splitRegex_.reset(icu::RegexPattern::compile(pattern, 0, where, status));
  if (U_FAILURE(status) || !splitRegex_)
    throw PatternError(std::string("Invalid pre-tokenizer pattern: ") + u_errorName(status));
}

const std::array<std::string, 256>& NeuTtsBpeTokenizer::bytesToUnicode() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    char32_t next = 0x100;
    for (int b = 0; b < 256; ++b) {
      // Printable bytes keep their own code point; the other 68 take U+0100 onwards in byte order.
      // Bytes 0 to 32 become U+0100 to U+0120, 127 to 160 become U+0121 to U+0142, and 173 becomes
      // U+0143.
      const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      t[static_cast<size_t>(b)] = utf8Of(printable ? static_cast<char32_t>(b) : next++);
    }
    return t;
  }();
  return table;
}

std::vector<std::string> NeuTtsBpeTokenizer::mapBytes(std::string_view piece) {
  const auto& table = bytesToUnicode();
  std::vector<std::string> symbols;
  symbols.reserve(piece.size());
  // Where char is signed, a byte from 0x80 up would be a negative index without this cast.
  for (const char c : piece) symbols.push_back(table[static_cast<unsigned char>(c)]);
  return symbols;
}

std::vector<std::string> NeuTtsBpeTokenizer::bpe(std::vector<std::string> symbols) const {
  std::string key;
  while (symbols.size() >= 2) {
    size_t best = 0;
    int bestRank = std::numeric_limits<int>::max();
    bool any = false;
    for (size_t i = 0; i + 1 < symbols.size(); ++i) {
      key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
      const auto it = mergeRank_.find(key);
      // The strict comparison keeps the leftmost of equal ranks. With "a a" as the only merge,
      // "aaa" joins at index 0 into "aa", "a" and then stops, as "aa a" has no rank.
      if (it != mergeRank_.end() && (!any || it->second < bestRank)) {
        any = true;
        best = i;
        bestRank = it->second;
      }
    }
    if (!any) break;
    // Append before erasing, since the right-hand symbol is gone afterwards. The list shrinks by
    // one each pass, so the loop ends.
    symbols[best] += symbols[best + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  return symbols;
}

std::vector<int64_t> NeuTtsBpeTokenizer::encode(std::string_view text) const {
  std::vector<int64_t> ids;
  const icu::UnicodeString unicode = toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to this UnicodeString without copying it, so the string must outlive the
  // loop. Its offsets count UTF-16 units, not bytes.
  std::unique_ptr<icu::RegexMatcher> matcher(splitRegex_->matcher(unicode, status));
  if (U_FAILURE(status)) return ids;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    // A custom pattern may match nothing; ICU moves on after an empty match, so skipping it cannot
    // loop forever. After a failure the loop condition ends the scan.
    if (U_FAILURE(status) || end <= start) continue;
    const std::string piece = toUtf8(unicode.tempSubStringBetween(start, end));
    for (const auto& symbol : bpe(mapBytes(piece)))
      if (const auto it = vocab_.find(symbol); it != vocab_.end()) ids.push_back(it->second);
  }
  return ids;
}

std::optional<int64_t> NeuTtsBpeTokenizer::specialTokenId(const std::string& token) const {
  if (const auto it = addedTokens_.find(token); it != addedTokens_.end()) return it->second;
  if (const auto it = vocab_.find(token); it != vocab_.end()) return it->second;
  return std::nullopt;
}

}  // namespace voxlet::tts
