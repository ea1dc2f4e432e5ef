// StyleTTS2ResourceDownloader: puts every file the StyleTTS2 engine and its
// English front end need into the cache, fetching from the model hub what is
// missing: the eight default model bundles and the two bundles of each token
// bucket (repository "Voxworks/StyleTTS-2-coreml", folder root/"styletts2"),
// the grapheme-to-phoneme assets (root/"kokoro") and the Kokoro lexicon file.
// The root is the caller's folder, else "Models" in the synthesis cache.
//
// A cached model bundle counts only when complete: one left half-written by
// an interrupted download is fetched again. Shared with the Doveruv engine.
// Blocking calls for a worker thread; callers serialise them.
#pragma once

#include <filesystem>
#include <optional>

#include "voxlet/download/download_types.h"

namespace voxlet::tts {

struct StyleTTS2ResourceDownloader {
  // root/"styletts2" with the eight default bundles. Throws StyleTTS2Error
  // (downloadFailed), or the file system's error for the default root.
  static std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory,
                                                   const download::ProgressHandler& progressHandler = nullptr);
  // The two bundles of bucket T (64, 128 or 256) in `folder` (the folder
  // ensureDefaultModels returned). Throws noBucketAvailable for another T and
  // downloadFailed ("bucket T=<T> — …").
  static void ensureBucket(int forT, const std::filesystem::path& folder);
  // "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc" and "g2p_vocab.json" in
  // root/"kokoro". Throws downloadFailed ("kokoro G2P assets: …").
  static void ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                              const download::ProgressHandler& progressHandler = nullptr);
  // "us_lexicon_cache.json" in the default root's "kokoro" folder; returns
  // that folder. Throws downloadFailed ("us_lexicon_cache.json: …").
  static std::filesystem::path ensureLexiconCache();
  // The same in root/"kokoro" of the caller's folder (the default root when
  // none), so an engine with its own model folder keeps its front end there.
  static std::filesystem::path ensureLexiconCache(const std::optional<std::filesystem::path>& directory);
  // The synthesis cache's "Models", created when missing.
  static std::filesystem::path defaultCacheRoot();
};

}  // namespace voxlet::tts
