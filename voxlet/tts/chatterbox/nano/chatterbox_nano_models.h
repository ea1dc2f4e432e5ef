// ChatterboxNanoModels: everything Chatterbox Nano needs in memory to speak:
// the T3 Nano prefill and stateful decode models, the mean-flow model and the
// HiFT vocoder of one output capacity, the BPE tokenizer, the text and speech
// embedding tables and the default voice, from the repository
// "Voxworks/chatterbox-nano-coreml" under a cache root.
//
// load fetches what is missing or incomplete, loads the four models on CPU and
// GPU, reads and checks the auxiliary files (with one repair by re-fetching,
// see ChatterboxAssets) and returns the set. A loaded set is immutable; its
// large parts are shared, so copies are cheap. Blocking.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/tts/chatterbox/chatterbox_assets.h"
#include "voxlet/tts/chatterbox/chatterbox_tables.h"
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_constants.h"
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_tokenizer.h"

namespace voxlet::tts {

struct ChatterboxNanoModels {
  ml::MLModelPtr prefill;
  ml::MLModelPtr decode;
  ml::MLModelPtr flow;
  ml::MLModelPtr vocoder;
  ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
  std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
  std::shared_ptr<const ChatterboxTables::Nano> tables;
  std::shared_ptr<const ChatterboxVoice> voice;
  std::filesystem::path repoDir;

  // `directory` is the cache root (default: "Models" in the synthesis cache).
  static ChatterboxNanoModels load(const std::optional<std::filesystem::path>& directory,
                                   ChatterboxNanoOutputCapacity capacity,
                                   const download::ProgressHandler& progressHandler = nullptr);
  // What the set fetches and checks for a capacity.
  static ChatterboxAssetLayout layout(ChatterboxNanoOutputCapacity capacity);
  struct Aux {
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables::Nano> tables;
    std::shared_ptr<const ChatterboxVoice> voice;
  };
  // Reads and checks the five auxiliary files of a repository folder.
  static Aux loadAux(const std::filesystem::path& repoDir);
};

}  // namespace voxlet::tts
