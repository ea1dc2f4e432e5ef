// Text to token ids of a byte-pair-encoding vocabulary, as the CTC model of
// keyword spotting writes its pieces.
//
// BpeTokenizer reads a model folder's "tokenizer.json" (model type "BPE": its
// "vocab", its "merges" in rank order and the optional "added_tokens") and
// encodes text: lower-cased, NFKC-normalised, spaces written as the
// word-boundary mark U+2581, split into characters and merged pair by pair,
// lowest rank first. CtcTokenizer wraps it for the CTC model folder and offers
// encodings with and without a leading boundary mark.
//
// Both are immutable once loaded and may encode from several threads at once.
// Loading is a blocking file read; encoding never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace voxlet {

inline constexpr std::string_view kWordBoundaryMark = "\u2581";

class BpeTokenizer {
 public:
  class Error : public std::runtime_error {
   public:
    enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };
    static Error fileNotFound(const std::filesystem::path& file);
    static Error invalidJSON(const std::string& message);
    static Error missingField(const std::string& field);
    static Error unsupportedTokenizerType(const std::string& type);
    Kind kind() const { return kind_; }

   private:
    Error(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
  };

  // Reads folder/"tokenizer.json"; throws Error, or a read failure.
  static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& folder);
  // The tables as given (merges in rank order), for tests and tools.
  BpeTokenizer(std::unordered_map<std::string, int64_t> vocab, std::vector<std::pair<std::string, std::string>> merges,
               std::unordered_map<std::string, int64_t> addedTokens);

  // `addSpecialTokens` has no effect: no special tokens are ever added.
  std::vector<int64_t> encode(std::string_view text, bool addSpecialTokens, bool prependWordBoundary) const;

  const std::unordered_map<std::string, int64_t>& vocab() const { return vocab_; }
  const std::vector<std::pair<std::string, std::string>>& merges() const { return merges_; }
  const std::unordered_map<std::string, int64_t>& addedTokens() const { return addedTokens_; }

 private:
  int rankOf(const std::string& first, const std::string& second) const;
  int64_t idOf(const std::string& symbol) const;

  std::unordered_map<std::string, int64_t> vocab_;
  std::vector<std::pair<std::string, std::string>> merges_;
  std::unordered_map<std::string, int64_t> addedTokens_;
  // First rank of each pair, keyed by first + '\0' + second.
  std::unordered_map<std::string, int> ranks_;
};

class CtcTokenizer {
 public:
  class Error : public std::runtime_error {
   public:
    enum class Kind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };
    static Error tokenizerNotFound(const std::filesystem::path& folder);
    static Error missingFile(const std::string& name, const std::filesystem::path& folder);
    static Error initializationFailed(const std::exception& inner);
    static Error applicationSupportNotFound();
    Kind kind() const { return kind_; }

   private:
    Error(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
  };

  explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpe) : bpeTokenizer_(std::move(bpe)) {}

  // Throws tokenizerNotFound when the folder has no "tokenizer.json", and
  // initializationFailed for any failure of reading it.
  static std::shared_ptr<const CtcTokenizer> load(const std::filesystem::path& folder);
  // load(from:) on getCtcModelDirectory().
  static std::shared_ptr<const CtcTokenizer> load();
  // The 110M CTC variant's cache folder under the package's models folder.
  static std::filesystem::path getCtcModelDirectory();

  std::vector<int64_t> encode(std::string_view text) const;
  std::vector<int64_t> encodeWithoutBoundary(std::string_view text) const;
  // With the mark first; the one without it follows only when it differs.
  std::vector<std::vector<int64_t>> encodeVariants(std::string_view text) const;

  const BpeTokenizer& bpeTokenizer() const { return *bpeTokenizer_; }

 private:
  std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

}  // namespace voxlet
