/*
 * Turns text plus a language id into the token ids of a vocabulary read from a tokenizer JSON
 * file. parse fills the vocabulary, added tokens, merge ranks and splitting pattern once, and
 * encode only reads them. encode lower-cases and decomposes its input, cuts out bracketed tokens,
 * splits the rest into runs and merges each run's code points by rank. puncNorm is a separate
 * static step that encode does not call, and validate checks the ids against a table size the
 * caller supplies.
 */
#include "voxlet/tts/chatterbox/chatterbox_tokenizer.h"

#include <map>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>

#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/shared/safetensors_file.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

using Json = nlohmann::json;

// Compatibility decomposition splits "é" into "e" and a combining accent and turns a no-break
// space into a plain one. If ICU reports a failure, the lower-cased text is used undecomposed.
std::string lowerNfkd(std::string_view text) {
  auto u = toUnicode(text);
  u.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  const auto* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status) || !nfkd) return toUtf8(u);
  const auto out = nfkd->normalize(u, status);
  return U_FAILURE(status) ? toUtf8(u) : toUtf8(out);
}

}  // namespace

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL) {
  const auto bytes = readFileBytes(tokenizerJsonURL);
  parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ChatterboxTokenizer ChatterboxTokenizer::fromJson(std::string_view json) {
  ChatterboxTokenizer t;
  t.parse(json);
  return t;
}

ChatterboxTokenizer::~ChatterboxTokenizer() = default;
ChatterboxTokenizer::ChatterboxTokenizer(ChatterboxTokenizer&&) noexcept = default;
ChatterboxTokenizer& ChatterboxTokenizer::operator=(ChatterboxTokenizer&&) noexcept = default;

void ChatterboxTokenizer::parse(std::string_view json) {
  const auto doc = Json::parse(json);  // a parse error passes through
  const Json* vocab = nullptr;
  if (doc.is_object() && doc.contains("model") && doc["model"].is_object() && doc["model"].contains("vocab") &&
      doc["model"]["vocab"].is_object()) {
    // Points into doc, which therefore has to outlive the loop below.
    vocab = &doc["model"]["vocab"];
  }
  if (!vocab) throw ChatterboxError::malformedAsset("tokenizer json missing model.vocab");
  for (const auto& [key, value] : vocab->items()) {
    const auto id = chatterbox_text::integerId(value);
    if (!id) throw ChatterboxError::malformedAsset("tokenizer json: non-integer id for vocab entry '" + key + "'");
    vocab_[key] = *id;
  }
  if (const auto it = doc.find("added_tokens"); it != doc.end() && it->is_array()) {
    bool allObjects = true;
    for (const auto& e : *it) allObjects = allObjects && e.is_object();
    // One element that is not an object makes the whole list be ignored, whereas an object with a
    // bad id or content is an error.
    if (allObjects) {
      for (const auto& e : *it) {
        const auto content = e.find("content");
        const auto idValue = e.find("id");
        std::optional<int> id;
        if (idValue != e.end()) id = chatterbox_text::integerId(*idValue);
        if (content == e.end() || !content->is_string() || !id) {
          throw ChatterboxError::malformedAsset("tokenizer json: malformed added_tokens entry");
        }
        addedTokens_.push_back({content->get<std::string>(), *id, 0});
      }
    }
  }
  // Has to follow the loop above, which stores every length as 0; splitting would skip such
  // tokens.
  chatterbox_text::sortAddedTokens(addedTokens_);
  const auto& model = doc["model"];
  if (const auto it = model.find("merges"); it != model.end() && it->is_array()) {
    int rank = 0;
    for (const auto& e : *it) {
      if (e.is_string()) {
        // The key is "left right" with one space, the form bpeMerge looks up; pairs given as
        // arrays are joined to match.
        mergeRank_[e.get<std::string>()] = rank;
      } else if (e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string()) {
        mergeRank_[e[0].get<std::string>() + " " + e[1].get<std::string>()] = rank;
      }
      // Counts unusable entries too, so a rank stays equal to the position in the file.
      ++rank;
    }
  }
  if (const auto it = vocab_.find("[UNK]"); it != vocab_.end()) unkId_ = it->second;
  splitRegex_ = std::make_unique<IcuRegex>(u"[\\w]+|[^\\w\\s]+");
}

// The vocabulary, the added tokens and unkId_ are the three sources encode takes ids from, so
// after this passes, each id it returns can index a table of n rows. With n = 2454, id 2453 passes
// and 2454 is refused.
void ChatterboxTokenizer::validate(int64_t n) const {
  // Reported in the order of the sorted vocabulary so the message is stable.
  const std::map<std::string, int> sorted(vocab_.begin(), vocab_.end());
  for (const auto& [token, id] : sorted) {
    if (id < 0 || id >= n) {
      throw ChatterboxError::malformedAsset("tokenizer vocab id " + std::to_string(id) + " for '" + token +
                                            "' outside 0..<" + std::to_string(n));
    }
  }
  for (const auto& t : addedTokens_) {
    if (t.id < 0 || t.id >= n) {
      throw ChatterboxError::malformedAsset("tokenizer added-token id " + std::to_string(t.id) + " for '" +
                                            t.content + "' outside 0..<" + std::to_string(n));
    }
  }
  if (unkId_ < 0 || unkId_ >= n) {
    throw ChatterboxError::malformedAsset("tokenizer [UNK] id " + std::to_string(unkId_) + " out of range");
  }
}

std::string ChatterboxTokenizer::puncNorm(std::string_view text) {
  // The order matters. ";" becomes ", " before " ," is tightened, so "a ; b" ends as "a,  b". The
  // long dashes become "-" after " - " was handled, so "a — b" ends as "a - b" and gets no comma.
  static const chatterbox_text::PuncNormRules rules{
      {{"...", ", "},
       {"…", ", "},
       {":", ","},
       {" - ", ", "},
       {";", ", "},
       {"—", "-"},
       {"–", "-"},
       {" ,", ","},
       {"“", "\""},
       {"”", "\""},
       {"‘", "'"},
       {"’", "'"}},
      {".", "!", "?", "-", ",", "、", "，", "。", "？", "！"},
      "."};
  return chatterbox_text::puncNorm(text, rules);
}

std::vector<int> ChatterboxTokenizer::encode(std::string_view text, std::string_view languageId) const {
  // The language id goes through the same lower-casing, so "EN" and "en" give the same prefix.
  std::string s = "[" + lowerNfkd(languageId) + "]" + lowerNfkd(text);
  std::string spaced;
  // Runs after lower-casing, which would otherwise turn the marker into "[space]". Going byte by
  // byte is fine in UTF-8, where the space byte cannot occur inside a longer sequence.
  for (const char c : s) {
    if (c == ' ') {
      spaced += "[SPACE]";
    } else {
      spaced += c;
    }
  }
  std::vector<int> ids;
  // Tokens are tried at "[" alone, so an added token that starts with anything else is not found
  // here. "hi you" arrives as "[en]hi[SPACE]you"; a bracketed part that is no added token stays in
  // the text and is split like any other.
  for (const auto& segment : chatterbox_text::splitAddedTokens(spaced, addedTokens_, "[")) {
    if (segment.added) {
      ids.push_back(*segment.added);
      continue;
    }
    const auto u = toUnicode(segment.text);
    // The pattern takes runs of word characters or of other non-space characters. Tabs and line
    // feeds match neither and vanish without an id.
    for (const auto& match : splitRegex_->findAll(u)) {
      const auto run = u.tempSubStringBetween(match.start, match.end);
      std::vector<std::string> symbols;
      // Steps by code point, not by UTF-16 unit, so a character outside the basic plane stays one
      // symbol.
      for (int32_t i = 0; i < run.length(); i = run.moveIndex32(i, 1)) {
        symbols.push_back(toUtf8(icu::UnicodeString(run.char32At(i))));
      }
      chatterbox_text::bpeMerge(symbols, mergeRank_);
      for (const auto& sym : symbols) {
        const auto it = vocab_.find(sym);
        // Falls back per symbol after merging, so a run can mix known ids with several unknown
        // ones.
        ids.push_back(it == vocab_.end() ? unkId_ : it->second);
      }
    }
  }
  return ids;
}

}  // namespace voxlet::tts
