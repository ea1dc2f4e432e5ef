/*
 * Judges from the disk alone whether a model folder holds the wanted revision and all its files,
 * and creates, empties or deletes such folders. The revision marker links the two halves:
 * prepareForDownload writes it when it fills a folder anew, and isCurrent reads it back later. The
 * checks for missing, incomplete and undersized files return sorted lists, so their results do not
 * depend on the order of the input, and verifyModelsPresent turns the first missing name into an
 * exception.
 */
#include "voxlet/download/model_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <system_error>

#include "voxlet/download/download_types.h"
#include "voxlet/download/errors.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/ml_model_configuration_utils.h"
#include "voxlet/shared/string_utils.h"

namespace voxlet::download {
namespace {

// Looks at the entry itself before following it, so a symbolic link whose target is gone still
// counts as present.
bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) || fs::exists(p, ec);
}

std::optional<std::string> readMarker(const fs::path& folder) {
  std::ifstream in(folder / ModelCache::kRevisionMarker, std::ios::binary);
  // No marker and an empty marker differ: the first gives nullopt, the second an empty string,
  // which isCurrent finds stale for main too.
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Searches the whole tree, since an unfinished file can lie in a nested weights folder. Only the
// last extension counts: w.bin.partial is a match, w.bin.partial.etag is not. A folder that cannot
// be walked gives false, so callers need a separate check that it exists.
bool holdsPartial(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (it->path().extension() == ".partial") return true;
  }
  return false;
}

// A file that is absent or unreadable has size 0, which makes undersizedFiles report it as 0
// bytes.
int64_t sizeOf(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

}  // namespace

fs::path ModelCache::modelsRoot() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

bool ModelCache::isCurrent(const fs::path& folder, const std::string& revision) {
  auto marker = readMarker(folder);
  // A missing marker stands for main, which is why prepareForDownload writes none for main. A
  // folder that does not exist is therefore current for main and stale for any other revision.
  if (!marker) return revision == "main";
  if (!StringUtils::isValidUtf8(*marker)) return false;
  return StringUtils::trimAsciiWhiteSpace(*marker) == revision;
}

