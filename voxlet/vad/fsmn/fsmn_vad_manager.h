// FsmnVadManager: the FSMN voice activity detector. Given a whole recording
// (16 kHz mono samples, or a file it converts), it returns the stretches that
// hold speech in whole milliseconds.
//
// It runs the preprocessor over the audio in chunks of 488,320 samples (two
// frames of overlap, recomputed and dropped), the scorer over the features in
// inputs of 512, 1,024, 2,048 or 3,072 frames, keeps one silence probability
// per 10 ms frame and decides segments with a windowed trigger, a hangover and
// a 60 s cap; the segment after a cap starts at the cut, so segments never
// share audio. A preprocessor that gives more than 3,072 frames for one chunk
// is scored in pieces of at most 3,072 frames; model outputs of the wrong
// rank or size are refused with a clear ASRError, never read out of bounds.
//
// Calls run one at a time (the manager's own lock) and block; each is
// independent of the others.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "voxlet/download/download_types.h"
#include "voxlet/vad/fsmn/fsmn_vad_models.h"

namespace voxlet {

struct FsmnVadSegment {
  int64_t startMs = 0;
  int64_t endMs = 0;
  bool operator==(const FsmnVadSegment&) const = default;
};

class FsmnVadManager final {
 public:
  static constexpr int64_t chunkLength = 488320;
  static constexpr int64_t frameHop = 160;
  static constexpr int64_t featureWidth = 400;
  static constexpr float waveformScale = 32768.0f;
  static constexpr int64_t buckets[] = {512, 1024, 2048, 3072};

  explicit FsmnVadManager(FsmnVadModels models);
  // Finds or downloads the models, loads them and makes a manager.
  static std::unique_ptr<FsmnVadManager> load(const download::ProgressHandler& progressHandler = nullptr);

  std::vector<FsmnVadSegment> detect(std::span<const float> audio);
  // Conversion errors pass through unchanged and nothing else runs.
  std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioURL);

  // One silence probability per 10 ms frame of the audio.
  std::vector<float> silenceProbabilities(std::span<const float> audio);
  // The segment decision over per-frame silence probabilities.
  static std::vector<FsmnVadSegment> decide(std::span<const float> silence);

 private:
  std::vector<float> chunkSilence(std::span<const float> chunk);
  std::vector<float> scoreFrames(const ml::MLMultiArray& features, int64_t from, int64_t count);

  std::mutex mutex_;
  FsmnVadModels models_;
};

}  // namespace voxlet
