// Voice cloning for PocketTTS: a recording (at least 1 s, at most the first
// 10 s used) is encoded by the Mimi encoder into conditioning frames of 1,024
// values, optionally re-projected into the pack's speaker space, and becomes a
// voice prompt of 1 to 125 frames. Voice files are the prompt's bare
// little-endian floats. Stateless; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "voxlet/ml/ml_model.h"
#include "voxlet/tts/pockettts/pocket_tts_constants_loader.h"

namespace voxlet::tts::PocketTtsVoiceCloner {

inline constexpr int frameSize = 1920;
inline constexpr int maxVoiceFrames = 125;
inline constexpr int encoderSamples = 240000;

// The two 1,024 × 32 matrices that carry shared-encoder conditioning into a pack's space.
struct SpeakerProjection {
  std::vector<float> encoderRecoverPinv;  // 32,768 values
  std::vector<float> targetProj;          // 32,768 values
};

PocketTtsVoiceData cloneVoice(std::span<const float> samples, const ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection);
PocketTtsVoiceData cloneVoice(const std::filesystem::path& recording, const ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection);
void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& destination);
// 1 to 125 frames of 1,024 floats; anything else is refused with processingFailed.
PocketTtsVoiceData loadVoice(const std::filesystem::path& file);

}  // namespace voxlet::tts::PocketTtsVoiceCloner
