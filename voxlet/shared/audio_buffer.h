// The package's own PCM types: an audio format, a PCM buffer in that format,
// and a captured sample buffer (the stand-in for a media framework's sample
// buffer: a stream description plus packed bytes).
//
// Buffers are plain single-owner objects; nothing here is synchronised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

enum class CommonFormat { pcmFloat32, pcmFloat64, pcmInt16, pcmInt32 };

struct AudioFormat {
  CommonFormat commonFormat = CommonFormat::pcmFloat32;
  double sampleRate = 16000;
  uint32_t channelCount = 1;
  bool interleaved = false;

  bool operator==(const AudioFormat&) const = default;
  // Bytes of one sample of one channel.
  size_t bytesPerSample() const;
  // "<2 ch, 48000 Hz, Float32, deinterleaved>"
  std::string description() const;
  // Mono, non-interleaved 32-bit float at the rate.
  static AudioFormat monoFloat(double sampleRate) { return AudioFormat{CommonFormat::pcmFloat32, sampleRate, 1, false}; }
};

class AudioPCMBuffer {
 public:
  // Throws std::invalid_argument for a format with no channels or a
  // non-positive rate.
  AudioPCMBuffer(const AudioFormat& format, uint32_t frameCapacity);

  const AudioFormat& format() const { return format_; }
  uint32_t frameCapacity() const { return frameCapacity_; }
  uint32_t frameLength() const { return frameLength_; }
  // Clamped to the capacity.
  void setFrameLength(uint32_t frames);

  // One pointer per channel for non-interleaved float32 (one pointer to the
  // interleaved samples otherwise); empty for other sample types.
  std::vector<float*> floatChannelData();
  std::vector<const float*> floatChannelData() const;
  // One channel's samples of a non-interleaved float32 buffer, without the
  // allocation of floatChannelData(); null for any other layout or channel.
  float* floatChannel(uint32_t channel);
  const float* floatChannel(uint32_t channel) const;
  // Raw storage: one block per channel (non-interleaved) or one block.
  std::vector<std::vector<uint8_t>>& buffers() { return buffers_; }
  const std::vector<std::vector<uint8_t>>& buffers() const { return buffers_; }

  // Sample `frame` of `channel` as a float, whatever the layout and type.
  float sampleAt(uint32_t channel, uint32_t frame) const;

 private:
  AudioFormat format_;
  uint32_t frameCapacity_;
  uint32_t frameLength_ = 0;
  std::vector<std::vector<uint8_t>> buffers_;
};

// A linear-PCM stream description as media frameworks carry it.
struct AudioStreamBasicDescription {
  static constexpr uint32_t kFormatLinearPCM = 0x6C70636D;  // 'lpcm'
  static constexpr uint32_t kFlagIsFloat = 1u << 0;
  static constexpr uint32_t kFlagIsBigEndian = 1u << 1;
  static constexpr uint32_t kFlagIsSignedInteger = 1u << 2;
  static constexpr uint32_t kFlagIsPacked = 1u << 3;
  static constexpr uint32_t kFlagIsNonInterleaved = 1u << 5;

  double sampleRate = 0;
  uint32_t formatID = kFormatLinearPCM;
  uint32_t formatFlags = 0;
  uint32_t bytesPerPacket = 0;
  uint32_t framesPerPacket = 1;
  uint32_t bytesPerFrame = 0;
  uint32_t channelsPerFrame = 0;
  uint32_t bitsPerChannel = 0;

  bool operator==(const AudioStreamBasicDescription&) const = default;
  // The matching format, or nothing for encodings the package does not read
  // (compressed, big-endian, unusual widths).
  std::optional<AudioFormat> audioFormat() const;
  static AudioStreamBasicDescription describing(const AudioFormat& format);
};

// Captured audio: an optional stream description, a sample count and the
// packed bytes (interleaved frames, or channel after channel when the
// description says non-interleaved).
struct AudioSampleBuffer {
  std::optional<AudioStreamBasicDescription> formatDescription;
  int64_t numSamples = 0;
  std::vector<uint8_t> data;

  // Copies `frames` frames into the buffer's storage; returns 0 or a non-zero
  // status when the bytes do not hold that many frames.
  int32_t copyPCMData(int64_t frameOffset, int64_t frames, AudioPCMBuffer& into) const;
};

}  // namespace voxlet
