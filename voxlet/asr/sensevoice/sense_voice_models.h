// SenseVoiceModels: the loaded SenseVoice preprocessor, encoder and
// vocabulary, with the static operations that find, download and load them.
//
// A plain value: copies share the loaded models. The static operations block
// (file and network work) and keep no state.
#pragma once

#include <filesystem>

#include "voxlet/asr/parakeet/vocabulary.h"
#include "voxlet/asr/sensevoice/sense_voice_config.h"
#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/model_names.h"

namespace voxlet {

struct SenseVoiceModels {
  ml::MLModelPtr preprocessor;  // "waveform" to "features"
  ml::MLModelPtr encoder;       // "speech", "speech_lengths", "language", "textnorm" to "ctc_logits"
  Vocabulary vocabulary;

  // Fetches what the precision needs (with one recovery from a failed load,
  // through the model hub) and loads it.
  static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                          const download::ProgressHandler& progressHandler = nullptr);
  // Makes sure the precision's three files are in the cache folder, which it
  // returns; with `force` the folder is removed first.
  static std::filesystem::path download(SenseVoiceEncoderPrecision precision, bool force = false,
                                        const download::ProgressHandler& progressHandler = nullptr);
  // None of the three required files is missing or incomplete.
  static bool modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
  // The preprocessor on the CPU alone; the encoder on every unit for fp32,
  // on the CPU and Neural Engine otherwise; each compiled or from its package.
  static SenseVoiceModels load(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);

  // The preprocessor, the precision's encoder and "vocab.json".
  static NameSet requiredFiles(SenseVoiceEncoderPrecision precision);
  static std::filesystem::path modelsRootDirectory();
  static std::filesystem::path modelFolder();
};

}  // namespace voxlet