std::vector<std::string> ModelCache::missingModels(const fs::path& folder, const NameSet& models) {
  std::vector<std::string> out;
  for (const auto& name : models)
    if (!pathExists(folder / name)) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> ModelCache::incompleteFiles(const fs::path& folder, const NameSet& requiredFiles) {
  std::vector<std::string> out;
  for (const auto& name : requiredFiles) {
    fs::path p = folder / name;
    // A compiled model is a folder, so its existence alone does not show that it is finished. It
    // needs both the layout check and the search for partial files; other names only have to
    // exist.
    if (name.ends_with(".mlmodelc")) {
      bool bad = false;
      try {
        validateCompiledModelLayout(p, name);
      } catch (const FileError&) {
        bad = true;
      }
      if (bad || holdsPartial(p)) out.push_back(name);
    } else if (!pathExists(p)) {
      out.push_back(name);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

void ModelCache::validateCompiledModelLayout(const fs::path& modelPath, const std::string& name) {
  std::error_code ec;
  // The order of the checks decides the error: nothing at the path gives fileNoSuchFile, while a
  // plain file or a folder without coremldata.bin gives fileReadCorruptFile.
  if (!pathExists(modelPath)) {
    throw FileError(FileError::fileNoSuchFile, modelPath.string(), "Model file not found: " + name);
  }
  if (!fs::is_directory(modelPath, ec)) {
    throw FileError(FileError::fileReadCorruptFile, modelPath.string(), "Model path is not a directory: " + name);
  }
  fs::path data = modelPath / "coremldata.bin";
  if (!pathExists(data)) {
    componentLogger<"DownloadUtils">().error("Missing coremldata.bin in " + name);
    throw FileError(FileError::fileReadCorruptFile, data.string(), "Missing coremldata.bin in model: " + name);
  }
}

void ModelCache::verifyModelsPresent(const fs::path& folder, const NameSet& models) {
  auto missing = missingModels(folder, models);
  if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
}

std::vector<std::string> ModelCache::undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& folder,
                                                     const std::optional<std::string>& subPath) {
  std::vector<std::string> out;
  for (const RemoteFile& f : remote) {
    // A size of zero or less gives nothing to compare with, as for files listed with -1.
    if (f.size <= 0) continue;
    std::string rel = f.path;
    if (subPath) {
      std::string prefix = *subPath + "/";
      // Local folders leave out the sub-path: with int8, the listed int8/big.bin is looked up as
      // big.bin. A path outside the sub-path stays whole.
      if (rel.rfind(prefix, 0) == 0) rel = rel.substr(prefix.size());
    }
    int64_t local = sizeOf(folder / rel);
    if (local < f.size) {
      out.push_back(rel + " (" + std::to_string(local) + "/" + std::to_string(f.size) + " bytes)");
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

void ModelCache::prepareForDownload(const fs::path& folder, const std::string& revision) {
  // A current folder keeps its files, so an interrupted download can go on from what is there.
  if (isCurrent(folder, revision)) {
    fs::create_directories(folder);
    return;
  }
  if (pathExists(folder)) fs::remove_all(folder);
  fs::create_directories(folder);
  // The marker is written before any file arrives. If the download then stops halfway, the next
  // call finds the folder current and does not empty it again.
  if (revision != "main") writeFileAtomically(folder / kRevisionMarker, revision + "\n");
}

void ModelCache::createDirectoryRobustly(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return;
  fs::path reached = "/";
  fs::path relative = folder.is_absolute() ? folder.relative_path() : folder;
  if (!folder.is_absolute()) reached = fs::current_path();
  // Walks down from the root, or from the working directory for a relative path, to find the first
  // component that is absent or not a folder.
  for (const auto& component : relative) {
    if (component.empty() || component == ".") continue;
    reached /= component;
    // Below an absent component nothing can be in the way, so the rest is created in one call.
    if (!pathExists(reached)) {
      fs::create_directories(folder);
      return;
    }
    if (fs::is_directory(reached, ec)) continue;
    componentLogger<"DownloadUtils">().warning("Removing file blocking directory creation: " + reached.string());
    // For a symbolic link this removes the link and leaves its target alone.
    fs::remove(reached);
    fs::create_directory(reached);
  }
}

void ModelCache::purgeCorruptedCache(const fs::path& folder) {
  std::error_code ec;
  if (!pathExists(folder)) return;
  // The error code overload keeps a failed deletion from throwing; the failure is logged and the
  // caller goes on.
  fs::remove_all(folder, ec);
  if (!ec) {
    componentLogger<"DownloadUtils">().info("Successfully deleted corrupted cache at " + folder.string());
    return;
  }
  if (ec == std::errc::no_such_file_or_directory) return;
  componentLogger<"DownloadUtils">().warning("Failed to delete cache: " + ec.message());
  componentLogger<"DownloadUtils">().info("Will attempt to overwrite during re-download");
}

void writeFileAtomically(const fs::path& path, const std::string& content) {
  // On the heap: a thread_local object's bytes are set up in every thread
  // the process starts, not only in those that write files.
  static thread_local std::unique_ptr<std::mt19937_64> rng;
  if (!rng) rng = std::make_unique<std::mt19937_64>(std::random_device{}());
  fs::path tmp = path;
  // The suffix keeps the temporary file in the folder of the target, hence on the same file
  // system, which rename needs. The random number keeps writers of the same path apart.
  tmp += ".tmp-" + std::to_string((*rng)());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + tmp.string());
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop continues from what was accepted; an
  // interrupted call is repeated.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close and unlink may overwrite it.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::system_error(err, std::generic_category(), "write " + tmp.string());
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), "rename " + path.string());
  }
}

}  // namespace voxlet::download
