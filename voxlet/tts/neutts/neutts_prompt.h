// NeuTtsPrompt: lays out the token prompt of the NeuTts language model and
// reads its answer back as speech codes.
//
// A prompt is: <|TEXT_PROMPT_START|>, the ids of the speaker's reference text
// and of the text to speak (joined by one space for "neutral", around the
// emotion's tag otherwise), <|TEXT_PROMPT_END|>, <|SPEECH_GENERATION_START|>,
// then the reference recording's speech codes as speech tokens (code c is the
// id of "<|speech_0|>" plus c). Both texts are cleaned first: curly quotes
// become straight ones, then NFKC.
//
// Pure functions over an immutable tokenizer; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/tts/neutts/neutts_bpe_tokenizer.h"

namespace voxlet::tts::NeuTtsPrompt {

inline constexpr std::string_view textPromptStart = "<|TEXT_PROMPT_START|>";
inline constexpr std::string_view textPromptEnd = "<|TEXT_PROMPT_END|>";
inline constexpr std::string_view speechGenerationStart = "<|SPEECH_GENERATION_START|>";
inline constexpr std::string_view speechGenerationEnd = "<|SPEECH_GENERATION_END|>";
inline constexpr std::string_view speechZero = "<|speech_0|>";

// One built-in speaker's reference: the words of a recording and its speech
// codes. Stored as "samples/<speaker>.json", {"codes": [Int], "text": String}.
struct SpeakerReference {
  std::vector<int64_t> codes;
  std::string text;
  bool operator==(const SpeakerReference&) const = default;

  // Both keys required, other keys ignored; codes must be integers within
  // the signed 64-bit range. Throws nlohmann's errors for anything else.
  static SpeakerReference fromJsonText(std::string_view json);
  // Reads and decodes a file; read errors are std::system_error.
  static SpeakerReference read(const std::filesystem::path& file);
  // Compact, "codes" before "text".
  std::string toJsonText() const;
};

class PromptError : public std::runtime_error {
 public:
  enum class Kind { unknownSpeaker, unknownEmotion, missingSpecialToken, promptTooLong };
  static PromptError unknownSpeaker(const std::string& name);
  static PromptError unknownEmotion(const std::string& name);
  static PromptError missingSpecialToken(const std::string& token);
  static PromptError promptTooLong(int count, int limit);
  Kind kind() const { return kind_; }

 private:
  PromptError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind_;
};

// The id of a special token (added tokens first, then the vocabulary);
// missingSpecialToken when neither has it.
int64_t special(const NeuTtsBpeTokenizer& tokenizer, std::string_view token);

// Curly quotes to straight ones, then NFKC.
std::string cleanText(std::string_view text);

// The prompt ids, at most NeuTtsConstants::prefillLength. Throws
// unknownEmotion (exact, case-sensitive names), missingSpecialToken,
// promptTooLong, and std::overflow_error for a reference code so large that
// its token id leaves the 64-bit range.
std::vector<int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                              const SpeakerReference& reference, const std::string& emotion);

// The speech codes (0 ..< codebookSize) among generated ids, in order; every
// other id is dropped. Throws missingSpecialToken for "<|speech_0|>".
std::vector<int> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<int64_t>& ids);

}  // namespace voxlet::tts::NeuTtsPrompt
