// Text normalization and chunking of the PocketTTS engine: a text is cut into
// chunks that each fit the flow language model's token and cache limits
// (whole sentences first, then clauses, then groups of words, small sentences
// packed together), and every chunk is normalized the same way before it is
// tokenized. Pure functions of their inputs; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "voxlet/tts/pockettts/pocket_tts_constants.h"
#include "voxlet/tts/pockettts/pocket_tts_constants_loader.h"
#include "voxlet/tts/pockettts/sentencepiece_tokenizer.h"

namespace voxlet::tts::PocketTtsSynthesizer {

struct TextChunk {
  std::string text;  // cleaned, not normalized
  // True for the second and later pieces of a sentence cut for being too long.
  bool isMidSentence = false;
  bool operator==(const TextChunk&) const = default;
};

struct NormalizedText {
  std::string text;
  int framesAfterEos = 0;  // frames to keep generating after the end of speech
};

// Lower-case words whose full stop does not end a sentence.
const std::vector<std::string>& abbreviations();
const std::vector<std::string>& frenchAbbreviations();

// Trimmed, curly quotes folded (and for French guillemets and no-break
// spaces), whitespace runs collapsed to one space.
std::string cleanText(const std::string& text, PocketTtsLanguage language);
NormalizedText normalizeText(const std::string& text, bool isMidSentence, PocketTtsLanguage language);

// The chunks of a text in order; never empty.
std::vector<TextChunk> chunkTextWithMetadata(const std::string& text, const SentencePieceTokenizer& tokenizer,
                                             int maxTokens, std::optional<int> preferredMaxTokens,
                                             std::optional<int> voiceCachePosition, PocketTtsLanguage language);

// The token limit per chunk that a voice leaves; throws PocketTTSError.
int effectiveMaxTokensPerChunk(int requested, int voiceCachePosition);
// The cache position at which text conditioning starts after a voice.
int voiceCachePosition(const PocketTtsVoiceData& voice);
// Cache positions that speaking a text is expected to need.
int estimateRequiredCacheFrames(const std::string& text);

std::vector<std::string> splitSentences(const std::string& text, PocketTtsLanguage language);
std::vector<std::string> splitAtClauseBoundaries(const std::string& text);
std::vector<std::string> splitOversizedSentence(const std::string& sentence, const SentencePieceTokenizer& tokenizer,
                                                int maxTokens, std::optional<int> voiceCachePosition,
                                                PocketTtsLanguage language);
std::vector<std::string> splitAtWordBoundaries(const std::string& text, const SentencePieceTokenizer& tokenizer,
                                               int maxTokens, std::optional<int> voiceCachePosition,
                                               PocketTtsLanguage language);

}  // namespace voxlet::tts::PocketTtsSynthesizer
