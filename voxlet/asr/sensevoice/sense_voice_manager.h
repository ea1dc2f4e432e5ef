// SenseVoiceManager: transcribes a recording with SenseVoice Small and
// returns the text together with the tags the model writes into it (the
// language, emotion and event tags, each "<|" tag "|>").
//
// One pass: the preprocessor's features padded to a bucket size, the encoder
// with the language and text-normalisation query ids, greedy CTC decoding,
// tags separated from the text. One encoder pass holds 1,800 feature frames
// (about 108 s); a longer recording is cut at its quietest moment near the
// middle and each piece transcribed in turn, so nothing past that limit is
// dropped.
//
// Calls run one at a time per manager (an internal lock) and block while the
// models run; the models are shared read-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "voxlet/asr/sensevoice/sense_voice_models.h"

namespace voxlet {

struct SenseVoiceTranscription {
  std::string text;                     // without tags
  std::optional<std::string> language;  // the first language tag, else the first tag
  std::vector<std::string> tags;        // every tag, in order, without "<|" and "|>"
  // Some stretch too short to cut still had more frames than one pass holds.
  bool truncated = false;
  bool operator==(const SenseVoiceTranscription&) const = default;
};

class SenseVoiceManager final {
 public:
  // Loads as SenseVoiceModels::downloadAndLoad does, with the default query ids.
  static std::unique_ptr<SenseVoiceManager> load(SenseVoiceEncoderPrecision precision,
                                                 const download::ProgressHandler& progressHandler = nullptr);
  SenseVoiceManager(SenseVoiceModels models, int32_t language = SenseVoiceConfig::defaultLanguage,
                    int32_t textNorm = SenseVoiceConfig::defaultTextNorm);

  std::string transcribe(const std::filesystem::path& audioURL);
  std::string transcribe(const std::vector<float>& audio);
  SenseVoiceTranscription transcribeDetailed(const std::vector<float>& audio);

  // CTC greedy collapse: ids that are not blank and differ from the previous
  // frame's id.
  static std::vector<int64_t> collapse(const std::vector<int64_t>& frameIds);
  // Tags, text and language of a raw decoded text.
  static SenseVoiceTranscription separateTags(const std::string& raw);

 private:
  void transcribePiece(std::span<const float> audio, size_t begin, size_t end, std::vector<int64_t>& ids,
                       bool& truncated) const;

  SenseVoiceModels models_;
  int32_t language_;
  int32_t textNorm_;
  std::mutex mutex_;
};

}  // namespace voxlet
