// ParaformerManager: transcribes Chinese speech with the Paraformer models in
// one non-autoregressive pass: preprocessor, encoder, CIF weights,
// integrate-and-fire into one acoustic embedding per token, and a decoder
// that scores every token position at once. `transcribeWithTimestamps` also
// times each token: the CIF weights say where it fires, the audio's energy
// envelope snaps it to the nearest loud stretch.
//
// One pass holds 512 feature frames (about 30 s) and 128 tokens. A recording
// that needs more is cut at its quietest moment near the middle and each
// piece transcribed in turn, so nothing past those limits is dropped; only a
// piece too short to cut (under 2 s) is still capped, with a warning.
//
// Calls run one at a time per manager (an internal lock) and block while the
// models run; the models are shared read-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "voxlet/asr/paraformer/paraformer_cif.h"
#include "voxlet/asr/paraformer/paraformer_models.h"
#include "voxlet/ml/ml_multi_array.h"

namespace voxlet {

struct TimestampedSegment {
  double startTime = 0;  // seconds from the start of the clip
  double endTime = 0;
  std::string text;      // never empty
  bool operator==(const TimestampedSegment&) const = default;
};

class ParaformerManager final {
 public:
  static std::unique_ptr<ParaformerManager> load(ParaformerPrecision precision,
                                                 const download::ProgressHandler& progressHandler = nullptr);
  explicit ParaformerManager(ParaformerModels models);

  // The file converted to 16 kHz mono samples first.
  std::string transcribe(const std::filesystem::path& audioURL);
  // No samples give the empty text without running a model.
  std::string transcribe(const std::vector<float>& audio);
  std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioURL);
  std::vector<TimestampedSegment> transcribeWithTimestamps(const std::vector<float>& audio);

  // --- stages, exposed for the tests ---

  ml::MLMultiArrayPtr runPreprocessor(std::span<const float> audio) const;
  ml::MLMultiArrayPtr runEncoder(const ml::MLMultiArray& features, int validLen, int bucket) const;
  std::vector<float> runCifAlphas(const ml::MLMultiArrayPtr& encOut, int validLen) const;
  static std::vector<std::vector<float>> rows(const ml::MLMultiArray& array, int count, int dim);
  ml::MLMultiArrayPtr runDecoder(const std::vector<std::vector<float>>& encRows, int validLen,
                                 const std::vector<std::vector<float>>& embeds, int tokenCount) const;
  std::string decode(const ml::MLMultiArray& logits, int tokenCount) const;
  std::vector<TimestampedSegment> decodeWithTimestamps(const ml::MLMultiArray& logits, int tokenCount,
                                                       const std::vector<float>& alphas,
                                                       std::span<const float> audio) const;

  // --- the timing routines ---

  // Indices at which the running sum reaches `threshold` (1 is taken off at each).
  static std::vector<int> cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold);
  // Root mean square of each whole hop of samples.
  static std::vector<float> energyEnvelope(std::span<const float> audio, int sampleRate, double hopSec);
  // Centred moving mean over the input.
  static std::vector<float> smooth(const std::vector<float>& values, int window);
  static float percentile(std::vector<float> values, double q);

  // One token with its span, before subword pieces are merged.
  struct TokenSpan {
    std::string text;
    double start = 0;
    double end = 0;
  };
  // Pieces ending in "@@" joined with the next; a leading "▁" dropped.
  static std::vector<TimestampedSegment> mergeTokenSpans(const std::vector<TokenSpan>& spans);

 private:
  // What one pass over a stretch of audio produced.
  struct Pass {
    size_t begin = 0, end = 0;  // samples of the recording
    int tokenCount = 0;
    std::vector<float> alphas;
    ml::MLMultiArrayPtr logits;  // null when no token fired
  };
  void transcribePiece(std::span<const float> audio, size_t begin, size_t end, std::vector<Pass>& passes) const;
  std::vector<Pass> passes(std::span<const float> audio) const;
  std::vector<std::string> tokenPieces(const ml::MLMultiArray& logits, int tokenCount, bool skipEmpty) const;
  std::vector<TokenSpan> timedSpans(const ml::MLMultiArray& logits, int tokenCount, const std::vector<float>& alphas,
                                    std::span<const float> audio) const;

  ParaformerModels models_;
  std::mutex mutex_;
};

}  // namespace voxlet
