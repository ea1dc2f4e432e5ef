// NeuTtsModels: everything the NeuTts engine reads from disk, loaded once.
//
// The repository "Voxworks/neutts-2e-coreml" lives in <root>/neutts-2e-coreml
// (the registry's cache folder for it), root being the caller's folder or
// the synthesis cache's "Models". It holds the prefill and stateful decode
// language models, the NeuCodec decoder, "tokenizer.json" and one speaker
// reference "samples/<speaker>.json" per built-in speaker.
//
// load() uses the cache when every file is there and complete: a compiled
// model counts only with its marker file and no partial download inside, and
// a speaker reference only when it decodes, so an interrupted download is
// fetched again instead of being loaded half-written. Otherwise it downloads
// the repository through the model hub (which resumes partial files), then
// fetches each missing speaker reference on its own, and checks again.
//
// Blocking calls for a worker thread. The loaded record is immutable and may
// be shared by any number of syntheses.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/tts/neutts/neutts_bpe_tokenizer.h"

namespace voxlet::tts {

struct NeuTtsModels {
  ml::MLModelPtr prefill;  // all compute units
  ml::MLModelPtr decode;   // CPU and GPU; stateful
  ml::MLModelPtr codec;    // CPU and Neural Engine
  std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
  std::filesystem::path repoDir;

  // A cache folder that still lacks files after a download.
  class IncompleteError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // The record, downloading what is missing first. `directory` replaces the
  // cache root; the progress handler hears only the repository download.
  // Errors: the cache root's file-system errors, the hub's download errors,
  // ModelRegistry::Error and AssetDownloader::Error for a speaker file,
  // IncompleteError, the model runtime's load errors, the tokenizer's errors.
  static NeuTtsModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                           const download::ProgressHandler& progressHandler = nullptr);
  // The synthesis cache's "Models", created when missing.
  static std::filesystem::path defaultCacheRoot();
  // The repository folder under a cache root.
  static std::filesystem::path repoDirectory(const std::filesystem::path& cacheRoot);
  // Fetches each speaker reference that is missing or does not decode, one
  // plain GET each, in the order of the speakers; files fetched before a
  // failure stay.
  static void ensureSpeakerReferences(const std::filesystem::path& repoDir);
  // Needed files (relative to repoDir) that are missing or incomplete, in
  // the order they are listed: the three models, the tokenizer, the speakers.
  static std::vector<std::string> incompleteFiles(const std::filesystem::path& repoDir);
};

}  // namespace voxlet::tts
