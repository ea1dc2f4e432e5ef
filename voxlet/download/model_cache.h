// The on-disk layout of downloaded models and every check that decides whether
// a repository folder can be used: missing files, unfinished compiled models,
// files smaller than the hub publishes, the shape of a compiled model, and the
// revision marker. The models root is $XDG_DATA_HOME/Voxlet/Models (default
// ~/.local/share/Voxlet/Models); one folder per repository at its folderName.
// Stateless: everything is read from disk at the moment it is needed, so any
// thread may call in. Nothing here guards two downloads of one folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/download/hf_tree_lister.h"
#include "voxlet/model_names.h"

namespace voxlet::download {

namespace fs = std::filesystem;

class ModelCache {
 public:
  static constexpr const char* kRevisionMarker = ".voxlet-revision";

  // $XDG_DATA_HOME (or ~/.local/share) + "/Voxlet/Models", read at every call.
  static fs::path modelsRoot();

  // Whether `folder` was filled for `revision` by the marker rule.
  static bool isCurrent(const fs::path& folder, const std::string& revision);

  // Names with nothing at folder/name, sorted.
  static std::vector<std::string> missingModels(const fs::path& folder, const NameSet& models);
  // Names missing, or compiled models that fail the layout check or hold a
  // ".partial" anywhere inside, sorted.
  static std::vector<std::string> incompleteFiles(const fs::path& folder, const NameSet& requiredFiles);
  // Throws FileError when the compiled model folder lacks its shape.
  static void validateCompiledModelLayout(const fs::path& modelPath, const std::string& name);
  // Throws modelNotFound naming the first missing name.
  static void verifyModelsPresent(const fs::path& folder, const NameSet& models);
  // "relative (local/published bytes)" for every file smaller than published, sorted.
  static std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& folder,
                                                  const std::optional<std::string>& subPath);
  // Makes the folder ready for a download of `revision`: a stale folder is
  // emptied and, for a pinned revision, marked. Throws file-system errors.
  static void prepareForDownload(const fs::path& folder, const std::string& revision);
  // Creates the folder and its parents, removing plain files in the way.
  static void createDirectoryRobustly(const fs::path& folder);
  // Deletes the folder and everything in it; never throws.
  static void purgeCorruptedCache(const fs::path& folder);
};

// Writes `content` to `path` through a temporary file in the same folder, so a
// reader never sees a partly written file. Throws std::system_error.
void writeFileAtomically(const fs::path& path, const std::string& content);

}  // namespace voxlet::download
