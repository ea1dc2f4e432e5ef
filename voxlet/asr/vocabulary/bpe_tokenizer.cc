/*
 * Loads a BPE tokenizer.json into lookup tables and turns text into token ids with them. Loading
 * checks the JSON field by field and hands vocabulary, merges and added tokens to the constructor,
 * which numbers the merges by position so that a pair's rank comes from a hash lookup. Encoding
 * normalises the text, splits it, merges neighbouring symbols until no listed pair is left, and
 * maps what remains to ids. CtcTokenizer shares one such tokenizer, rewraps its load failures in
 * an error type of its own and decides whether the text starts with the boundary mark.
 */
#include "voxlet/asr/vocabulary/bpe_tokenizer.h"

#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "voxlet/asr/vocabulary/vocabulary_text.h"
#include "voxlet/shared/ml_model_configuration_utils.h"
#include "voxlet/shared/string_utils.h"

namespace voxlet {

namespace fs = std::filesystem;

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const fs::path& file) {
  return Error(Kind::fileNotFound, "tokenizer.json not found at " + file.string());
}
BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(const std::string& message) {
  return Error(Kind::invalidJSON, "Invalid JSON: " + message);
}
BpeTokenizer::Error BpeTokenizer::Error::missingField(const std::string& field) {
  return Error(Kind::missingField, "Missing required field: " + field);
}
BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(const std::string& type) {
  return Error(Kind::unsupportedTokenizerType, "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported.");
}

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const fs::path& folder) {
  return Error(Kind::tokenizerNotFound, "tokenizer.json not found at " + folder.string());
}
CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name, const fs::path& folder) {
  return Error(Kind::missingFile, "Missing required file '" + name + "' in " + folder.string());
}
// Only the message of the inner exception is carried over; its type and kind are not available to
// the caller.
CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(const std::exception& inner) {
  return Error(Kind::initializationFailed, std::string("Failed to initialize HuggingFace tokenizer: ") + inner.what());
}
CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
  return Error(Kind::applicationSupportNotFound, "Application Support directory not found");
}

namespace {

// The NUL between the halves keeps pairs with equal concatenations apart: ("a", "bc") and ("ab",
// "c") would otherwise share a key. The constructor and rankOf both build their keys here and must
// go on agreeing.
std::string pairKey(const std::string& first, const std::string& second) {
  std::string key;
  key.reserve(first.size() + second.size() + 1);
  key += first;
  key += '\0';
  key += second;
  return key;
}

// "a b" → ("a", "b"); leading spaces are passed over and everything after the
// first space that follows the first symbol is the second symbol.
std::optional<std::pair<std::string, std::string>> splitMerge(const std::string& merge) {
  size_t start = 0;
  while (start < merge.size() && merge[start] == ' ') ++start;
  // "a b c" gives ("a", "b c"). With no space after the first symbol, as in "lonely" or a string
  // of spaces, there is no second half and the result is nullopt.
  const size_t space = merge.find(' ', start);
  if (space == std::string::npos) return std::nullopt;
  std::string first = merge.substr(start, space - start);
  std::string second = merge.substr(space + 1);
  if (first.empty() || second.empty()) return std::nullopt;
  return std::make_pair(std::move(first), std::move(second));
}

}  // namespace

BpeTokenizer::BpeTokenizer(std::unordered_map<std::string, int64_t> vocab,
                           std::vector<std::pair<std::string, std::string>> merges,
                           std::unordered_map<std::string, int64_t> addedTokens)
    : vocab_(std::move(vocab)), merges_(std::move(merges)), addedTokens_(std::move(addedTokens)) {
  // Reads the members, because the constructor parameters have already been moved from.
  ranks_.reserve(merges_.size());
  // The rank is the position in merges_. try_emplace leaves an existing entry alone, so a pair
  // listed twice keeps its first, lower rank.
  for (size_t i = 0; i < merges_.size(); ++i)
    ranks_.try_emplace(pairKey(merges_[i].first, merges_[i].second), static_cast<int>(i));
}

