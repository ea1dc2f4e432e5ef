// The capture core: opens one audio input device and turns every 4096-frame
// buffer it delivers into the products the rest of the studio consumes —
// the programme (the mean of the chosen channels, optionally compressed
// channel by channel, in the canonical format), the same programme
// uncompressed, the transcription mix (the automatic mixer over the chosen
// channels), the raw samples of each chosen channel and of the timecode
// channel, per-channel and programme levels, the recording clock (seconds of
// programme delivered) and the sync map pairing that clock with host time.
//
// Ownership and threads: one owner (the application model) makes an input
// per recording, sets the callbacks before start() and calls start(), stop()
// and the setters on the main thread. The callbacks run on the capture
// stream's thread, in a fixed order per buffer (onTimecodeSamples,
// onHostAudio, onRawChannelAudio, onRawHostAudio, onChannelLevels,
// onTranscriptBuffer, onBuffer), never under the input's lock; spans and
// buffers they receive are valid only during the call. onInterrupted runs
// on the main thread when the device went away while running. The lock is
// held only for copies; converters, compressor and mixer states live on the
// stream's thread and are made once, not per buffer.
//
// Device queries never throw. start() throws AudioInputError, or the audio
// layer's own error (platform::AudioDeviceError) when the server refuses the
// stream. The clock, the sync map and startHostSeconds survive stop and start
// for the life of the instance.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "src/capture/audio_device.h"
#include "src/capture/audio_input_error.h"
#include "src/capture/buffer_converter.h"
#include "src/core/timing/auto_mixer.h"
#include "src/core/timing/compressor.h"
#include "src/core/timing/sync_map_builder.h"
#include "src/core/timing/timing_buffers.h"
#include "voxlet/shared/audio_buffer.h"

namespace corvel::platform {
class CaptureStream;
class DeviceWatch;
struct CaptureBuffer;
}  // namespace corvel::platform

namespace corvel::capture {

class AudioInput final {
 public:
  using BufferCallback = std::function<void(const voxlet::AudioPCMBuffer&)>;
  // Samples, their sample rate, the host time of the first in seconds.
  using HostSamplesCallback = std::function<void(std::span<const float>, double, double)>;
  // Keeps a device-list observer alive; drop it to stop observing.
  using DeviceObserver = std::unique_ptr<platform::DeviceWatch>;

  // 32-bit float, 48,000 Hz, one channel, non-interleaved.
  static const voxlet::AudioFormat& canonicalFormat();

  AudioInput();
  ~AudioInput();
  AudioInput(const AudioInput&) = delete;
  AudioInput& operator=(const AudioInput&) = delete;

  void start(const AudioDevice& device);
  void stop();
  void pause() { stop(); }

  double clock() const;
  float level() const;
  std::vector<float> channelLevels() const;
  float level(double delay) const;
  std::vector<float> channelLevels(double delay) const;
  std::optional<std::vector<int>> mixChannels() const;
  void setMixChannels(std::optional<std::vector<int>> channels);
  // The channels onRawChannelAudio delivers, in this order, whatever the
  // mix (so files written from them keep their channels when the mix
  // changes); none: the mixed channels.
  std::optional<std::vector<int>> rawChannels() const;
  void setRawChannels(std::optional<std::vector<int>> channels);
  std::optional<int> timecodeChannel() const;
  void setTimecodeChannel(std::optional<int> channel);
  core::CompressorSettings compressor() const;
  void setCompressor(const core::CompressorSettings& settings);
  core::SyncMap syncMap() const;
  std::optional<double> startHostSeconds() const;
  // Seconds of device audio the capture stream could not hand on since it
  // started (it gave silence in their place). Main thread.
  double droppedSeconds() const;
  // The running stream brings audio at the pace it is captured (see
  // platform::CaptureStream::isLive); true while stopped. Main thread.
  bool isLive() const;

