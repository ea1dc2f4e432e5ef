// Audio devices of the sound server, through libpulse: PipeWire's pulse
// server on current desktops, PulseAudio elsewhere.
//
// Inputs are the server's sources except the monitors of its sinks (a
// monitor is a copy of an output, not a microphone); outputs are its sinks.
// A device's uid is the source or sink name, its name the description. Device
// queries share one connection, made at first use and made again after the
// server went away. Every stream has a connection and a loop thread of its
// own, so a slow consumer of one stream never holds up another or a query.
//
// Capture buffers are stamped from the stream's timing reports (the server's
// latency at the read position, smoothed by HostClockEstimator), not from
// the moment the data happened to arrive. Streams are never moved to another
// device: when theirs goes away they stop and say so.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/platform/audio/audio_backend.h"

namespace corvel::platform {

class PulseAudioBackend final : public AudioBackend {
 public:
  // `server` as libpulse takes it ("unix:/run/.../native"); none for the
  // environment's or the user's default server. Connects lazily.
  explicit PulseAudioBackend(std::optional<std::string> server = std::nullopt);
  ~PulseAudioBackend() override;

  std::vector<AudioDeviceInfo> devices() override;
  std::optional<std::string> defaultInputUid() override;
  std::unique_ptr<DeviceWatch> watchDevices(std::function<void()> onChange) override;
  std::unique_ptr<CaptureStream> openCapture(const std::string& uid, CaptureHandlers handlers) override;
  std::unique_ptr<PlaybackStream> openPlayback(const std::string& uid, double sampleRate,
                                               PlaybackHandlers handlers) override;

  // The machine's own speaker: a sink on an internal bus ("pci", "platform")
  // whose active port is a speaker, or which has no port to tell.
  // `activePortType` is the server's port type number (none without ports).
  static bool isBuiltInSpeaker(std::string_view bus, std::optional<int> activePortType);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvel::platform
