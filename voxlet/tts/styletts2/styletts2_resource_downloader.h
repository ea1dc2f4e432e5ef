// The English front end's downloads shared by the StyleTTS2 and Doveruv
// engines: the grapheme-to-phoneme assets and the Kokoro lexicon file. Each
// operation looks at the disk first and fetches only what is missing, so
// repeated calls are cheap and work offline once the files are in place.
// Blocking calls for a worker thread.
#pragma once

#include <filesystem>
#include <optional>

#include "voxlet/download/download_types.h"

namespace voxlet::tts {

struct StyleTTS2ResourceDownloader {
  // Makes sure "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc" and
  // "g2p_vocab.json" are in <root>/kokoro (root: the directory given, else
  // the synthesis cache's "Models"). Throws StyleTTS2Error (downloadFailed)
  // when the hub download fails, and the file system's error for the root.
  static void ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                              const download::ProgressHandler& progressHandler = nullptr);
  // Makes sure "us_lexicon_cache.json" is in the synthesis cache's
  // Models/kokoro and returns that folder.
  static std::filesystem::path ensureLexiconCache();
};

}  // namespace voxlet::tts
