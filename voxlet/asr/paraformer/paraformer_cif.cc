/*
 * Walks the encoder rows once, keeping a running weight sum and a weighted row accumulator in
 * step, and emits the accumulator whenever the sum reaches the threshold. A final tail step may
 * fire what is still pending.
 */
#include "voxlet/asr/paraformer/paraformer_cif.h"

#include <stdexcept>

#include "voxlet/asr/paraformer/paraformer_config.h"

namespace voxlet {

ParaformerCif::Result ParaformerCif::integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                                                    const std::vector<float>& alphas) {
  const size_t frames = encRows.size();
  // Surplus weights are ignored, as are values beyond the first row's width.
  if (alphas.size() < frames) throw std::invalid_argument("Integrate-and-fire needs one weight per encoder row");
  const size_t width = frames > 0 ? encRows.front().size() : static_cast<size_t>(ParaformerConfig::encoderDim);
  for (const auto& row : encRows)
    if (row.size() < width) throw std::invalid_argument("Integrate-and-fire needs encoder rows of one width");

  constexpr float threshold = ParaformerConfig::cifThreshold;
  Result result;
  std::vector<float> accumulator(width, 0.0f);
  float sum = 0.0f;
  for (size_t t = 0; t < frames; ++t) {
    const float a = alphas[t];
    const auto& row = encRows[t];
    sum += a;
    if (sum < threshold) {
      for (size_t d = 0; d < width; ++d) {
        const float product = a * row[d];
        accumulator[d] += product;
      }
      continue;
    }
    // With 0.5 then 0.7 the sum is 1.2: remainder 0.2, so 0.5 of this row completes the token and
    // 0.2 opens the next.
    const float remainder = sum - threshold;
    const float completing = a - remainder;
    for (size_t d = 0; d < width; ++d) {
      const float product = completing * row[d];
      accumulator[d] += product;
    }
    result.embeds.push_back(accumulator);
    result.fireFrames.push_back(static_cast<int>(t));
    const float carried = a - completing;
    for (size_t d = 0; d < width; ++d) accumulator[d] = carried * row[d];
    // A frame fires at most once, so a remainder of 1 or more waits for the next frame.
    sum = remainder;
  }
  sum += ParaformerConfig::cifTailThreshold;
  if (sum >= threshold) {
    result.embeds.push_back(accumulator);
    // One past the last row index, so it can't index encRows.
    result.fireFrames.push_back(static_cast<int>(frames));
  }
  return result;
}

}  // namespace voxlet
