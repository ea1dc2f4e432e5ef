/*
 * Parses the text of the catalog line by line, then numbers the distinct readings by their sorted
 * position, so a label is an index into labels_. The constructor works in two passes because those
 * numbers are unknown until the last line has been read. The lookups then go from a character to
 * its labels and from a label to its text, with the tone as a mark or a digit.
 */
#include "voxlet/tts/kokoro/frontend/mandarin_polyphone_catalog.h"

#include <algorithm>
#include <set>

#include "voxlet/shared/string_utils.h"
#include "voxlet/tts/kokoro/frontend/asset_bytes.h"
#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts::kokoro {

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view content) {
  std::unordered_map<std::string, std::vector<std::string>> raw;
  std::set<std::string> labelSet;
  size_t pos = 0;
  while (pos < content.size()) {
    // Either character ends a line, so "\r\n" yields an extra empty line, which is skipped.
    size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = content.size();
    std::string line = trimWhiteSpace(content.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // The line is already trimmed, so "行 " has no separator left and is rejected, and a separator
    // found here has a reading after it.
    size_t sep = line.find_first_of("\t ");
    if (sep == std::string::npos)
      throw LoadError::malformed("expected '<hanzi><sep><bopomofo>', got '" + line + "'");
    std::string character = line.substr(0, sep);
    if (text::characterCount(character) != 1)
      throw LoadError::malformed("expected single hanzi in column 1, got '" + character + "'");
    std::string reading = trimWhiteSpace(std::string_view(line).substr(sep + 1));
    // chars_ keeps the order of first appearance; charIndex_ holds the position in it.
    if (!charIndex_.count(character)) {
      charIndex_[character] = static_cast<int>(chars_.size());
      chars_.push_back(character);
    }
    labelSet.insert(reading);
    raw[character].push_back(reading);
  }
  // std::set orders UTF-8 bytes, which is code point order.
  labels_.assign(labelSet.begin(), labelSet.end());
  // Candidates keep file order without repeats: 行 listed with ㄒㄧㄥˊ, then ㄏㄤˊ, gets {1, 0} if those
  // sort to 1 and 0. The search finds an exact match, since each reading went into labelSet.
  for (const auto& [character, readings] : raw) {
    auto& list = candidatesByChar_[character];
    for (const auto& r : readings) {
      int index = static_cast<int>(std::lower_bound(labels_.begin(), labels_.end(), r) - labels_.begin());
      if (std::find(list.begin(), list.end(), index) == list.end()) list.push_back(index);
    }
  }
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& fileURL) {
  std::string content = readWholeFile(fileURL);
  if (!StringUtils::isValidUtf8(content))
    throw std::runtime_error("The file " + fileURL.string() + " is not valid UTF-8.");
  return MandarinPolyphoneCatalog(content);
}

// The pointer refers into this catalog and must not outlive it; null means the character is not
// listed.
const std::vector<int>* MandarinPolyphoneCatalog::candidates(const std::string& character) const {
  auto it = candidatesByChar_.find(character);
  return it == candidatesByChar_.end() ? nullptr : &it->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(int label) const {
  if (label < 0 || static_cast<size_t>(label) >= labels_.size()) return std::nullopt;
  return labels_[static_cast<size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(int label) const {
  auto b = bopomofo(label);
  if (!b) return std::nullopt;
  return toneDigitForm(*b);
}

// Only the last code point counts as the tone mark, so "˙ㄌㄜ" with its leading dot becomes "˙ㄌㄜ1".
std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view label) {
  if (label.empty()) return "";
  auto s = text::scalars(label);
  char digit = 0;
  switch (s.back()) {
    case 0x02CA: digit = '2'; break;
    case 0x02C7: digit = '3'; break;
    case 0x02CB: digit = '4'; break;
    case 0x02D9: digit = '5'; break;
    default: return std::string(label) + "1";
  }
  s.pop_back();
  return text::fromScalars(s) + digit;
}

}  // namespace voxlet::tts::kokoro
