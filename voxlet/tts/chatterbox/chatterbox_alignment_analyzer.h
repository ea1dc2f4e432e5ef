// ChatterboxAlignmentAnalyzer: follows the token model's attention over the
// text columns while the multilingual engine samples speech tokens, and edits
// each step's logits before sampling: the end-of-speech token is forbidden
// while the text is clearly unfinished, and forced when the speech runs on
// past the end of the text (long tail), drifts back into it (alignment
// repetition) or repeats the same token twice in a row.
//
// A plain value owned by one synthesis; `step` is called once per generated
// token. Rows shorter than the text span are padded with zeros and an
// end-of-speech index outside the logits is not written, so broken inputs
// never read or write outside the lists.
#pragma once

#include <optional>
#include <vector>

namespace voxlet::tts {

struct ChatterboxAlignmentAnalyzer {
  int textStart = 0;
  int textEnd = 0;
  int eosIndex = 0;
  std::vector<std::vector<float>> alignment;
  int currFramePos = 0;
  int textPosition = 0;
  bool started = false;
  bool complete = false;
  std::optional<int> completedAt;
  std::vector<int> generatedTokens;

  ChatterboxAlignmentAnalyzer(int textStart, int textEnd, int eosIndex)
      : textStart(textStart), textEnd(textEnd), eosIndex(eosIndex) {}

  static constexpr float kBan = -32768.0f;
  static constexpr float kForce = 32768.0f;

  void step(std::vector<float>& logits, const std::vector<std::vector<float>>& alignRows,
            std::optional<int> nextToken);
};

}  // namespace voxlet::tts
