// The fixed numbers of the NeuTts engine: its output rate, the speech-code
// book, the prompt window and key/value geometry of its language models, the
// built-in speakers and emotions (in the order messages list them), and the
// reference sampling values for callers without a preference.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace voxlet::tts::NeuTtsConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 480;        // audio samples per speech code
inline constexpr int codebookSize = 65536;   // speech codes are 0 ..< 65536
inline constexpr int prefillLength = 768;    // the prefill window; the longest prompt
inline constexpr int maxContext = 2048;      // key/value cache positions
inline constexpr int maxCodecCodes = 2000;   // most codes one codec call takes
inline constexpr float temperature = 1.0f;
inline constexpr int topK = 50;
inline constexpr int minNewTokens = 50;      // the end token is held back until this many were sampled
inline constexpr int layerCount = 28;
inline constexpr int kvHeads = 4;
inline constexpr int headDim = 128;
// Values of one layer's key (or value) cache: kvHeads × maxContext × headDim.
inline constexpr int64_t layerCacheValues = int64_t{kvHeads} * maxContext * headDim;

inline constexpr std::array<std::string_view, 4> speakers = {"emily", "paul", "sophie", "steven"};
inline constexpr std::array<std::string_view, 7> emotions = {"angry", "disgusted", "fearful", "happy",
                                                             "neutral", "sad", "surprised"};
inline constexpr std::string_view defaultSpeaker = "emily";
inline constexpr std::string_view defaultEmotion = "neutral";

}  // namespace voxlet::tts::NeuTtsConstants
