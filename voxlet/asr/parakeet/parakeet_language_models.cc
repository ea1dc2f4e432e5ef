/*
 * Reads a vocabulary file into a map from token id to text piece. An array uses each position as
 * the id; an object uses its keys, which decimalId() filters.
 */
#include "voxlet/asr/parakeet/parakeet_language_models.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace voxlet {

namespace {

// Takes an optional sign and then digits only: "12" gives 12, while "x", "+" and an empty key give
// nothing. A number too large for stoll also gives nothing.
std::optional<int64_t> decimalId(const std::string& key) {
  size_t i = (!key.empty() && (key[0] == '+' || key[0] == '-')) ? 1 : 0;
  if (i >= key.size()) return std::nullopt;
  for (size_t k = i; k < key.size(); ++k)
    if (key[k] < '0' || key[k] > '9') return std::nullopt;
  try {
    return std::stoll(key);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

Vocabulary loadLanguageVocabulary(const std::filesystem::path& file, const std::string& displayName,
                                  const AppLogger& logger) {
  if (!std::filesystem::exists(file)) throw AsrModelsError::modelNotFound("vocab.json", file);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + file.string());
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions off, malformed JSON yields a discarded value that is neither array nor object,
  // so it ends in the same loadingFailed error as a wrong shape.
  const auto doc = nlohmann::json::parse(ss.str(), nullptr, false);
  Vocabulary vocab;
  bool ok = false;
  auto allStrings = [](const nlohmann::json& j) {
    for (const auto& v : j)
      if (!v.is_string()) return false;
    return true;
  };
  if (doc.is_array() && allStrings(doc)) {
    for (size_t i = 0; i < doc.size(); ++i) vocab[static_cast<int>(i)] = doc[i].get<std::string>();
    ok = true;
  } else if (doc.is_object() && allStrings(doc)) {
    for (const auto& [key, value] : doc.items())
      if (auto id = decimalId(key)) vocab[static_cast<int>(*id)] = value.get<std::string>();
    ok = true;
  }
  if (!ok) throw AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
  logger.info("Loaded " + displayName + " vocabulary with " + std::to_string(vocab.size()) + " tokens from " +
              file.string());
  return vocab;
}

}  // namespace voxlet
