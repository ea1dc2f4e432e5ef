// The catalogue of the speech package's synthesis engines and the constants
// they share. Plain values; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace voxlet::tts {

// One case per synthesis engine, in catalogue order (no text form).
enum class TtsBackend { pocketTts, ruzuzaVav, styletts2, supertonic3, luxtts, neuTts, doveruv, chatterbox, chatterboxNano };

struct TtsConstants {
  // The voice recommended when a caller names none.
  static constexpr std::string_view recommendedVoice = "af_heart";
};

}  // namespace voxlet::tts

template <>
struct std::hash<voxlet::tts::TtsBackend> {
  std::size_t operator()(voxlet::tts::TtsBackend b) const noexcept {
    return std::hash<unsigned char>()(static_cast<unsigned char>(b));
  }
};
