/*
 * Reads the token table once in the constructor, which throws on the first bad line, and then
 * turns phonemes into ids by plain lookups. One tokenIds overload splits a string into scalars and
 * logs what it skipped; the other matches ready-made tokens whole and skips unknown ones silently.
 */
#include "voxlet/tts/luxtts/luxtts_tokenizer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/string_utils.h"
#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/luxtts/luxtts_constants.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& tokensFileURL) {
  std::ifstream in(tokensFileURL, std::ios::binary);
  if (!in)
    throw LuxTtsError::tokenizerFailed("cannot read " + tokensFileURL.string() + ": " + std::strerror(errno));
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!StringUtils::isValidUtf8(content))
    throw LuxTtsError::tokenizerFailed("cannot read " + tokensFileURL.string() + ": the file is not UTF-8 text");
  for (const auto& line : splitDroppingEmpty(content, '\n')) {
    const size_t tab = line.find('\t');
    std::optional<int64_t> id;
    // All the text after the first tab must be the number, so "a\t1\tx" is malformed.
    if (tab != std::string::npos) id = parseInteger(std::string_view(line).substr(tab + 1));
    // The id is parsed as 64 bits; the range is checked here because the cast below would
    // otherwise change an id such as 99999999999.
    if (!id || *id < INT32_MIN || *id > INT32_MAX) throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + line);
    const std::string token = line.substr(0, tab);
    // A repeated token is refused even when its id is the same.
    if (!tokenToId_.emplace(token, static_cast<int>(*id)).second)
      throw LuxTtsError::tokenizerFailed("duplicate token: " + token);
  }
  auto pad = tokenToId_.find("_");
  if (pad == tokenToId_.end()) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
  padId_ = pad->second;
}

std::vector<int> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
  std::vector<int> ids;
  // A set names each skipped scalar once and in sorted order: "?a?!" is reported as "! ?".
  std::set<std::string> skipped;
  for (char32_t c : kokoro::text::scalars(phonemes)) {
    const std::string s = kokoro::text::fromScalar(c);
    if (auto it = tokenToId_.find(s); it != tokenToId_.end())
      ids.push_back(it->second);
    else
      skipped.insert(s);
  }
  if (!skipped.empty()) {
    std::string list;
    for (const auto& s : skipped) list += (list.empty() ? "" : " ") + s;
    componentLogger<"LuxTtsTokenizer">().warning("Skipped OOV phoneme tokens: " + list);
  }
  return ids;
}

std::vector<int> LuxTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
  std::vector<int> ids;
  for (const auto& t : tokens)
    if (auto it = tokenToId_.find(t); it != tokenToId_.end()) ids.push_back(it->second);
  return ids;
}

}  // namespace voxlet::tts
