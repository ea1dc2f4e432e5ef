// The fixed numbers of the StyleTTS2 engine: output rate, token buckets,
// phoneme chunk cap, reference mel analysis, diffusion schedule, style sizes
// and the reference blend weights for callers without a preference.
#pragma once

#include <array>

namespace voxlet::tts::StyleTTS2Constants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopSamples = 300;
inline constexpr int tailTrimSamples = 50;
inline constexpr int defaultBertTokens = 57;
inline constexpr std::array<int, 3> bucketTokenSizes = {64, 128, 256};
// The largest bucket less the leading pad id.
inline constexpr int maxPhonemeChunkChars = bucketTokenSizes.back() - 1;
inline constexpr int melNFFT = 2048;
inline constexpr int melWinLength = 1200;
inline constexpr int melHopLength = 300;
inline constexpr int melNMels = 80;
inline constexpr int melFilterSampleRate = 16000;
inline constexpr float melLogMean = -4.0f;
inline constexpr float melLogStd = 4.0f;
inline constexpr float melLogEpsilon = 0.00001f;
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;
inline constexpr int diffusionSteps = 5;
inline constexpr float defaultAlpha = 0.3f;
inline constexpr float defaultBeta = 0.7f;
inline constexpr int styleDim = 256;
inline constexpr int refSplit = 128;
inline constexpr bool applyHifiganAsrShift = true;

}  // namespace voxlet::tts::StyleTTS2Constants
