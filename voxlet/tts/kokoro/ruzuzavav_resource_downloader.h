// RuzuzaVavResourceDownloader: makes sure the files of the Kokoro engine are in
// the synthesis cache and says where they are. The cache root is the synthesis
// cache folder ($XDG_CACHE_HOME/voxlet, default ~/.cache/voxlet); the models
// base is a directory the caller gives, else root/"Models"; each variant's
// repository folder is base/<the repository's folder name>
// ("kokoro-82m-coreml/ANE", "…/ANE-zh", "…/ANE-ja"), and the front-end assets
// shared by the variants live in base/"kokoro".
//
// Each step is self-contained, may be called again at any time, and touches
// the network only for what is missing or damaged. Whole repositories come
// through the model hub; single files through the asset downloader at
// registry base + "/" + repository + "/resolve/main/" + path, written
// atomically. Stateless (the files are the state); blocking; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/download/download_types.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/kokoro/ruzuzavav_constants.h"

namespace voxlet::tts::kokoro::RuzuzaVavResourceDownloader {

namespace fs = std::filesystem;
using OptionalDirectory = std::optional<fs::path>;

inline constexpr const char* modelsSubdirectory = "Models";

// The five files that make a compiled bundle complete, in the order tested.
const std::vector<std::string>& compiledBundleFiles();

// base / the variant repository's folder name. Throws the cache root's error.
fs::path repositoryDirectory(RuzuzaVavVariant variant, const OptionalDirectory& directory);

// Repairs legacy bundles, then makes sure the variant's required set is there
// and sound (compiled bundles pass the runtime's layout check, no partial
// files, the default voice pack has its size); damaged entries are removed and
// fetched again through the hub. Returns the repository folder.
fs::path ensureModels(RuzuzaVavVariant variant, const OptionalDirectory& directory,
                      const download::ProgressHandler& progressHandler = nullptr);

// The voice's raw pack file (522,240 bytes) in the repository folder, fetched
// as ".bin" or, for english/spanish/french, converted from "voices/<v>.json".
// Throws downloadFailed for a name without letters, digits or "_", and
// voiceNotFound when no form can be had.
fs::path ensureVoicePack(const std::string& voice, const fs::path& repoDirectory, RuzuzaVavVariant variant);

// Front-end assets.
fs::path ensureLexiconCache(const std::string& fileName, const OptionalDirectory& directory);
std::optional<fs::path> ensureEnglishLexicon(const OptionalDirectory& directory);
void ensureG2PAssets(const OptionalDirectory& directory, const download::ProgressHandler& progressHandler = nullptr);
void ensureMultilingualG2PAssets(const OptionalDirectory& directory,
                                 const download::ProgressHandler& progressHandler = nullptr);
fs::path ensureMandarinG2P(const fs::path& repoDirectory, const download::ProgressHandler& progressHandler = nullptr);
std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path& repoDirectory);
std::optional<fs::path> ensureMandarinG2pw(const fs::path& repoDirectory);
fs::path ensureJapaneseG2P(const fs::path& repoDirectory);

// Shared by the steps: the hub address of a file, and one file fetched and
// written atomically (logging "Cached <local name> (<KB> KB)").
std::string hubFileURL(const std::string& repositoryId, const std::string& path);
void fetchFile(const std::string& url, const std::string& description, const fs::path& destination);

namespace detail {
// The namespace's logger ("RuzuzaVavResourceDownloader").
const AppLogger& logger();
// A file, folder or link exists at the path (errors count as absent).
bool present(const fs::path& path);
// The configuration of every repository-wide download.
const download::DownloadConfig& repoConfig();
// The caller's directory, else the synthesis cache root / "Models".
fs::path modelsBase(const OptionalDirectory& directory);
}  // namespace detail

}  // namespace voxlet::tts::kokoro::RuzuzaVavResourceDownloader
