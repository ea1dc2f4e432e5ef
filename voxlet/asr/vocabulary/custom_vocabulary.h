// A user's custom vocabulary: the terms (names, brands, jargon) that
// recognized text is steered towards, the thresholds that travel with them,
// and the two file forms they are read from.
//
// The JSON form is one object {"terms": [{"text": …, "aliases": […], …}], …};
// the simple form is UTF-8 text with one term per line, "term: alias, alias",
// "#" starting a comment line. `loadVocabularyFile` tells them apart by the
// first byte that is not a space, tab, CR or LF ("{" means JSON).
//
// Every term text and alias read from a file is sanitized: control and
// format characters make the reader drop line breaks and white space other
// than the plain space. A term that is empty afterwards is dropped.
//
// Values only; the readers are blocking file reads safe on any thread. A file
// that cannot be used is a CustomVocabularyError whose text names the file and
// the line (or the term) at fault; readers never crash on what a file holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace voxlet {

struct CustomVocabularyTerm {
  std::string text;
  std::optional<float> weight;
  std::optional<std::vector<std::string>> aliases;
  std::optional<std::vector<int64_t>> tokenIds;
  std::optional<std::vector<int64_t>> ctcTokenIds;
  std::optional<float> minSimilarity;  // held within 0…1 (NaN reads as 0)
  std::string textLowercased;          // derived from `text`; never written to JSON

  explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                std::optional<std::vector<std::string>> aliases = std::nullopt,
                                std::optional<std::vector<int64_t>> tokenIds = std::nullopt,
                                std::optional<std::vector<int64_t>> ctcTokenIds = std::nullopt,
                                std::optional<float> minSimilarity = std::nullopt);
  bool operator==(const CustomVocabularyTerm&) const = default;

  // The token ids keyword spotting searches for: `ctcTokenIds`, else `tokenIds`.
  const std::optional<std::vector<int64_t>>& searchTokens() const { return ctcTokenIds ? ctcTokenIds : tokenIds; }
};

struct CustomVocabularyContext;
struct VocabularyWithCtcModels;
enum class CtcModelVariant : int;

// The JSON file's own record: the context with every threshold optional.
struct CustomVocabularyConfig {
  std::optional<float> alpha;
  std::vector<CustomVocabularyTerm> terms;
  std::optional<float> minCtcScore;
  std::optional<float> minSimilarity;
  std::optional<float> minCombinedConfidence;
  std::optional<int64_t> minTermLength;
  bool operator==(const CustomVocabularyConfig&) const = default;
};

struct CustomVocabularyContext {
  std::vector<CustomVocabularyTerm> terms;
  float alpha = 0.5f;
  float minCtcScore = -12.0f;
  float minSimilarity = 0.52f;
  float minCombinedConfidence = 0.54f;
  int64_t minTermLength = 3;
  bool operator==(const CustomVocabularyContext&) const = default;

  // Reads the JSON form.
  static CustomVocabularyContext load(const std::filesystem::path& file);
  // Reads the simple text form; every term gets weight 10.
  static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& file);
  // Reads either form, chosen by the first significant byte.
  static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& file);
  // Fetches and loads the variant's CTC models (ctc_models.h), reads the file
  // and gives every term its CTC token ids; terms that encode to nothing are
  // dropped and no term keeps caller token ids.
  static VocabularyWithCtcModels loadWithCtcTokens(const std::string& path, CtcModelVariant variant);

  // The JSON record of this context (every threshold present).
  CustomVocabularyConfig config() const;
};

class CustomVocabularyError : public std::runtime_error {
 public:
  enum class Kind { unreadable, malformed };
  CustomVocabularyError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Limits beyond which a vocabulary file is refused rather than read.
inline constexpr size_t kMaxVocabularyFileBytes = 64u << 20;
inline constexpr size_t kMaxVocabularyLineBytes = 64u << 10;
inline constexpr size_t kMaxVocabularyTermBytes = 1024;

// The sanitized text of one term or alias and what was noticed about it.
struct SanitizedVocabularyText {
  std::string sanitized;
  std::vector<std::string> warnings;
};
SanitizedVocabularyText sanitizeVocabularyTerm(const std::string& text);

// JSON forms. Keys are written in the order "text", "weight", "aliases",
// "tokenIds", "ctcTokenIds", "minSimilarity" (a term) and "alpha", "terms",
// "minCtcScore", "minSimilarity", "minCombinedConfidence", "minTermLength" (a
// config), each optional key only when present. Reading throws
// CustomVocabularyError naming the key at fault.
void to_json(nlohmann::ordered_json& j, const CustomVocabularyTerm& term);
void to_json(nlohmann::ordered_json& j, const CustomVocabularyConfig& config);
CustomVocabularyTerm customVocabularyTermFromJson(const nlohmann::json& j);
CustomVocabularyConfig customVocabularyConfigFromJson(const nlohmann::json& j);

}  // namespace voxlet