  // The per-buffer chain, as the capture stream runs it; `hostTime` is the
  // capture time of the first frame when known. Tests feed it directly.
  void process(const voxlet::AudioPCMBuffer& buffer, std::optional<double> hostTime);

  BufferCallback onBuffer;
  std::function<void()> onInterrupted;
  // Raw RMS of every device channel, the clock at the buffer's start, the buffer's seconds.
  std::function<void(std::span<const float>, double, double)> onChannelLevels;
  // Timecode samples, the device rate, the clock at the buffer's start (none while stopped).
  std::function<void(std::span<const float>, double, std::optional<double>)> onTimecodeSamples;
  HostSamplesCallback onHostAudio;
  HostSamplesCallback onRawHostAudio;
  BufferCallback onTranscriptBuffer;
  // One raw sample array per chosen channel, the device rate, the host time.
  std::function<void(std::span<const std::span<const float>>, double, double)> onRawChannelAudio;

  static std::vector<AudioDevice> inputDevices();
  static std::vector<AudioDevice> outputDevices();
  static std::optional<AudioDevice> defaultInputDevice();
  static int channelCount(const AudioDevice& device);
  static bool isBuiltInSpeaker(const AudioDevice& device);
  // `handler` runs on the main thread after devices appear or go away.
  static DeviceObserver observeDeviceChanges(std::function<void()> handler);

 private:
  struct Levels {
    float mono = 0;
    std::vector<float> channels;
  };
  struct Life {
    AudioInput* input;
  };

  void deliver(const platform::CaptureBuffer& buffer);
  void stopEngine();
  void stoppedByItself();
  const voxlet::AudioPCMBuffer* compress(const voxlet::AudioPCMBuffer& buffer, std::optional<std::span<const int>> channels,
                                         std::optional<int> skip, const core::CompressorSettings& settings);
  const voxlet::AudioPCMBuffer* transcriptMix(const voxlet::AudioPCMBuffer& buffer,
                                              std::optional<std::span<const int>> channels, std::optional<int> skip);
  // The chosen channels that exist in the buffer and are not the timecode channel.
  void keptChannels(int count, std::optional<std::span<const int>> channels, std::optional<int> skip);

  // Tap-thread state.
  BufferConverter converter_{canonicalFormat()};
  BufferConverter rawConverter_{canonicalFormat()};
  BufferConverter transcriptConverter_{canonicalFormat()};
  core::AutoMixer autoMixer_;
  std::vector<core::Compressor> compressors_;
  std::vector<core::Compressor*> chosenCompressors_;
  std::vector<std::span<float>> compressSpans_;
  std::unique_ptr<voxlet::AudioPCMBuffer> device_;
  std::unique_ptr<voxlet::AudioPCMBuffer> compressed_;
  std::unique_ptr<voxlet::AudioPCMBuffer> transcriptMono_;
  std::vector<float> rawRms_;
  std::vector<int> mixedCopy_;
  std::vector<int> listCopy_;
  std::vector<int> rawCopy_;
  std::vector<int> kept_;
  std::vector<std::span<const float>> spans_;
  std::vector<float> mix_;

  // Shared with the main thread, under lock_.
  mutable std::mutex lock_;
  core::CompressorSettings compression_ = [] {
    core::CompressorSettings off;
    off.isOn = false;
    return off;
  }();
  core::ClockCounter counter_;
  float latestLevel_ = 0;
  std::vector<float> latestChannelLevels_;
  core::DelayLine<Levels> levelLine_{2.0};
  std::optional<std::vector<int>> mixed_;
  std::optional<std::vector<int>> raw_;
  std::optional<double> firstHostSeconds_;
  core::SyncMapBuilder syncBuilder_;
  std::optional<int> tcChannel_;

  // Main thread.
  std::unique_ptr<platform::CaptureStream> stream_;
  std::shared_ptr<Life> life_;
  bool isRunning_ = false;
};

}  // namespace corvel::capture
