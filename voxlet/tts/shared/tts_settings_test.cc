/*
 * Checks the small settings types the engines share: the spellings of compute presets, the backend
 * identifiers, the wording of TTSError and the choice of cache folder. The first three tests are
 * plain value checks. The cache test changes HOME, XDG_CACHE_HOME and the root override, which
 * belong to the whole process, so it restores the two variables and clears the override at its
 * end. Its EXPECT checks let a failed run go on to that cleanup.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <unordered_set>

#include "voxlet/tts/shared/tts_cache_directory.h"
#include "voxlet/tts/shared/tts_compute_unit_preset.h"
#include "voxlet/tts/shared/tts_error.h"
#include "voxlet/tts/tts_backend.h"

namespace voxlet::tts {
namespace {

TEST(TtsSettingsTest, ComputeUnitPresetSpellings) {
  // Letter case is ignored here ("ANE", "CpuAndGpu") and one preset may have several spellings,
  // but blanks are not trimmed: " cpu" gives no preset.
  const std::vector<std::pair<std::string, std::optional<TtsComputeUnitPreset>>> cli = {
      {"default", TtsComputeUnitPreset::defaultPreset}, {"ANE", TtsComputeUnitPreset::allAne},
      {"neural-engine", TtsComputeUnitPreset::allAne},   {"gpu", TtsComputeUnitPreset::cpuAndGpu},
      {"CpuAndGpu", TtsComputeUnitPreset::cpuAndGpu},    {"cpu", TtsComputeUnitPreset::cpuOnly},
      {" cpu", std::nullopt},                            {"M5", TtsComputeUnitPreset::aneTailGpu},
      {"", std::nullopt},                                {"tpu", std::nullopt},
  };
  for (const auto& [text, preset] : cli) EXPECT_EQ(computeUnitPresetFromCliValue(text), preset) << text;
  // Round trip: both written forms of a listed preset have to parse back to it, so a preset added
  // to the list without its parser entry fails here.
  for (auto p : allComputeUnitPresets()) {
    EXPECT_EQ(computeUnitPresetFromCliValue(cliValue(p)), p);
    EXPECT_EQ(computeUnitPresetFromRawValue(rawValue(p)), p);
  }
  EXPECT_EQ(computeUnitPresetFromRawValue("allane"), std::nullopt);
  EXPECT_EQ(uniformUnits(TtsComputeUnitPreset::defaultPreset), std::nullopt);
  EXPECT_EQ(uniformUnits(TtsComputeUnitPreset::aneTailGpu), std::nullopt);
  EXPECT_EQ(uniformUnits(TtsComputeUnitPreset::cpuOnly), ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(uniformUnits(TtsComputeUnitPreset::allAne), ml::MLComputeUnits::cpuAndNeuralEngine);
}

TEST(TtsSettingsTest, BackendsAndConstants) {
  // A set drops duplicates, so a size of nine shows that the nine enumerators are distinct values.
  std::unordered_set<TtsBackend> all{TtsBackend::pocketTts, TtsBackend::ruzuzaVav, TtsBackend::styletts2,
                                     TtsBackend::supertonic3, TtsBackend::luxtts, TtsBackend::neuTts,
                                     TtsBackend::doveruv, TtsBackend::chatterbox, TtsBackend::chatterboxNano};
  EXPECT_EQ(all.size(), 9u);
  EXPECT_EQ(std::hash<TtsBackend>()(TtsBackend::doveruv), std::hash<unsigned char>()(6));
  EXPECT_EQ(TtsConstants::recommendedVoice, "af_heart");
}

TEST(TtsSettingsTest, ErrorDescriptions) {
  EXPECT_STREQ(TTSError::modelNotFound("encoder").what(), "Model encoder not found");
  EXPECT_STREQ(TTSError::corruptedModel("x").what(), "Model x is corrupted");
  EXPECT_STREQ(TTSError::downloadFailed("offline").what(), "Download failed: offline");
  EXPECT_STREQ(TTSError::processingFailed("bad").what(), "Processing failed: bad");
}

TEST(TtsSettingsTest, CacheRootIsInTheHomeFolderAndCreatedOnce) {
  // The process id in the name keeps test processes running side by side out of each other's
  // folder.
  const auto home = std::filesystem::temp_directory_path() / ("tts-home-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  const char* saved = std::getenv("HOME");
  // The value is copied because a later setenv may invalidate the pointer from getenv; afterwards
  // the pointer serves just to tell an unset variable from an empty one.
  const std::string savedHome = saved ? saved : "";
  const char* savedXdg = std::getenv("XDG_CACHE_HOME");
  const std::string savedCacheHome = savedXdg ? savedXdg : "";
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(TtsCacheDirectory::ensure(), home / ".cache" / "voxlet");
  EXPECT_TRUE(std::filesystem::is_directory(home / ".cache" / "voxlet"));
  // The marker shows that a second ensure() leaves the existing folder and its contents alone.
  std::ofstream(home / ".cache" / "voxlet" / "marker") << "kept";
  EXPECT_EQ(TtsCacheDirectory::ensure(), home / ".cache" / "voxlet");
  EXPECT_TRUE(std::filesystem::exists(home / ".cache" / "voxlet" / "marker"));

  // A plain file there counts as present.
  std::filesystem::remove_all(home / ".cache");
  std::filesystem::create_directories(home / ".cache");
  std::ofstream(home / ".cache" / "voxlet") << "file";
  EXPECT_EQ(TtsCacheDirectory::ensure(), home / ".cache" / "voxlet");

  // The user's cache folder when it is set (a relative one is ignored).
  ::setenv("XDG_CACHE_HOME", (home / "xdg").c_str(), 1);
  EXPECT_EQ(TtsCacheDirectory::ensure(), home / "xdg" / "voxlet");
  EXPECT_TRUE(std::filesystem::is_directory(home / "xdg" / "voxlet"));
  ::setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(TtsCacheDirectory::ensure(), home / ".cache" / "voxlet");

  // An override is used as the root itself, with no "voxlet" added, and wins over both variables,
  // which are still set.
  TtsCacheDirectory::overrideRootForTesting(home / "elsewhere");
  EXPECT_EQ(TtsCacheDirectory::ensure(), home / "elsewhere");
  TtsCacheDirectory::overrideRootForTesting(std::nullopt);
  if (saved) ::setenv("HOME", savedHome.c_str(), 1);
  else ::unsetenv("HOME");
  if (savedXdg) ::setenv("XDG_CACHE_HOME", savedCacheHome.c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace voxlet::tts
