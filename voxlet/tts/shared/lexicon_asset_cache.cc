/*
 * Reads a JSON pronunciation file into two word maps and hands out copies of them, with one mutex
 * guarding both steps. ensureLoaded returns early when the maps are already in place; otherwise it
 * parses the file, filters each map through readMap and moves the results into the members.
 * Failures reach the caller as TTSError.
 */
#include "voxlet/tts/shared/lexicon_asset_cache.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "voxlet/tts/shared/tts_error.h"

namespace voxlet::tts {
namespace {

// Reads one map of the file; a missing key or a value of another type is a
// decoding error.
Lexicon readMap(const nlohmann::json& doc, const char* key, const std::unordered_set<std::string>& allowed) {
  auto it = doc.find(key);
  if (it == doc.end()) throw std::runtime_error(std::string("the key \"") + key + "\" is missing");
  if (!it->is_object()) throw std::runtime_error(std::string("\"") + key + "\" is not an object");
  Lexicon out;
  out.reserve(it->size());
  for (const auto& [word, tokens] : it->items()) {
    if (!tokens.is_array()) throw std::runtime_error("the entry \"" + word + "\" is not a list of phonemes");
    std::vector<std::string> kept;
    kept.reserve(tokens.size());
    for (const auto& t : tokens) {
      if (!t.is_string()) throw std::runtime_error("the entry \"" + word + "\" holds a phoneme that is not text");
      const auto& s = t.get_ref<const std::string&>();
      // A token outside the allowed set is dropped without an error, but its word stays, even with
      // an empty list.
      if (allowed.count(s)) kept.push_back(s);
    }
    out.emplace(word, std::move(kept));
  }
  return out;
}

}  // namespace

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                     const std::unordered_set<std::string>& allowedTokens) {
  std::lock_guard lock(mutex_);
  // Both conditions must hold, so a file whose case-sensitive map is empty is read again on each
  // call. Once this returns early, the allowed set passed in has no effect.
  if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return;
  const auto file = kokoroDirectory / kFileName;
  std::error_code ec;
  // With the error code, a failed check does not throw a filesystem error but is reported as a
  // missing file.
  if (!std::filesystem::exists(file, ec))
    throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("The file " + file.string() + " could not be read.");
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw std::runtime_error("The file " + file.string() + " could not be read.");
    nlohmann::json doc = nlohmann::json::parse(buffer.str());
    if (!doc.is_object()) throw std::runtime_error("the file does not hold a JSON object");
    // Both maps are built as locals, so the members change only once both have been read and the
    // first has entries.
    Lexicon lower = readMap(doc, "lower", allowedTokens);
    Lexicon caseSensitive = readMap(doc, "caseSensitive", allowedTokens);
    if (lower.empty())
      throw TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set");
    wordToPhonemes_ = std::move(lower);
    caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
    isLoaded_ = true;
    componentLogger<"LexiconAssetCache">().info("Loaded lexicon cache: " + std::to_string(wordToPhonemes_.size()) +
                                                " entries");
  } catch (const TTSError&) {
    // This error already has the caller's type and its own wording, so it passes without the
    // prefix added below.
    throw;
  } catch (const std::exception& e) {
    // Clearing the flag along with the maps makes the next call try the file again.
    wordToPhonemes_.clear();
    caseSensitiveWordToPhonemes_.clear();
    isLoaded_ = false;
    throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + e.what());
  }
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
  // Copying under the lock gives the caller a matching pair that later loads cannot change.
  std::lock_guard lock(mutex_);
  return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

}  // namespace voxlet::tts