// The checks run from the root inwards and the first to fail decides which error is thrown, so
// reordering them changes what callers see for a file with several defects.
std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const fs::path& folder) {
  const fs::path file = folder / "tokenizer.json";
  if (!fs::exists(file)) throw Error::fileNotFound(file);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + file.string());
  std::stringstream ss;
  ss << in.rdbuf();
  nlohmann::json doc;
  // Only the parse is guarded; the field checks below throw their own errors directly.
  try {
    doc = nlohmann::json::parse(ss.str());
  } catch (const nlohmann::json::parse_error& e) {
    throw Error::invalidJSON(e.what());
  }
  if (!doc.is_object()) throw Error::invalidJSON("Root is not a dictionary");
  auto model = doc.find("model");
  if (model == doc.end() || !model->is_object()) throw Error::missingField("model");
  auto type = model->find("type");
  if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
  if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());
  auto vocabJson = model->find("vocab");
  if (vocabJson == model->end() || !vocabJson->is_object()) throw Error::missingField("model.vocab");
  std::unordered_map<std::string, int64_t> vocab;
  for (const auto& [piece, id] : vocabJson->items()) {
    // is_number_integer holds for signed and unsigned values but not for 1.0. Values above
    // INT64_MAX are refused because the conversion to int64_t would turn them into other ids.
    if (!id.is_number_integer() || (id.is_number_unsigned() && id.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
      throw Error::missingField("model.vocab");
    vocab[piece] = id.get<int64_t>();
  }
  auto mergesJson = model->find("merges");
  if (mergesJson == model->end() || !mergesJson->is_array()) throw Error::missingField("model.merges");
  std::vector<std::pair<std::string, std::string>> merges;
  for (const auto& m : *mergesJson) {
    if (!m.is_string()) throw Error::missingField("model.merges");
    // An entry that splitMerge refuses is dropped without an error and takes no rank, so the
    // merges after it move up by one.
    if (auto pair = splitMerge(m.get<std::string>())) merges.push_back(std::move(*pair));
  }
  std::unordered_map<std::string, int64_t> added;
  // Added tokens are optional and read leniently: a malformed entry is skipped, whereas one bad
  // vocabulary id fails the whole load.
  if (auto a = doc.find("added_tokens"); a != doc.end() && a->is_array()) {
    for (const auto& entry : *a) {
      if (!entry.is_object()) continue;
      auto content = entry.find("content");
      auto id = entry.find("id");
      if (content == entry.end() || !content->is_string() || id == entry.end() || !id->is_number_integer()) continue;
      if (id->is_number_unsigned() && id->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) continue;
      // Assignment lets a later entry with the same content replace an earlier one.
      added[content->get<std::string>()] = id->get<int64_t>();
    }
  }
  return std::make_shared<const BpeTokenizer>(std::move(vocab), std::move(merges), std::move(added));
}

// Returns -1 for a pair that is not in the merge list; encode relies on real ranks being zero or
// more.
int BpeTokenizer::rankOf(const std::string& first, const std::string& second) const {
  auto it = ranks_.find(pairKey(first, second));
  return it == ranks_.end() ? -1 : it->second;
}

// Added tokens take precedence over the vocabulary, for the symbol itself and then for "<unk>".
// With no "<unk>" in either table the id is 0, so each symbol still yields exactly one id.
int64_t BpeTokenizer::idOf(const std::string& symbol) const {
  if (auto it = addedTokens_.find(symbol); it != addedTokens_.end()) return it->second;
  if (auto it = vocab_.find(symbol); it != vocab_.end()) return it->second;
  if (auto it = addedTokens_.find("<unk>"); it != addedTokens_.end()) return it->second;
  if (auto it = vocab_.find("<unk>"); it != vocab_.end()) return it->second;
  return 0;
}

std::vector<int64_t> BpeTokenizer::encode(std::string_view text, bool, bool prependWordBoundary) const {
  std::string normalized = vocabulary_text::nfkc(vocabulary_text::lowercased(text));
  std::string marked;
  if (prependWordBoundary) marked += kWordBoundaryMark;
  // Going byte by byte is enough, as the space byte never occurs inside a multi-byte UTF-8
  // sequence. Other white space, such as a tab that survives normalisation, is copied unchanged.
  for (char c : normalized) {
    if (c == ' ')
      marked += kWordBoundaryMark;
    else
      marked += c;
  }
  std::vector<std::string> symbols = StringUtils::characters(marked);
  // Each round finds the lowest-ranked neighbouring pair and joins its occurrences from left to
  // right. A round shortens the list by at least one symbol, so the loop ends.
  while (symbols.size() >= 2) {
    int best = std::numeric_limits<int>::max();
    size_t bestAt = 0;
    for (size_t i = 0; i + 1 < symbols.size(); ++i) {
      const int r = rankOf(symbols[i], symbols[i + 1]);
      if (r >= 0 && r < best) {
        best = r;
        bestAt = i;
      }
    }
    // No neighbouring pair is in the merge list, so the symbols are final.
    if (best == std::numeric_limits<int>::max()) break;
    const std::string first = symbols[bestAt];
    const std::string second = symbols[bestAt + 1];
    std::vector<std::string> merged;
    merged.reserve(symbols.size());
    for (size_t i = 0; i < symbols.size();) {
      // Skipping both halves stops a symbol from being used twice: with the pair (a, a), "a a a"
      // becomes "aa a". A newly joined symbol is first considered for merging in the next round.
      if (i + 1 < symbols.size() && symbols[i] == first && symbols[i + 1] == second) {
        merged.push_back(first + second);
        i += 2;
      } else {
        merged.push_back(std::move(symbols[i]));
        ++i;
      }
    }
    symbols = std::move(merged);
  }
  std::vector<int64_t> ids;
  ids.reserve(symbols.size());
  for (const auto& s : symbols) ids.push_back(idOf(s));
  return ids;
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load(const fs::path& folder) {
  // Tested before the try block so that an absent file is reported as tokenizerNotFound and not
  // wrapped as initializationFailed.
  if (!fs::exists(folder / "tokenizer.json")) throw Error::tokenizerNotFound(folder);
  try {
    return std::make_shared<const CtcTokenizer>(BpeTokenizer::load(folder));
  } catch (const std::exception& e) {
    throw Error::initializationFailed(e);
  }
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load() { return load(getCtcModelDirectory()); }

fs::path CtcTokenizer::getCtcModelDirectory() {
  const fs::path models = MLModelConfigurationUtils::defaultModelsDirectory();
  // An empty path means that no models directory could be determined. Whether the returned folder
  // exists is left for load to find out.
  if (models.empty()) throw Error::applicationSupportNotFound();
  return models / "parakeet-ctc-110m-coreml";
}

std::vector<int64_t> CtcTokenizer::encode(std::string_view text) const {
  return bpeTokenizer_->encode(text, false, true);
}
std::vector<int64_t> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
  return bpeTokenizer_->encode(text, false, false);
}
// Empty text also gives two variants: the id of the lone mark, and an empty list.
std::vector<std::vector<int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
  auto with = encode(text);
  auto without = encodeWithoutBoundary(text);
  std::vector<std::vector<int64_t>> out{std::move(with)};
  if (without != out.front()) out.push_back(std::move(without));
  return out;
}

}  // namespace voxlet
