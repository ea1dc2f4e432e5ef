// Makes a PocketTTS language pack complete in the local model cache: the
// bundles and constants of one placement and precision (fetched from the hub
// repository "Voxworks/pocket-tts-coreml" into <root>/Models/pocket-tts), the
// small files an older cache may lack, and single voices on demand. A pack
// counts as present only when every required bundle is complete (its marker
// file there and no partial file inside), never by the folder's existence.
// Stateless; blocking calls on the caller's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "voxlet/download/download_types.h"
#include "voxlet/model_names.h"
#include "voxlet/tts/pockettts/pocket_tts_constants.h"
#include "voxlet/tts/pockettts/pocket_tts_constants_loader.h"

namespace voxlet::tts::PocketTtsResourceDownloader {

// <root>/Models/pocket-tts, root being `directory` or the synthesis cache.
std::filesystem::path repositoryFolder(const std::optional<std::filesystem::path>& directory);
std::filesystem::path languageRoot(const std::filesystem::path& repositoryFolder, PocketTtsLanguage language);

// Returns the language root once the pack is complete; hub errors pass through.
std::filesystem::path ensureModels(PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                   const download::ProgressHandler& progressHandler = nullptr);
// The stored voice, downloaded first when it is not on disk.
PocketTtsVoiceData ensureVoice(const std::string& voice, PocketTtsLanguage language,
                               const std::filesystem::path& languageRoot);

// The shared encoder "mimi_encoderv2.mlmodelc" in the repository folder.
std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory);
// The pack's own "mimi_encoderv3.mlmodelc" when it can be had complete; no
// value otherwise (only a cancellation is thrown).
std::optional<std::filesystem::path> ensurePackMimiEncoder(PocketTtsLanguage language,
                                                           const std::optional<std::filesystem::path>& directory);

// Whether a repository path under the pack is left out of the download.
bool shouldSkipAsset(const std::string& path, const NameSet& required);
void removeUnusedFlowlmVariant(const std::filesystem::path& languageRoot, PocketTtsPrecision keeping);

}  // namespace voxlet::tts::PocketTtsResourceDownloader
