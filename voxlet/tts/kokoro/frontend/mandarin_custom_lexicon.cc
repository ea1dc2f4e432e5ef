/*
 * Turns lines of words and pronunciation tokens into a lookup table and finds the longest entry at
 * a given place in a text. Loading a file checks its encoding and hands the text to the line
 * parser, which collects the raw token texts and passes them on to be checked one by one. A
 * lexicon is returned only when all of them are valid. The constructor works out the longest key,
 * which bounds the search, so a merge builds a new lexicon through it. Entries handed straight to
 * the constructor are taken as they are, without token checks.
 */
#include "voxlet/tts/kokoro/frontend/mandarin_custom_lexicon.h"

#include <algorithm>
#include <unordered_set>

#include "voxlet/shared/string_utils.h"
#include "voxlet/tts/kokoro/frontend/asset_bytes.h"
#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts::kokoro {

namespace {

// The symbols a raw "@" token may contain, collected once on first use. Map values can hold
// several symbols, so they are split into characters before they go into the set.
const std::unordered_set<std::string>& alphabet() {
  static const std::unordered_set<std::string> set = [] {
    std::unordered_set<std::string> s;
    for (const auto& [k, v] : MandarinBopomofoMap::initialMap())
      for (const auto& c : text::characters(v)) s.insert(c);
    for (const auto& [k, v] : MandarinBopomofoMap::finalMap())
      for (const auto& c : text::characters(v)) s.insert(c);
    for (const char* d : {"1", "2", "3", "4", "5"}) s.insert(d);
    for (const auto& p : MandarinBopomofoMap::allowedPunctuation()) s.insert(p);
    return s;
  }();
  return set;
}

// Since this never returns, the code after a failed check can rely on the check, as parseToken
// does when it dereferences the syllable.
[[noreturn]] void failLexicon(const std::string& message) {
  throw RuzuzaVavError::inputProcessingFailed("MandarinCustomLexicon: " + message);
}

// Reads one token. After "@" each character must be in the alphabet and the text is kept as
// written. Anything else must parse as pinyin with a tone digit and also have a bopomofo form.
MandarinCustomLexicon::Token parseToken(const std::string& token, const std::string& word) {
  if (token.empty()) failLexicon("'" + word + "' has an empty token");
  if (token[0] == '@') {
    std::string rest = token.substr(1);
    if (rest.empty()) failLexicon("'" + word + "' has a bare '@' token");
    for (const auto& c : text::characters(rest))
      if (!alphabet().count(c))
        failLexicon("'" + word + "' bopomofo token contains char '" + c + "' that is not in the v1.1-zh vocab");
    return MandarinCustomLexicon::Token::bopomofo(rest);
  }
  auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
  if (!syllable)
    failLexicon("'" + word + "' has invalid pinyin token '" + token + "' (expected base+tone-digit, e.g. 'zi4')");
  // A trial encoding without erhua. "ng2" parses but has no encoding, so it is refused here with
  // its word named; in phonemize such a syllable would only be logged and dropped.
  if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
    failLexicon("'" + word + "' token '" + token + "' parsed but MandarinBopomofoMap can't encode it");
  return MandarinCustomLexicon::Token::syllable(*syllable);
}

// Fields of a line: runs of white space separate them.
std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> out;
  std::string current;
  for (const auto& c : text::characters(line)) {
    if (text::isWhitespace(c)) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next field is
      // gathered.
      current.clear();
    } else {
      current += c;
    }
  }
  // The last field has no white space after it to end it.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) : entries_(std::move(entries)) {
  // Lengths are counted in characters, because longestMatch walks a list of characters: 北京大学
  // counts 4, not its 12 bytes.
  for (const auto& [word, tokens] : entries_)
    maxKeyCharCount_ = std::max(maxKeyCharCount_, static_cast<int>(text::characterCount(word)));
}

MandarinCustomLexicon MandarinCustomLexicon::fromTokenTexts(const std::map<std::string, std::vector<std::string>>& in) {
  Entries entries;
  for (const auto& [word, texts] : in) {
    if (word.empty()) failLexicon("empty word");
    if (texts.empty()) failLexicon("'" + word + "' has no tokens");
    std::vector<Token> tokens;
    for (const auto& t : texts) tokens.push_back(parseToken(t, word));
    entries.emplace(word, std::move(tokens));
  }
  return MandarinCustomLexicon(std::move(entries));
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view content) {
  // Tokens are checked only after all lines are read, so a duplicate word or a line without tokens
  // is reported before any bad token. The map is sorted, so bad tokens are met in word order, not
  // file order.
  std::map<std::string, std::vector<std::string>> recorded;
  size_t lineNumber = 0;
  size_t pos = 0;
  // With no line feed left, end is the content size and pos goes one past it, which stops the
  // loop. A final line feed gives one more empty line, which is skipped.
  while (pos <= content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(pos, end - pos);
    ++lineNumber;
    pos = end + 1;
    // Files written on Windows end their lines with CR LF; the CR belongs to
    // the line break, not to the entry.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string trimmed = trimSpacesAndTabs(line);
    // Tested after trimming, so an indented "#" also starts a comment. Further along a line it is
    // an ordinary token. Skipped lines still count in lineNumber.
    if (trimmed.empty() || trimmed[0] == '#') continue;
    auto f = fields(trimmed);
    if (f.size() < 2) failLexicon("line " + std::to_string(lineNumber) + " has no tokens: '" + trimmed + "'");
    // Without this check emplace would silently keep the first entry and ignore the second.
    if (recorded.count(f[0])) failLexicon("duplicate word '" + f[0] + "' on line " + std::to_string(lineNumber));
    recorded.emplace(f[0], std::vector<std::string>(f.begin() + 1, f.end()));
  }
  return fromTokenTexts(recorded);
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& url) {
  std::string content = readWholeFile(url);
  // Checked before parsing, which splits the text into characters.
  if (!StringUtils::isValidUtf8(content)) failLexicon("file is not valid UTF-8 at " + url.string());
  return parse(content);
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
  static const MandarinCustomLexicon lexicon;
  return lexicon;
}

std::optional<std::pair<int, const std::vector<MandarinCustomLexicon::Token>*>> MandarinCustomLexicon::longestMatch(
    const std::vector<std::string>& chars, size_t start) const {
  if (entries_.empty() || start >= chars.size()) return std::nullopt;
  // Neither the rest of the text nor the longest key can be exceeded. With a longest key of 4,
  // position 3 of 北京大学生 gives a limit of 2, so 学生 and then 学 are tried.
  size_t limit = std::min(chars.size() - start, static_cast<size_t>(maxKeyCharCount_));
  for (size_t l = limit; l >= 1; --l) {
    std::string word;
    for (size_t i = start; i < start + l; ++i) word += chars[i];
    auto it = entries_.find(word);
    // The pointer leads into this lexicon's own table, so it is valid only while the lexicon lives
    // and is not assigned to.
    if (it != entries_.end()) return std::make_pair(static_cast<int>(l), &it->second);
  }
  return std::nullopt;
}

MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
  Entries entries = entries_;
  for (const auto& [word, tokens] : other.entries_) entries[word] = tokens;
  return MandarinCustomLexicon(std::move(entries));
}

}  // namespace voxlet::tts::kokoro
