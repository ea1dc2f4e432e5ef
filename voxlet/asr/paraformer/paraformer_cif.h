// Continuous integrate-and-fire: Paraformer's way of counting the tokens of an
// utterance. One firing weight per encoder frame is summed; each time the sum
// reaches the threshold a token fires, and its acoustic embedding is the
// weighted sum of the encoder rows that contributed to it, the crossing frame
// split between the token it completes and the next.
//
// A pure function in 32-bit floats (each update a product, then a sum).
#pragma once

#include <vector>

namespace voxlet {

struct ParaformerCif {
  struct Result {
    std::vector<std::vector<float>> embeds;  // one per fired token, in order
    std::vector<int> fireFrames;             // the frame each fired at; the tail's token carries T
    bool operator==(const Result&) const = default;
  };

  // `alphas` holds at least one weight per row and every row is as long as
  // the first; std::invalid_argument otherwise. Without rows the width is 512.
  static Result integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                               const std::vector<float>& alphas);
};

}  // namespace voxlet
