#include "voxlet/asr/shared/vocabulary_json.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "voxlet/asr/parakeet/asr_error.h"

namespace voxlet {

std::optional<int64_t> parseDecimalTokenId(std::string_view key) {
  size_t start = 0;
  bool negative = false;
  if (!key.empty() && (key[0] == '+' || key[0] == '-')) {
    negative = key[0] == '-';
    start = 1;
  }
  if (start >= key.size()) return std::nullopt;
  for (size_t i = start; i < key.size(); ++i)
    if (key[i] < '0' || key[i] > '9') return std::nullopt;
  // Parse the magnitude as unsigned so that the most negative value fits.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(key.data() + start, key.data() + key.size(), magnitude);
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  constexpr uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > maxPositive + 1) return std::nullopt;
    return magnitude == maxPositive + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > maxPositive) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::optional<Vocabulary> vocabularyFromJson(const nlohmann::json& document, VocabularyJsonForms forms) {
  Vocabulary vocabulary;
  if (document.is_object()) {
    for (const auto& [key, value] : document.items())
      if (!value.is_string()) return std::nullopt;
    for (const auto& [key, value] : document.items()) {
      auto id = parseDecimalTokenId(key);
      if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) continue;
      vocabulary[static_cast<int>(*id)] = value.get<std::string>();
    }
    return vocabulary;
  }
  if (forms == VocabularyJsonForms::objectOrArray && document.is_array()) {
    if (document.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    for (size_t i = 0; i < document.size(); ++i) {
      if (!document[i].is_string()) return std::nullopt;
      vocabulary[static_cast<int>(i)] = document[i].get<std::string>();
    }
    return vocabulary;
  }
  return std::nullopt;
}

Vocabulary readArrayOrObjectVocabulary(const std::filesystem::path& file) {
  const std::string bytes = readWholeFile(file);
  auto document = nlohmann::json::parse(bytes, nullptr, false);
  std::optional<Vocabulary> vocabulary;
  if (!document.is_discarded()) vocabulary = vocabularyFromJson(document, VocabularyJsonForms::objectOrArray);
  if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
  return std::move(*vocabulary);
}

std::string readWholeFile(const std::filesystem::path& file) {
  std::error_code ignored;
  if (std::filesystem::is_directory(file, ignored))
    throw std::filesystem::filesystem_error("The file could not be read", file,
                                            std::make_error_code(std::errc::is_a_directory));
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    const int error = errno != 0 ? errno : ENOENT;
    throw std::filesystem::filesystem_error("The file could not be read", file,
                                            std::error_code(error, std::generic_category()));
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad())
    throw std::filesystem::filesystem_error("The file could not be read", file,
                                            std::make_error_code(std::errc::io_error));
  return bytes.str();
}

}  // namespace voxlet
