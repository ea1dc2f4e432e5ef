/*
 * Reads a custom vocabulary from a JSON file or a plain line-based list and turns it into cleaned
 * terms. `loadVocabularyFile` picks the reader from the first significant byte; both readers take
 * the bytes from `readWholeFile`, bound each term's length, and pass text and aliases through
 * `sanitizeVocabularyTerm` before building terms. The JSON path goes through
 * CustomVocabularyConfig, where absent settings stay absent until `load` fills in defaults, and
 * the `to_json` functions write that same form back. Format errors reject the whole file, while a
 * term left empty by cleaning is merely skipped.
 */
#include "voxlet/asr/vocabulary/custom_vocabulary.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "voxlet/asr/vocabulary/context_biasing_constants.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/string_utils.h"

namespace voxlet {

namespace fs = std::filesystem;
namespace vt = vocabulary_text;

namespace {

// Limits a similarity to 0..1 and leaves an absent one absent: 1.4 becomes 1 and -0.2 becomes 0.
// NaN needs its own test because it fails both comparisons and would otherwise pass through
// unchanged.
std::optional<float> clamped(std::optional<float> v) {
  if (!v) return v;
  if (std::isnan(*v) || *v < 0) return 0.0f;
  if (*v > 1) return 1.0f;
  return v;
}

std::string joinedWith(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

CustomVocabularyError malformed(const std::string& message) {
  return CustomVocabularyError(CustomVocabularyError::Kind::malformed, message);
}

// The size is checked before anything is read, so an oversized file never reaches memory. Failures
// of the file system are `unreadable`; an excessive size is `malformed`.
std::string readWholeFile(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) throw CustomVocabularyError(CustomVocabularyError::Kind::unreadable,
                                      "Cannot read vocabulary file " + file.string() + ": " + ec.message());
  if (size > kMaxVocabularyFileBytes)
    throw malformed("Vocabulary file " + file.string() + " is too large (" + std::to_string(size) +
                    " bytes; at most " + std::to_string(kMaxVocabularyFileBytes) + ")");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CustomVocabularyError(CustomVocabularyError::Kind::unreadable,
                                       "Cannot read vocabulary file " + file.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A number that is a float of the JSON form (integers count as numbers too).
std::optional<float> optionalNumber(const nlohmann::json& object, const char* key, const std::string& where) {
  // A missing key and an explicit null both mean "not given", so callers can apply their own
  // default. Other types throw, and a number in quotes is not converted.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw malformed(where + "\"" + key + "\" must be a number");
  return static_cast<float>(it->get<double>());
}

std::optional<std::vector<int64_t>> optionalIntegers(const nlohmann::json& object, const char* key,
                                                     const std::string& where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) throw malformed(where + "\"" + key + "\" must be an array of integers");
  std::vector<int64_t> out;
  for (const auto& v : *it) {
    // This must come before the conversion below: the JSON library counts large unsigned values as
    // integers too, and 9223372036854775808 would turn negative when read as int64_t.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      throw malformed(where + "\"" + key + "\" holds an integer that does not fit in 64 bits");
    // Only numbers written as integers pass; 3.0 is stored as a float and is rejected.
    if (!v.is_number_integer()) throw malformed(where + "\"" + key + "\" must be an array of integers");
    out.push_back(v.get<int64_t>());
  }
  return out;
}

// `where` is put in front of each message, so an error can name the file and term it came from; it
// is empty when a single term is parsed alone. Keys not looked up here are ignored.
CustomVocabularyTerm termFromJson(const nlohmann::json& j, const std::string& where) {
  if (!j.is_object()) throw malformed(where + "a term must be an object");
  auto text = j.find("text");
  if (text == j.end() || !text->is_string()) throw malformed(where + "\"text\" must be a string");
  std::optional<std::vector<std::string>> aliases;
  if (auto a = j.find("aliases"); a != j.end() && !a->is_null()) {
    if (!a->is_array()) throw malformed(where + "\"aliases\" must be an array of strings");
    // An empty array gives an engaged but empty list, distinct from an absent one; `cleanAliases`
    // later reduces both to nullopt.
    aliases.emplace();
    for (const auto& v : *a) {
      if (!v.is_string()) throw malformed(where + "\"aliases\" must be an array of strings");
      aliases->push_back(v.get<std::string>());
    }
  }
  return CustomVocabularyTerm(text->get<std::string>(), optionalNumber(j, "weight", where), std::move(aliases),
                              optionalIntegers(j, "tokenIds", where), optionalIntegers(j, "ctcTokenIds", where),
                              optionalNumber(j, "minSimilarity", where));
}

// The limit counts UTF-8 bytes, not characters, so accented or non-Latin text reaches it with
// fewer letters.
void checkTermLength(const std::string& text, const std::string& where) {
  if (text.size() > kMaxVocabularyTermBytes)
    throw malformed(where + "a term or alias is " + std::to_string(text.size()) + " bytes long; at most " +
                    std::to_string(kMaxVocabularyTermBytes) + " are read");
}

// Sanitizes aliases and keeps those that are not empty; none left means none.
std::optional<std::vector<std::string>> cleanAliases(const std::optional<std::vector<std::string>>& aliases) {
  // Warnings about aliases are not passed on; only the cleaned text is kept.
  if (!aliases) return std::nullopt;
  std::vector<std::string> kept;
  for (const auto& a : *aliases) {
    auto s = sanitizeVocabularyTerm(a);
    if (!s.sanitized.empty()) kept.push_back(std::move(s.sanitized));
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

size_t lineOfByte(const std::string& text, size_t byte) {
  size_t line = 1;
  for (size_t i = 0; i < byte && i < text.size(); ++i)
    if (text[i] == '\n') ++line;
  return line;
}

}  // namespace

// `textLowercased` is computed from the member `text`, not from the parameter, which has already
// been moved from. Members are initialized in declaration order, so `text` has to stay declared
// ahead of it. Since each term is built here, the similarity limit and the lowercase form hold for
// terms from every reader.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text_, std::optional<float> weight_,
                                           std::optional<std::vector<std::string>> aliases_,
                                           std::optional<std::vector<int64_t>> tokenIds_,
                                           std::optional<std::vector<int64_t>> ctcTokenIds_,
                                           std::optional<float> minSimilarity_)
    : text(std::move(text_)),
      weight(weight_),
      aliases(std::move(aliases_)),
      tokenIds(std::move(tokenIds_)),
      ctcTokenIds(std::move(ctcTokenIds_)),
      minSimilarity(clamped(minSimilarity_)),
      textLowercased(vt::lowercased(text)) {}

// Returns the text to use along with warnings, and never throws for content it dislikes. Only the
// control-character branch alters the text; the later checks add warnings and leave the decision
// to the caller.
SanitizedVocabularyText sanitizeVocabularyTerm(const std::string& text) {
  SanitizedVocabularyText out;
  out.sanitized = text;
  const auto original = vt::scalars(text);
  bool hasControl = false;
  for (int32_t c : original) hasControl = hasControl || vt::isControlOrFormat(c);
  if (hasControl) {
    out.warnings.push_back("contains control characters");
    std::string rebuilt;
    // Walks whole characters, not scalars, and judges each by its first scalar, so combining marks
    // stay with their base. A dropped character leaves no space behind, so the words on either
    // side of a removed line break run together.
    for (const auto& ch : StringUtils::characters(text)) {
      const auto s = vt::scalars(ch);
      // The -1 stands for a character without scalars, a value no real code point has.
      const int32_t first = s.empty() ? -1 : s.front();
      const bool lineBreak = vt::isLineBreak(first);
      const bool otherSpace = first != ' ' && vt::isWhitespace(first);
      if (!lineBreak && !otherSpace) rebuilt += ch;
    }
    out.sanitized = std::move(rebuilt);
  }
  // Folding serves only as a test: if it would change the text, there is a diacritic. The accented
  // spelling is what gets kept.
  if (vt::foldingDiacritics(out.sanitized) != out.sanitized)
    out.warnings.push_back("contains diacritics - consider adding ASCII alias");
  // Scans the cleaned text, so characters removed above do not count as unusual.
  const auto cleaned = vt::scalars(out.sanitized);
  bool digit = false, unusual = false;
  for (int32_t c : cleaned) {
    digit = digit || vt::isDecimalDigit(c);
    const bool usual = vt::isLetter(c) || vt::isMark(c) || vt::isSpaceSeparator(c) || c == '\t' || c == '-' || c == '\'';
    unusual = unusual || !usual;
  }
  if (digit) out.warnings.push_back("contains numbers");
  if (unusual) out.warnings.push_back("contains unusual characters");
  return out;
}

CustomVocabularyTerm customVocabularyTermFromJson(const nlohmann::json& j) { return termFromJson(j, ""); }

CustomVocabularyConfig customVocabularyConfigFromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw malformed("the vocabulary must be a JSON object");
  CustomVocabularyConfig config;
  auto terms = j.find("terms");
  if (terms == j.end() || !terms->is_array()) throw malformed("\"terms\" must be an array of term objects");
  // Terms are numbered from 1 in messages. The first bad term throws and nothing of the list is
  // returned.
  for (size_t i = 0; i < terms->size(); ++i)
    config.terms.push_back(termFromJson((*terms)[i], "term " + std::to_string(i + 1) + ": "));
  config.alpha = optionalNumber(j, "alpha", "");
  config.minCtcScore = optionalNumber(j, "minCtcScore", "");
  config.minSimilarity = optionalNumber(j, "minSimilarity", "");
  config.minCombinedConfidence = optionalNumber(j, "minCombinedConfidence", "");
  if (auto m = j.find("minTermLength"); m != j.end() && !m->is_null()) {
    // The integer test alone would also accept unsigned values above INT64_MAX, which the cast
    // below cannot represent, so those are refused as well.
    if (!m->is_number_integer() || (m->is_number_unsigned() && m->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
      throw malformed("\"minTermLength\" must be an integer");
    config.minTermLength = m->get<int64_t>();
  }
  return config;
}

void to_json(nlohmann::ordered_json& j, const CustomVocabularyTerm& t) {
  // An ordered object keeps insertion order, so the statements below fix the order of keys in the
  // output. Absent values are left out entirely, which reads back as absent. `textLowercased` is
  // not written because the constructor derives it again.
  j = nlohmann::ordered_json::object();
  j["text"] = t.text;
  // The float is widened to double, so 0.3 is written as 0.30000001192092896; reading casts it
  // back to the same float.
  if (t.weight) j["weight"] = *t.weight;
  if (t.aliases) j["aliases"] = *t.aliases;
  if (t.tokenIds) j["tokenIds"] = *t.tokenIds;
  if (t.ctcTokenIds) j["ctcTokenIds"] = *t.ctcTokenIds;
  if (t.minSimilarity) j["minSimilarity"] = *t.minSimilarity;
}

void to_json(nlohmann::ordered_json& j, const CustomVocabularyConfig& c) {
  j = nlohmann::ordered_json::object();
  if (c.alpha) j["alpha"] = *c.alpha;
  // "terms" is created even when there are none, because the reader refuses an object without that
  // array.
  j["terms"] = nlohmann::ordered_json::array();
  for (const auto& t : c.terms) j["terms"].push_back(t);
  if (c.minCtcScore) j["minCtcScore"] = *c.minCtcScore;
  if (c.minSimilarity) j["minSimilarity"] = *c.minSimilarity;
  if (c.minCombinedConfidence) j["minCombinedConfidence"] = *c.minCombinedConfidence;
  if (c.minTermLength) j["minTermLength"] = *c.minTermLength;
}

CustomVocabularyConfig CustomVocabularyContext::config() const {
  return CustomVocabularyConfig{alpha, terms, minCtcScore, minSimilarity, minCombinedConfidence, minTermLength};
}

CustomVocabularyContext CustomVocabularyContext::load(const fs::path& file) {
  const std::string bytes = readWholeFile(file);
  const std::string prefix = "Vocabulary file " + file.string() + ": ";
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::parse_error& e) {
    throw malformed(prefix + "line " + std::to_string(lineOfByte(bytes, e.byte ? e.byte - 1 : 0)) +
                    ": not valid JSON (" + e.what() + ")");
  }
  CustomVocabularyConfig config;
  try {
    config = customVocabularyConfigFromJson(doc);
  } catch (const CustomVocabularyError& e) {
    // Parsing the config knows nothing of the file, so the error is thrown again with its name in
    // front.
    throw malformed(prefix + e.what());
  }
  CustomVocabularyContext context;
  for (size_t i = 0; i < config.terms.size(); ++i) {
    const auto& term = config.terms[i];
    const std::string where = prefix + "term " + std::to_string(i + 1) + ": ";
    // Lengths are checked on the raw text, before sanitizing, so an overlong term or alias rejects
    // the file even if cleaning would have shortened it.
    checkTermLength(term.text, where);
    if (term.aliases)
      for (const auto& a : *term.aliases) checkTermLength(a, where);
    auto s = sanitizeVocabularyTerm(term.text);
    if (!s.warnings.empty())
      componentLogger<"CustomVocabulary">().warning("Term '" + term.text + "': " + joinedWith(s.warnings, ", "));
    // Only this term is skipped; numbering in later messages still follows the position in the
    // file.
    if (s.sanitized.empty()) {
      componentLogger<"CustomVocabulary">().warning("Term '" + term.text + "' is empty after sanitization, skipping");
      continue;
    }
    // An absent weight stays absent here, unlike in the simple format, which assigns one. Token
    // ids are taken from the file unchanged.
    context.terms.emplace_back(std::move(s.sanitized), term.weight, cleanAliases(term.aliases), term.tokenIds,
                               term.ctcTokenIds, term.minSimilarity);
  }
  // Defaults are applied only here, after parsing, so the config can still tell a given value from
  // an omitted one.
  context.alpha = config.alpha.value_or(ContextBiasingConstants::defaultAlpha);
  context.minCtcScore = config.minCtcScore.value_or(ContextBiasingConstants::defaultMinVocabCtcScore);
  context.minSimilarity = config.minSimilarity.value_or(ContextBiasingConstants::defaultMinSimilarity);
  context.minCombinedConfidence =
      config.minCombinedConfidence.value_or(ContextBiasingConstants::defaultMinCombinedConfidence);
  context.minTermLength = config.minTermLength.value_or(3);
  return context;
}

// Each line holds a term, optionally followed by a colon and comma-separated aliases. Blank lines
// and lines starting with '#' are skipped. Settings other than the terms keep the values of a
// default-constructed context.
CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const fs::path& file) {
  const std::string bytes = readWholeFile(file);
  const std::string prefix = "Vocabulary file " + file.string() + ": line ";
  CustomVocabularyContext context;
  size_t lineNumber = 0;
  size_t pos = 0;
  // `next` starts one past the size, so a last line without a break ends the loop. With "a\n" the
  // first pass takes "a" and sets `pos` to 2; a second pass sees an empty line, which is skipped,
  // and ends with `pos` at 3.
  while (pos <= bytes.size()) {
    // A line ends at any line break; CR LF counts as one.
    size_t end = pos;
    size_t next = bytes.size() + 1;
    while (end < bytes.size()) {
      const unsigned char c = static_cast<unsigned char>(bytes[end]);
      size_t len = 0;
      // Works on bytes because the text is not yet known to be valid UTF-8. Besides the ASCII
      // breaks it recognizes the encoded forms of U+0085, U+2028 and U+2029, checking the
      // remaining length before each look ahead.
      if (c == '\n' || c == '\v' || c == '\f') len = 1;
      else if (c == '\r') len = (end + 1 < bytes.size() && bytes[end + 1] == '\n') ? 2 : 1;
      else if (c == 0xC2 && end + 1 < bytes.size() && static_cast<unsigned char>(bytes[end + 1]) == 0x85) len = 2;
      else if (c == 0xE2 && end + 2 < bytes.size() && static_cast<unsigned char>(bytes[end + 1]) == 0x80 &&
               (static_cast<unsigned char>(bytes[end + 2]) == 0xA8 || static_cast<unsigned char>(bytes[end + 2]) == 0xA9))
        len = 3;
      if (len) {
        next = end + len;
        break;
      }
      ++end;
    }
    ++lineNumber;
    const std::string_view raw(bytes.data() + pos, end - pos);
    // Advances before any `continue` below, which would otherwise repeat the same line forever.
    pos = next;
    const std::string where = prefix + std::to_string(lineNumber) + ": ";
    if (raw.size() > kMaxVocabularyLineBytes)
      throw malformed(where + "the line is " + std::to_string(raw.size()) + " bytes long; at most " +
                      std::to_string(kMaxVocabularyLineBytes) + " are read");
    // Checked on the raw line before trimming, so comment lines must be valid UTF-8 too.
    if (!vt::isValidUTF8(raw)) throw malformed(where + "not valid UTF-8");
    const std::string_view line = vt::trimmedWhitespaceAndNewlines(raw);
    if (line.empty() || line.front() == '#') continue;
    std::string termPart;
    std::optional<std::vector<std::string>> aliases;
    // Only the first colon separates; later ones belong to the aliases. "Foo: a, ,b:c" gives the
    // term "Foo" with aliases "a" and "b:c", the blank piece being dropped.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      termPart = std::string(line);
    } else {
      termPart = std::string(vt::trimmedWhitespace(line.substr(0, colon)));
      std::vector<std::string> pieces;
      std::string_view rest = line.substr(colon + 1);
      while (true) {
        const size_t comma = rest.find(',');
        const std::string_view piece = vt::trimmedWhitespace(rest.substr(0, comma));
        if (!piece.empty()) pieces.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
      }
      if (!pieces.empty()) aliases = std::move(pieces);
    }
    checkTermLength(termPart, where);
    if (aliases)
      for (const auto& a : *aliases) checkTermLength(a, where);
    auto s = sanitizeVocabularyTerm(termPart);
    // Also skips a line that begins with a colon, whose term part is empty, together with its
    // aliases.
    if (s.sanitized.empty()) continue;
    // Every term of this format gets the same weight, as the line syntax has no place for one.
    context.terms.emplace_back(std::move(s.sanitized), 10.0f, cleanAliases(aliases));
  }
  return context;
}

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const fs::path& file) {
  char first = 0;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CustomVocabularyError(CustomVocabularyError::Kind::unreadable,
                                         "Cannot read vocabulary file " + file.string());
    char c;
    while (in.get(c)) {
      // Skips the four whitespace characters JSON allows, so an indented or blank-led object is
      // still recognized.
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      first = c;
      break;
    }
  }
  // Anything but '{' goes to the line reader, including an empty file, for which `first` stays 0
  // and the result has no terms. A JSON array at the top level is therefore read as plain lines.
  return first == '{' ? load(file) : loadFromSimpleFormat(file);
}

}  // namespace voxlet
