// Supertonic3ResourceDownloader: puts the Supertonic3 files into the local
// cache from the hub repository "Voxworks/supertonic-3-coreml": the model set
// of one vector-estimator variant, and voice style files one at a time.
// The cache root is the caller's folder, or "Models" in the synthesis cache;
// the repository folder is root/"supertonic-3".
//
// A cached model set counts only when complete: a compiled model folder left
// half-written by an interrupted download is fetched again. Blocking calls
// for a worker thread; calls may run in parallel. Progress handlers may be
// called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "voxlet/download/download_types.h"
#include "voxlet/tts/supertonic3/supertonic3_config.h"

namespace voxlet::tts {

struct Supertonic3ResourceDownloader {
  // The repository folder, with every file of the variant's set present and
  // complete there (downloaded when not). Throws Supertonic3Error
  // (downloadFailed), or the file system's error for the default root.
  static std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                            const std::optional<std::string>& veVariant,
                                            const download::ProgressHandler& progressHandler = nullptr);
  // The voice's style file, fetched alone when absent. Throws downloadFailed
  // ("voice <V>: …" or "voice <V> missing after download").
  static std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice,
                                                  const std::optional<std::filesystem::path>& directory,
                                                  const download::ProgressHandler& progressHandler = nullptr);
  // downloadVoiceStyle, then Supertonic3VoiceStyle::load.
  static Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice,
                                              const std::optional<std::filesystem::path>& directory,
                                              const download::ProgressHandler& progressHandler = nullptr);
  // The synthesis cache's "Models", created when missing.
  static std::filesystem::path defaultCacheRoot();
};

}  // namespace voxlet::tts
