// Audio devices made of files: every WAV file in a folder is an input device
// with the file's channel count and rate, played in real time (or faster, for
// tests) with a monotonic host clock; two null outputs keep what they are
// given. It serves every test that needs no sound server and lets the studio
// run on a machine without microphones ("CORVEL_AUDIO_FILES", see
// AudioBackend).
//
// A device's uid is its file name ("studio.wav"), its name the file name
// without extension. A device plays on the wall clock like a microphone: it
// starts when its first stream opens and runs on whether a stream is open
// or not, so a stream opened (or reopened after a pause) t seconds later
// begins t × speed seconds into the file, as the loop or end rule has it.
// Frame f of a device's time line carries host time start + f / rate,
// start being the monotonic clock when the device started; with `speed`
// above 1 the buffers come that many times faster than their host times
// advance (the host times stay those of real-time capture). With speed 0
// there is no clock: every stream reads the file from its start as fast as
// it can, its host times counted from its own opening.
//
// Test controls: `vanish` takes a device away (its streams stop by
// themselves, watchers hear of it), `restore` brings it back, the delivered
// counters and `waitForDelivered` tell how far a device's file has been
// played, and `played` hands back what an output was given.
//
// Thread-safe. Streams and the backend share their state, so either may
// outlive the other.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/audio/audio_backend.h"

namespace corvel::platform {

struct FileAudioOptions {
  enum class AtEnd {
    loop,    // start the file again
    hold,    // deliver the last part padded with silence, then nothing more
    vanish,  // deliver the last part, then the device goes away
  };

  double speed = 1;  // 1: real time; 2: twice as fast; 0: as fast as possible
  AtEnd atEnd = AtEnd::loop;
  double outputLatency = 0.025;  // what the null outputs report as presentation latency
  double keepPlayedSeconds = 120;  // history kept per null output
};

class FileAudioBackend final : public AudioBackend {
 public:
  static constexpr const char* nullOutputUid = "null-output";
  static constexpr const char* nullSpeakerUid = "null-speaker";  // reports itself as a built-in speaker

  struct PlayedBlock {
    std::vector<float> samples;
    std::optional<double> startHost;
    double scheduledAt = 0;  // host time of the schedule() call
  };

  explicit FileAudioBackend(std::filesystem::path folder, FileAudioOptions options = {});
  ~FileAudioBackend() override;

  const std::filesystem::path& folder() const;
  const FileAudioOptions& options() const;

  std::vector<AudioDeviceInfo> devices() override;
  std::optional<std::string> defaultInputUid() override;
  std::unique_ptr<DeviceWatch> watchDevices(std::function<void()> onChange) override;
  std::unique_ptr<CaptureStream> openCapture(const std::string& uid, CaptureHandlers handlers) override;
  std::unique_ptr<PlaybackStream> openPlayback(const std::string& uid, double sampleRate,
                                               PlaybackHandlers handlers) override;

  void vanish(const std::string& uid);
  void restore(const std::string& uid);

  // File frames delivered by all streams of the device so far (padding not counted).
  std::int64_t deliveredFrames(const std::string& uid) const;
  // Complete passes through the device's file delivered so far.
  int deliveredPasses(const std::string& uid) const;
  // Waits until at least `frames` file frames of the device were delivered.
  bool waitForDelivered(const std::string& uid, std::int64_t frames, std::chrono::duration<double> timeout) const;
  // Waits until one whole pass of the device's file was delivered.
  bool waitForPass(const std::string& uid, std::chrono::duration<double> timeout) const;

  std::vector<PlayedBlock> played(const std::string& uid) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvel::platform
