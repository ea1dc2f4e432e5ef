// The process's one audio device for WebRTC, in software: the framework never
// touches the sound hardware. The recording side takes the live programme
// mix (pushMix), resamples it to 48 kHz into a short ring and hands it to the
// framework in 10 ms blocks, paced by a thread of its own; the playout side
// asks the framework every 10 ms for the received mix and hands it, as 24 kHz
// floats, to the one current playout owner. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/base/uuid.h"
#include "src/platform/webrtc/webrtc.h"

namespace corvel::capture {

class LiveAudioDevice final : public platform::RtcAudioDevice {
 public:
  // The recorded-side ring: 16-bit samples, oldest first.
  struct Ring {
    static constexpr std::size_t capacity = 9'600;
    std::vector<std::int16_t> storage = std::vector<std::int16_t>(capacity, 0);
    std::size_t start = 0;
    std::size_t count = 0;
    void write(const std::vector<float>& samples);
    void read(std::int16_t* buffer, std::size_t length);
    void drop(std::size_t n);
  };
  // Linear interpolation with its state carried across blocks.
  struct Resampler {
    double rate = 0;
    double phase = 0;
    float last = 0;
    std::vector<float> run(const std::vector<float>& input, double from, double to);
  };

  static LiveAudioDevice& shared();
  LiveAudioDevice() = default;
  ~LiveAudioDevice() override;

  void pushMix(const std::vector<float>& samples, double sampleRate);
  base::Uuid claimPlayout(std::function<void(std::vector<float>)> onPlayout);
  void releasePlayout(const base::Uuid& id);
  std::function<void(std::vector<float>)> onPlayout();
  void setOnPlayout(std::function<void(std::vector<float>)> onPlayout);

  // The framework's side.
  bool initializeWithDelegate(platform::RtcAudioDeviceDelegate* delegate) override;
  bool terminateDevice() override;
  bool initializePlayout() override;
  bool startPlayout() override;
  bool stopPlayout() override;
  bool initializeRecording() override;
  bool startRecording() override;
  bool stopRecording() override;
  bool isPlaying();
  bool isRecording();
  bool hasThread();
  std::size_t heldCount();

 private:
  struct Exited {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  void updateThread();
  void run(int generation);
  void playout(std::int16_t* buffer);

  std::mutex lock_;
  std::function<void(std::vector<float>)> onPlayout_;
  std::optional<base::Uuid> playoutOwner_;
  platform::RtcAudioDeviceDelegate* delegate_ = nullptr;
  bool playoutReady_ = false;
  bool recordingReady_ = false;
  bool playing_ = false;
  bool recording_ = false;
  std::shared_ptr<Exited> thread_;
  int generation_ = 0;
  Ring held_;
  Resampler resampler_;
  base::DispatchQueue playoutQueue_{"live-audio-playout"};
};

}  // namespace corvel::capture
