// NeuTtsBpeTokenizer: text to the token ids of the NeuTts language model, by
// byte-level BPE over the model's "tokenizer.json" (the Hugging Face
// tokenizers format).
//
// The text is cut into pieces by the pre-tokenizer's regular expression (the
// file's "Split" pattern, else a GPT-style default); text between matches is
// not encoded. Each piece's UTF-8 bytes become printable one-character
// symbols (GPT-2's byte table), adjacent symbols are merged by merge rank (the
// best pair, leftmost first, one merge per pass) and every resulting symbol
// is looked up in the vocabulary; symbols it lacks are dropped. Added tokens
// are not recognised inside the text; their table serves the engine's
// special-token lookups.
//
// Immutable once built: any number of threads may encode at once. Reading is
// a blocking file read; encoding never fails.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace voxlet::tts {

class NeuTtsBpeTokenizer {
 public:
  class TokenizerError : public std::runtime_error {
   public:
    enum class Kind { malformedTokenizerJson };
    // "Malformed tokenizer.json: " + reason.
    static TokenizerError malformedTokenizerJson(const std::string& reason);
    Kind kind() const { return Kind::malformedTokenizerJson; }
    const std::string& reason() const { return reason_; }

   private:
    TokenizerError(const std::string& message, std::string reason)
        : std::runtime_error(message), reason_(std::move(reason)) {}
    std::string reason_;
  };

  // A pre-tokenizer pattern the regular expression engine refuses; carries
  // the engine's error name.
  class PatternError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // The pattern used when the file names none (110 characters).
  static const char16_t* const kDefaultSplitPattern;

  // Reads and parses the file. Throws std::system_error when it cannot be
  // read, nlohmann's parse_error for text that is no JSON, TokenizerError for
  // a document without its tables, PatternError for a pattern that does not
  // compile. Both line ends (LF and CRLF) are plain JSON white space.
  explicit NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL);
  // The same from the document's text (fuzzing, tests).
  static std::unique_ptr<NeuTtsBpeTokenizer> fromJsonText(std::string_view json);
  ~NeuTtsBpeTokenizer();

  std::vector<int64_t> encode(std::string_view text) const;

  const std::unordered_map<std::string, int64_t>& vocab() const { return vocab_; }
  const std::unordered_map<std::string, int64_t>& addedTokens() const { return addedTokens_; }
  const std::unordered_map<std::string, int>& mergeRank() const { return mergeRank_; }
  // The special-token lookup: added tokens first, then the vocabulary.
  std::optional<int64_t> specialTokenId(const std::string& token) const;

  // GPT-2's byte table: the character (UTF-8) that stands for each byte value.
  static const std::array<std::string, 256>& bytesToUnicode();
  // A piece's bytes as byte-table symbols.
  static std::vector<std::string> mapBytes(std::string_view piece);
  // Merges adjacent symbols by rank until no pair has one.
  std::vector<std::string> bpe(std::vector<std::string> symbols) const;

 private:
  NeuTtsBpeTokenizer() = default;
  void parse(std::string_view json);

  std::unordered_map<std::string, int64_t> vocab_;
  std::unordered_map<std::string, int64_t> addedTokens_;
  std::unordered_map<std::string, int> mergeRank_;
  std::unique_ptr<icu::RegexPattern> splitRegex_;
};

}  // namespace voxlet::tts
