// What RtcFactory was told, for the connections it makes from then on, and
// the process's audio device with the hub every connection shares.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "src/platform/webrtc/audio_hub.h"

namespace corvel::platform::webrtc_gst {

struct FactoryState {
  std::mutex mutex;
  std::vector<std::string> localAddresses;
  bool relayOnly = false;
  RtcAudioDevice* device = nullptr;
  AudioHub hub;
};

FactoryState& factoryState();

}  // namespace corvel::platform::webrtc_gst
