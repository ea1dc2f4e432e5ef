// ChatterboxModels: the loaded model set of multilingual Chatterbox: the T3
// prefill and stateful decode models, the flow model and the HiFT vocoder,
// the grapheme tokenizer, the embedding tables and the default voice, from
// the repository "Voxworks/chatterbox-multilingual-coreml" under a cache root.
//
// load fetches what is missing or incomplete, loads the four models on CPU and
// GPU, then reads and checks the auxiliary files (with one repair by
// re-fetching, see ChatterboxAssets). A loaded set is immutable; its large
// parts are shared, so copies are cheap. Blocking.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/tts/chatterbox/chatterbox_assets.h"
#include "voxlet/tts/chatterbox/chatterbox_tables.h"
#include "voxlet/tts/chatterbox/chatterbox_tokenizer.h"

namespace voxlet::tts {

struct ChatterboxModels {
  ml::MLModelPtr prefill;
  ml::MLModelPtr decode;
  ml::MLModelPtr flow;
  ml::MLModelPtr vocoder;
  std::shared_ptr<const ChatterboxTokenizer> tokenizer;
  std::shared_ptr<const ChatterboxTables> tables;
  std::shared_ptr<const ChatterboxVoice> voice;
  std::filesystem::path repoDir;

  // `directory` is the cache root (default: "Models" in the synthesis cache).
  static ChatterboxModels load(const std::optional<std::filesystem::path>& directory,
                               const download::ProgressHandler& progressHandler = nullptr);
  static ChatterboxAssetLayout layout();
  struct Aux {
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables> tables;
    std::shared_ptr<const ChatterboxVoice> voice;
  };
  // Reads and checks the three auxiliary files of a repository folder.
  static Aux loadAux(const std::filesystem::path& repoDir);
};

}  // namespace voxlet::tts
