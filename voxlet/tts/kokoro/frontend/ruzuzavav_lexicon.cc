#include "voxlet/tts/kokoro/frontend/ruzuzavav_lexicon.h"

#include <nlohmann/json.hpp>

#include "voxlet/tts/kokoro/frontend/asset_bytes.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"

namespace voxlet::tts::kokoro {

namespace {

std::unordered_map<std::string, std::string> joinedEntries(const nlohmann::json& map, const char* key) {
  if (!map.is_object()) throw std::runtime_error(std::string("\"") + key + "\" is not an object of token arrays");
  std::unordered_map<std::string, std::string> out;
  out.reserve(map.size());
  for (const auto& [word, tokens] : map.items()) {
    if (!tokens.is_array()) throw std::runtime_error("the entry \"" + word + "\" is not an array of strings");
    std::string phonemes;
    for (const auto& t : tokens) {
      if (!t.is_string()) throw std::runtime_error("the entry \"" + word + "\" is not an array of strings");
      phonemes += t.get_ref<const std::string&>();
    }
    out.emplace(word, std::move(phonemes));
  }
  return out;
}

}  // namespace

RuzuzaVavLexicon RuzuzaVavLexicon::load(const std::filesystem::path& url) {
  try {
    auto doc = nlohmann::json::parse(readWholeFile(url));
    if (!doc.is_object() || !doc.contains("lower")) throw std::runtime_error("the key \"lower\" is missing");
    RuzuzaVavLexicon lexicon;
    lexicon.lower = joinedEntries(doc["lower"], "lower");
    if (auto it = doc.find("caseSensitive"); it != doc.end() && !it->is_null())
      lexicon.caseSensitive = joinedEntries(*it, "caseSensitive");
    if (auto it = doc.find("hAspire"); it != doc.end() && !it->is_null()) {
      if (!it->is_array()) throw std::runtime_error("\"hAspire\" is not an array of strings");
      for (const auto& w : *it) {
        if (!w.is_string()) throw std::runtime_error("\"hAspire\" is not an array of strings");
        lexicon.hAspireWords.insert(w.get<std::string>());
      }
    }
    return lexicon;
  } catch (const std::exception& e) {
    throw RuzuzaVavError::inputProcessingFailed("Failed to load lexicon cache " + url.filename().string() + ": " +
                                                e.what());
  }
}

const RuzuzaVavLexicon& RuzuzaVavLexicon::empty() {
  static const RuzuzaVavLexicon lexicon;
  return lexicon;
}

}  // namespace voxlet::tts::kokoro
