/*
 * Loads the pronunciation tables and answers lookups in them. load() without arguments finds both
 * files in the resource bundle and hands them to the other load(), which inflates the lexicon,
 * checks its encoding, splits it into rows, and then parses the JSON into phrases, homographs,
 * word sets and letter names. The tables are filled in a local object that is returned at the end,
 * so a throw on the way never hands the caller half-filled tables. lookup() reads the entries and
 * changes nothing.
 */
#include "voxlet/tts/luxtts/luxtts_g2p.h"

#include <zlib.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "voxlet/shared/resource_bundle.h"
#include "voxlet/shared/string_utils.h"
#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/luxtts/luxtts_constants.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A failed open need not set errno, and an error code of 0 would read as success, so ENOENT is
  // used in that case.
  if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "cannot open " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One raw DEFLATE stream (no zlib or gzip framing).
std::string inflateRaw(const std::string& compressed) {
  z_stream z{};
  // Negative window bits tell zlib to expect no header or checksum; 15 is the largest window, so
  // data packed with a smaller one inflates too.
  if (inflateInit2(&z, -15) != Z_OK) throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: out of memory");
  std::string out;
  std::string chunk(1 << 18, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  int rc = Z_OK;
  // Each pass offers the whole chunk as fresh output space, and the loop ends normally at the
  // stream's own end mark. Bytes after that mark are ignored.
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      const std::string reason = z.msg ? z.msg : (rc == Z_BUF_ERROR ? "truncated stream" : zError(rc));
      inflateEnd(&z);
      throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: " + reason);
    }
    out.append(chunk.data(), chunk.size() - z.avail_out);
    // Room left in the chunk means inflate() stopped for lack of input, so nothing more can come.
    // When the chunk is exactly full, output may still be pending, so the loop goes round again.
    if (rc != Z_STREAM_END && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: truncated stream");
    }
  }
  inflateEnd(&z);
  return out;
}

// A column that is empty and one missing at the end of the line both mean that the form is absent.
std::optional<std::string> optionalField(const std::vector<std::string_view>& fields, size_t i) {
  if (i >= fields.size() || fields[i].empty()) return std::nullopt;
  return std::string(fields[i]);
}

std::optional<std::string> stringKey(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

[[noreturn]] void malformedAux() { throw LuxTtsError::tokenizerFailed("malformed G2P aux JSON"); }

// A set that is absent counts as empty, but one that is present must be an array of strings.
std::unordered_set<std::string> wordSet(const nlohmann::json& sets, const char* name) {
  std::unordered_set<std::string> out;
  auto it = sets.find(name);
  if (it == sets.end()) return out;
  if (!it->is_array()) malformedAux();
  for (const auto& w : *it) {
    if (!w.is_string()) malformedAux();
    out.insert(w.get<std::string>());
  }
  return out;
}

}  // namespace

LuxTtsG2p LuxTtsG2p::load() {
  const auto& bundle = ResourceBundle::location();
  if (!bundle) throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
  const auto lexicon = *bundle / kLexiconResource;
  const auto aux = *bundle / kAuxResource;
  std::error_code ec;
  if (!std::filesystem::exists(lexicon, ec) || !std::filesystem::exists(aux, ec))
    throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
  return load(lexicon, aux);
}

LuxTtsG2p LuxTtsG2p::load(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL) {
  LuxTtsG2p g;
  const std::string text = inflateRaw(readFile(lexiconURL));
  if (!StringUtils::isValidUtf8(text)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
  g.entries.reserve(140000);
  std::vector<std::string_view> fields;
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const std::string_view line(text.data() + lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.empty()) continue;
    fields.clear();
    size_t from = 0;
    // Cuts at each tab and keeps empty columns, so that positions stay fixed: "w\tm\t\tu" gives
    // four fields, the third one empty.
    while (true) {
      const size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    // A line without a tab has no form and is skipped, while "word\t" has two fields and becomes a
    // row with an empty mid.
    if (fields.size() < 2) continue;
    Row row{std::string(fields[1]),      optionalField(fields, 2), optionalField(fields, 3),
            optionalField(fields, 4),    optionalField(fields, 5), optionalField(fields, 6),
            optionalField(fields, 7)};
    // When a word is listed twice, the later line replaces the earlier one.
    g.entries.insert_or_assign(std::string(fields[0]), std::move(row));
  }

  const auto doc = nlohmann::json::parse(readFile(auxURL));
  if (!doc.is_object()) malformedAux();
  for (const char* key : {"phrases", "homographs", "flag_sets", "letters"})
    if (!doc.contains(key) || !doc.at(key).is_object()) malformedAux();

  for (const auto& [key, value] : doc.at("phrases").items()) {
    if (!value.is_object()) malformedAux();
    // The initialisers follow the member order of PhraseEntry, so the two must change together. A
    // form that is not a string is dropped, not rejected.
    PhraseEntry e{stringKey(value, "mid"),   stringKey(value, "midcap"),   stringKey(value, "final"),
                  stringKey(value, "vowel"), stringKey(value, "start"),    stringKey(value, "startcap"),
                  stringKey(value, "r"),     false,                        splitDroppingEmpty(key, ' ')};
    if (auto flags = value.find("flags"); flags != value.end() && flags->is_array())
      for (const auto& f : *flags)
        if (f.is_string() && f.get<std::string>() == "$atend") e.atEndOnly = true;
    // Counts words, not characters: "in front of" raises it to 3. This must come before the next
    // statement moves e away.
    g.maxPhraseLength = std::max(g.maxPhraseLength, static_cast<int>(e.flagWords.size()));
    g.phrases.emplace(key, std::move(e));
  }
  for (const auto& [word, contexts] : doc.at("homographs").items()) {
    if (!contexts.is_object()) malformedAux();
    auto& forms = g.homographs[word];
    for (const auto& [context, pron] : contexts.items()) {
      if (!pron.is_string()) malformedAux();
      forms[context] = pron.get<std::string>();
    }
  }
  const auto& sets = doc.at("flag_sets");
  g.verbf = wordSet(sets, "verbf");
  g.verbsf = wordSet(sets, "verbsf");
  g.nounf = wordSet(sets, "nounf");
  g.pastf = wordSet(sets, "pastf");
  g.verbextend = wordSet(sets, "verbextend");
  g.pauseWords = wordSet(sets, "pause");
  g.pauseWords.merge(wordSet(sets, "brk"));
  g.allcapsWords = wordSet(sets, "allcaps");
  // A word in both sets ends up outside allcapsWords, so this has to run after that set is filled.
  for (const auto& w : wordSet(sets, "abbrev")) g.allcapsWords.erase(w);
  for (const auto& [letter, pron] : doc.at("letters").items()) {
    if (!pron.is_string()) malformedAux();
    g.letters[letter] = pron.get<std::string>();
  }
  return g;
}

// The exact spelling is tried first, so a capitalised word can have a row of its own. The returned
// pointer leads into entries and is good only while this object lives.
const LuxTtsG2p::Row* LuxTtsG2p::lookup(std::string_view word) const {
  const std::string w = kokoro::text::replaceAll(std::string(word), "’", "'");
  if (auto it = entries.find(w); it != entries.end()) return &it->second;
  if (auto it = entries.find(kokoro::text::lower(w)); it != entries.end()) return &it->second;
  return nullptr;
}

}  // namespace voxlet::tts
