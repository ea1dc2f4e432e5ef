/*
 * Turns three texts into a vocabulary, merge ranks and added tokens, and uses these to encode text
 * as ids. The file constructor and fromContents both end in parse, which fills the members once;
 * validate and encode only read them afterwards. Inside encode, added tokens are taken out whole,
 * and the remaining words pass through bytes, characters, merges and lookup. puncNorm is a
 * separate step that encode does not perform, so a caller applies it first.
 */
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_tokenizer.h"

#include <nlohmann/json.hpp>

#include "voxlet/shared/string_utils.h"
#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/shared/safetensors_file.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

using Json = nlohmann::json;

std::string readText(const std::filesystem::path& path) {
  const auto bytes = readFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A JSON object of text → integer id, in document order.
std::vector<std::pair<std::string, int>> readIdMap(std::string_view json, const std::string& label) {
  const auto doc = Json::parse(json);  // a parse error passes through
  if (!doc.is_object()) throw ChatterboxError::malformedAsset(label + ": not an object");
  std::vector<std::pair<std::string, int>> out;
  for (const auto& [key, value] : doc.items()) {
    // Judged by value and not by spelling: 3.0 is accepted as 3, while 1.5, "3" and [1] are
    // refused.
    const auto id = chatterbox_text::integerId(value);
    if (!id) throw ChatterboxError::malformedAsset(label + ": non-integer id for '" + key + "'");
    out.emplace_back(key, *id);
  }
  return out;
}

}  // namespace

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL,
                                                 const std::filesystem::path& mergesURL,
                                                 const std::filesystem::path& addedTokensURL) {
  // Messages carry the bare file names, without the folder.
  parse(readText(vocabURL), readText(mergesURL), readText(addedTokensURL),
        {vocabURL.filename().string(), mergesURL.filename().string(), addedTokensURL.filename().string()});
}

ChatterboxNanoTokenizer ChatterboxNanoTokenizer::fromContents(std::string_view vocabJson, std::string_view merges,
                                                              std::string_view addedTokensJson,
                                                              const std::array<std::string, 3>& labels) {
  ChatterboxNanoTokenizer t;
  t.parse(vocabJson, merges, addedTokensJson, labels);
  return t;
}

// The moves and the destructor are defined in this file because the header only declares IcuRegex,
// and a unique_ptr needs the complete type to delete it.
ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(ChatterboxNanoTokenizer&&) noexcept = default;
ChatterboxNanoTokenizer& ChatterboxNanoTokenizer::operator=(ChatterboxNanoTokenizer&&) noexcept = default;

void ChatterboxNanoTokenizer::parse(std::string_view vocabJson, std::string_view merges,
                                    std::string_view addedTokensJson, const std::array<std::string, 3>& labels) {
  for (auto& [symbol, id] : readIdMap(vocabJson, labels[0])) vocab_[symbol] = id;
  if (!StringUtils::isValidUtf8(merges)) throw ChatterboxError::malformedAsset(labels[1] + ": not UTF-8 text");
  int rank = 0;
  for (auto& line : chatterbox_text::lines(merges)) {
    // Skipped lines use up no rank, so the first rule after a "#version" line still gets rank 0.
    if (line.empty() || line.front() == '#') continue;
    // The whole line, "left right" with its space, is the key, and a lower rank merges earlier. A
    // repeated line would take the later rank.
    mergeRank_[line] = rank++;
  }
  for (auto& [content, id] : readIdMap(addedTokensJson, labels[2])) addedTokens_.push_back({content, id, 0});
  // Puts longer tokens first; otherwise "<|e" could match at the start of "<|end|>" and leave its
  // tail as plain text.
  chatterbox_text::sortAddedTokens(addedTokens_);
  // Alternatives are tried from left to right, so "Hello's" gives "Hello" and "'s"; only
  // lower-case contractions match. A word takes one leading space with it. The lookahead leaves
  // the last space of a run to the next word: "a", two spaces and "b" split into "a", one space,
  // and " b".
  splitRegex_ = std::make_unique<IcuRegex>(
      u"'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+");
}

ChatterboxNanoTokenizer::~ChatterboxNanoTokenizer() = default;

const std::array<std::string, 256>& ChatterboxNanoTokenizer::bytesToUnicode() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    int next = 256;
    for (int b = 0; b < 256; ++b) {
      // Printable bytes keep their own code point and the other 68 get 256, 257 and so on in byte
      // order, so no two bytes share a character. Bytes 0 to 32 come first, which puts the space
      // at 256 + 32 = 288, U+0120.
      const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      t[b] = toUtf8(icu::UnicodeString(static_cast<UChar32>(printable ? b : next++)));
    }
    return t;
  }();
  return table;
}

void ChatterboxNanoTokenizer::validate(int64_t embeddingRows) const {
  // The map has no fixed order, so when several ids are out of range, which one the message names
  // can vary.
  for (const auto& [symbol, id] : vocab_) {
    if (id < 0 || id >= embeddingRows) {
      throw ChatterboxError::malformedAsset("vocab id " + std::to_string(id) + " for '" + symbol + "' outside 0..<" +
                                            std::to_string(embeddingRows));
    }
  }
  for (const auto& t : addedTokens_) {
    if (t.id < 0 || t.id >= embeddingRows) {
      throw ChatterboxError::malformedAsset("added-token id " + std::to_string(t.id) + " for '" + t.content +
                                            "' outside 0..<" + std::to_string(embeddingRows));
    }
  }
}

std::vector<int> ChatterboxNanoTokenizer::encode(std::string_view text) const {
  std::vector<int> ids;
  const auto& byteChars = bytesToUnicode();
  for (const auto& segment : chatterbox_text::splitAddedTokens(text, addedTokens_)) {
    if (segment.added) {
      ids.push_back(*segment.added);
      continue;
    }
    const auto u = toUnicode(segment.text);
    for (const auto& match : splitRegex_->findAll(u)) {
      // Match positions refer to the Unicode string u and not to the UTF-8 input, so the word is
      // cut from u before it is converted back.
      const auto word = toUtf8(u.tempSubStringBetween(match.start, match.end));
      std::vector<std::string> symbols;
      // One symbol for each byte, not each character: "é" starts as two. The unsigned type keeps
      // bytes from 128 up from becoming negative indexes.
      for (const unsigned char b : word) symbols.push_back(byteChars[b]);
      // Merges in place by rank. With the rules "H e", "l l", "He ll", "Hell o", the word "Hello"
      // goes from H e l l o to He l l o, He ll o, Hell o and Hello.
      chatterbox_text::bpeMerge(symbols, mergeRank_);
      for (const auto& s : symbols) {
        if (const auto it = vocab_.find(s); it != vocab_.end()) ids.push_back(it->second);
      }
    }
  }
  return ids;
}

std::string ChatterboxNanoTokenizer::puncNorm(std::string_view text) {
  // The order of replacements matters: in "a : b" the colon first becomes a comma, and the later "
  // ," rule then removes the space before it, giving "a, b". The second list holds the endings
  // that need no added full stop, so "so-" stays as it is while "hello world" gets one.
  static const chatterbox_text::PuncNormRules rules{
      {{"…", ", "},
       {":", ","},
       {"—", "-"},
       {"–", "-"},
       {" ,", ","},
       {"“", "\""},
       {"”", "\""},
       {"‘", "'"},
       {"’", "'"}},
      {".", "!", "?", "-", ","},
      ""};
  return chatterbox_text::puncNorm(text, rules);
}

}  // namespace voxlet::tts
