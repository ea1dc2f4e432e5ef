// NemotronMultilingualStreamingConfig: one multilingual Nemotron streaming
// model set: mel framing per chunk, vocabulary size and blank id, encoder and
// decoder sizes, encoder cache shapes, and the prompts by which the encoder is
// told which language to transcribe, with the ids of the language-tag tokens.
// Read from the set's "metadata.json". A plain value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace voxlet {

struct NemotronMultilingualStreamingConfig {
  int64_t sampleRate = 16000;
  int64_t melFeatures = 128;
  int64_t chunkMelFrames = 112;
  int64_t chunkMs = 1120;
  int64_t preEncodeCache = 9;
  int64_t totalMelFrames = 121;
  int64_t vocabSize = 13087;
  int64_t blankIdx = 13087;
  int64_t encoderDim = 1024;
  int64_t decoderHidden = 640;
  int64_t decoderLayers = 2;
  std::vector<int64_t> cacheChannelShape{1, 24, 56, 1024};
  std::vector<int64_t> cacheTimeShape{1, 24, 1024, 8};
  int64_t numPrompts = 128;
  int64_t defaultPromptId = 101;
  std::map<std::string, int64_t> promptDictionary{{"auto", 101}};
  std::set<int64_t> langTagTokenIds;

  bool operator==(const NemotronMultilingualStreamingConfig&) const = default;

  // chunkMelFrames × 160 (the mel hop is fixed at 160 samples).
  int64_t chunkSamples() const { return chunkMelFrames * 160; }

  // Reads a "metadata.json". A key that is missing or of another type takes its
  // default ("chunk_ms", "total_mel_frames" and "blank_idx" follow the frames
  // and the vocabulary size). Throws the file system's or the parser's error,
  // and ASRError(processingFailed) "Invalid multilingual metadata.json format"
  // when the top level is not an object.
  static NemotronMultilingualStreamingConfig fromFile(const std::filesystem::path& url);
  static NemotronMultilingualStreamingConfig fromJson(const nlohmann::json& document);

  // The prompt for a language code: the default for none or "", else the code,
  // the code with "_" made "-", "lang-REGION", then "lang" alone; the default
  // when nothing matches. Never fails.
  int64_t promptId(const std::optional<std::string>& language) const;

  // Refuses what the recognizer cannot run with: no positive chunk, no mel
  // bins, a carried mel context longer than the encoder input, and a blank id
  // or default prompt that does not fit the 32-bit model inputs.
  void validate() const;
};

}  // namespace voxlet
