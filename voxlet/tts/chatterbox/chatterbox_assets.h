// ChatterboxAssets: how both Chatterbox model sets put their files on disk.
// A repository folder holds compiled models (fetched by the model hub's
// repository download) and auxiliary files (tables, voice, tokenizer files,
// fetched one by one from the hub's "resolve" address when missing).
//
// A cached folder counts only when complete: a compiled model left without
// its marker or holding partial files by an interrupted download, or an
// auxiliary file that is missing, sends the folder through the download again,
// which fetches what is missing and leaves complete files alone.
//
// Auxiliary files that fail to read are repaired once (deleted, fetched and
// read again) unless the hub is offline or the failure is a cancellation.
// Blocking calls for a worker thread; two loads at once are not coordinated
// (auxiliary files are written atomically).
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/model_names.h"
#include "voxlet/repo.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet::tts {

struct ChatterboxAssetLayout {
  Repo repo;
  std::string label;  // "chatterbox" or "chatterbox-nano": fetch descriptions begin with it
  std::string engineName;  // "Chatterbox Multilingual" or "Chatterbox Nano", in the download line
  std::string cachedName;  // "Chatterbox" or "Chatterbox Nano", in the found-in-cache line
  NameSet models;
  std::vector<std::string> auxFiles;
  std::optional<std::string> variant;
};

struct ChatterboxAssets {
  // "Models" in the synthesis cache, created when missing.
  static std::filesystem::path defaultCacheRoot();
  // root/<repository folder>, complete on return (downloaded when not). A
  // download that still leaves a file missing throws ChatterboxError::downloadFailed.
  static std::filesystem::path ensure(const std::filesystem::path& root, const ChatterboxAssetLayout& layout,
                                      const download::ProgressHandler& progressHandler, const AppLogger& logger);
  // A compiled model of the folder, on CPU and GPU (the Neural Engine is not used).
  static ml::MLModelPtr loadModel(const std::filesystem::path& repoDir, std::string_view name);
  // Fetches each missing auxiliary file; a status outside 200–299 throws
  // AssetDownloader::Error and leaves the file absent.
  static void ensureAuxAssets(const std::filesystem::path& repoDir, const ChatterboxAssetLayout& layout,
                              const AppLogger& logger);
  // Runs `loadAux`; on a failure, the one repair described above.
  template <class T>
  static T loadAuxWithRepair(const std::filesystem::path& repoDir, const ChatterboxAssetLayout& layout,
                             const AppLogger& logger, const std::function<T()>& loadAux) {
    try {
      return loadAux();
    } catch (...) {
      prepareRepair(std::current_exception(), repoDir, layout, logger);
    }
    return loadAux();
  }

 private:
  // Rethrows when no repair may run; otherwise deletes and re-fetches the
  // auxiliary files.
  static void prepareRepair(std::exception_ptr error, const std::filesystem::path& repoDir,
                            const ChatterboxAssetLayout& layout, const AppLogger& logger);
};

}  // namespace voxlet::tts
