// NemotronStreamingConfig: the numbers of one English Nemotron streaming model
// set (feature size, chunk and cache lengths in mel frames, vocabulary and
// blank id, network sizes, encoder cache shapes), built in or read from the
// set's "metadata.json". A plain value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace voxlet {

struct NemotronStreamingConfig {
  // Samples per mel frame (10 ms at 16 kHz).
  static constexpr int64_t kMelHop = 160;

  // The built-in values describe the 2240 ms set.
  int64_t sampleRate = 16000;
  int64_t melFeatures = 128;
  int64_t chunkMelFrames = 224;
  int64_t chunkMs = 2240;
  int64_t preEncodeCache = 9;
  int64_t totalMelFrames = 233;
  int64_t vocabSize = 1024;
  int64_t blankIdx = 1024;
  int64_t encoderDim = 1024;
  int64_t decoderHidden = 640;
  int64_t decoderLayers = 2;
  std::vector<int64_t> cacheChannelShape{1, 24, 70, 1024};
  std::vector<int64_t> cacheTimeShape{1, 24, 1024, 8};

  bool operator==(const NemotronStreamingConfig&) const = default;

  // 16 kHz samples of one chunk.
  int64_t chunkSamples() const { return chunkMelFrames * kMelHop; }

  // Reads a "metadata.json". A key that is missing or not an integer takes its
  // fallback, which describes the 1120 ms set. Throws the file system's or the
  // parser's error, and ASRError(processingFailed) "Invalid metadata.json
  // format" when the top level is not an object.
  static NemotronStreamingConfig fromFile(const std::filesystem::path& url);
  static NemotronStreamingConfig fromJson(const nlohmann::json& document);

  // Refuses geometry the chunk loop or the mel carry-over cannot run with (no
  // positive chunk, no mel bins, a carried context longer than the encoder
  // input): ASRError(processingFailed).
  void validateGeometry() const;
};

// Shared readers of "metadata.json" values: a JSON number with an exactly
// integral value, and an array of such numbers.
namespace NemotronMetadata {
bool readInteger(const nlohmann::json& object, const char* key, int64_t& out);
bool readIntegerArray(const nlohmann::json& object, const char* key, std::vector<int64_t>& out);
// The geometry check shared by both recognizers' configurations.
void validateGeometry(int64_t chunkMelFrames, int64_t melFeatures, int64_t preEncodeCache, int64_t totalMelFrames);
}  // namespace NemotronMetadata

}  // namespace voxlet
