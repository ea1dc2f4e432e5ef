// PocketTtsModelStore: one loaded PocketTTS language pack. `loadIfNeeded`
// has the resource downloader make the pack complete on disk, then opens the
// models of the placement, discovers their output names and reads the
// constants; the store counts as loaded only when every one of those steps
// succeeded, so a failed load is retried whole by the next call. Voices are
// resolved by name once and cached. Downloads and loads run outside the
// store's state lock, one at a time per kind (the pack, voices, the cloning
// encoder), so reads such as isLoaded() answer at once while one runs; the
// returned model set is a snapshot safe to use without the lock.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "voxlet/shared/single_flight.h"
#include "voxlet/tts/pockettts/pocket_tts_synthesis.h"
#include "voxlet/tts/pockettts/pocket_tts_voice_cloner.h"

namespace voxlet::tts {

class PocketTtsModelStore {
 public:
  PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                      PocketTtsComputeUnits computeUnits);

  void loadIfNeeded();
  bool isLoaded() const;
  // The loaded models, keys, constants and language root; throws
  // modelNotFound("PocketTTS constants not loaded") before a load.
  PocketTtsModelSet models() const;
  // A stored voice by name (cached by the name exactly as given).
  PocketTtsVoiceData voiceData(const std::string& voice);
  std::filesystem::path repoDir() const;

  // Voice cloning: the pack's own Mimi encoder when it has one, else the
  // shared encoder with the speaker projection (when its files are there).
  void loadMimiEncoderIfNeeded();
  bool isMimiEncoderAvailable() const;
  PocketTtsVoiceData cloneVoice(std::span<const float> samples);
  PocketTtsVoiceData cloneVoice(const std::filesystem::path& recording);

  PocketTtsLanguage language() const { return language_; }
  PocketTtsPrecision precision() const { return precision_; }
  PocketTtsModelPlacement placement() const { return placement_; }

 private:
  mutable std::mutex mutex_;  // the state below, never held across a download
  std::mutex loadMutex_;      // the pack's download and load
  SingleFlight<std::string> voiceDownloads_;  // one download per voice
  std::mutex encoderMutex_;   // the cloning encoder's download and load
  PocketTtsLanguage language_;
  std::optional<std::filesystem::path> directory_;
  PocketTtsPrecision precision_;
  PocketTtsModelPlacement placement_;
  PocketTtsComputeUnits computeUnits_;
  std::optional<PocketTtsModelSet> loaded_;
  std::map<std::string, PocketTtsVoiceData> voiceCache_;
  ml::MLModelPtr mimiEncoder_;
  bool mimiEncoderIsPackLocal_ = false;
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> projection_;

  std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();
  template <class Source>
  PocketTtsVoiceData clone(const Source& source);
};

}  // namespace voxlet::tts
