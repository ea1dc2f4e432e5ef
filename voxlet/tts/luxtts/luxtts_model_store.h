// The LuxTts engine's model files on disk and in memory.
//
// LuxTtsResourceDownloader makes sure the repository "Voxworks/luxtts-coreml"
// is complete in <base>/luxtts (base: the caller's directory, else the
// synthesis cache's "Models"): the variant's text encoder and flow decoder,
// both vocoders, "tokens.txt" and "config.json". A compiled model that a
// download left unfinished (no "coremldata.bin", or a ".partial" inside)
// counts as missing, so an interrupted download is fetched again rather than
// loaded half-written.
//
// LuxTtsModelStore loads the variant's two models and the token table when
// the engine starts and each vocoder the first time a synthesis needs it, and
// keeps them until unload(). Loading is serialised by its own lock and does
// not hold the state lock during the download, so the accessors answer
// meanwhile. Blocking calls for a worker thread; errors are LuxTtsError.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/luxtts/luxtts_tokenizer.h"

namespace voxlet::tts {

struct LuxTtsResourceDownloader {
  // The repository folder, downloaded when anything required is missing or
  // unfinished. Throws downloadFailed with the hub's error text.
  static std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                            const std::string& variant,
                                            const download::ProgressHandler& progressHandler = nullptr);
};

class LuxTtsModelStore final {
 public:
  LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                   std::optional<ml::MLComputeUnits> computeUnitsOverride);

  // Ensures the files and loads the two variant models and the token table;
  // returns at once when the text encoder is loaded.
  void loadIfNeeded(const download::ProgressHandler& progressHandler = nullptr);
  ml::MLModelPtr textEncoder() const;
  ml::MLModelPtr fmDecoder() const;
  std::shared_ptr<const LuxTtsTokenizer> tokenizer() const;
  // The vocoder for a bucket (282 → Vocoder282, anything else → Vocoder555),
  // loaded on first use and kept.
  ml::MLModelPtr vocoder(int bucket);
  void unload();

  // The compute units of the variant models and of the vocoders.
  ml::MLComputeUnits variantComputeUnits() const;
  ml::MLComputeUnits vocoderComputeUnits() const;
  std::optional<std::filesystem::path> repoDirectory() const;

 private:
  ml::MLModelPtr loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                           ml::MLComputeUnits units) const;

  AppLogger logger_{"LuxTtsModelStore"};
  const std::optional<std::filesystem::path> directory_;
  const std::string variant_;
  const std::optional<ml::MLComputeUnits> computeUnitsOverride_;
  std::mutex loadMutex_;
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> repoDirectory_;
  ml::MLModelPtr textEncoderModel_;
  ml::MLModelPtr fmDecoderModel_;
  std::map<int, ml::MLModelPtr> vocoderModels_;
  std::shared_ptr<const LuxTtsTokenizer> loadedTokenizer_;
};

}  // namespace voxlet::tts
