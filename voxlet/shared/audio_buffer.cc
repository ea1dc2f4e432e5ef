/*
 * Stores PCM audio as raw bytes and gives typed access to it. A format fixes sample width and
 * layout, a buffer allocates its blocks from that format, and a stream description translates to
 * and from the format. A captured sample buffer is read by turning its description into a format,
 * building a PCM buffer in it and copying the bytes over. Layout decides nearly every offset:
 * interleaved audio sits in one block, planar audio in one block per channel.
 */
#include "voxlet/shared/audio_buffer.h"

#include <cstring>
#include <stdexcept>

namespace voxlet {

size_t AudioFormat::bytesPerSample() const {
  switch (commonFormat) {
    case CommonFormat::pcmFloat32: return 4;
    case CommonFormat::pcmFloat64: return 8;
    case CommonFormat::pcmInt16: return 2;
    case CommonFormat::pcmInt32: return 4;
  }
  return 4;
}

std::string AudioFormat::description() const {
  const char* type = "Float32";
  switch (commonFormat) {
    case CommonFormat::pcmFloat32: type = "Float32"; break;
    case CommonFormat::pcmFloat64: type = "Float64"; break;
    case CommonFormat::pcmInt16: type = "Int16"; break;
    case CommonFormat::pcmInt32: type = "Int32"; break;
  }
  char rate[32];
  // %g keeps six significant digits and drops trailing zeros, so 48000.0 prints as 48000.
  std::snprintf(rate, sizeof rate, "%g", sampleRate);
  return "<" + std::to_string(channelCount) + " ch, " + rate + " Hz, " + type + (interleaved ? ", interleaved>" : ", deinterleaved>");
}

AudioPCMBuffer::AudioPCMBuffer(const AudioFormat& format, uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
  if (format.channelCount == 0) throw std::invalid_argument("An audio buffer needs at least one channel");
  // Written as a negated comparison so that a NaN rate is rejected along with zero and negative
  // ones.
  if (!(format.sampleRate > 0)) throw std::invalid_argument("An audio buffer needs a positive sample rate");
  // 100 frames of stereo float32 take one block of 800 bytes when interleaved, or two blocks of
  // 400 when planar. The bytes start at zero and frameLength_ stays 0 until setFrameLength is
  // called.
  size_t perChannel = static_cast<size_t>(frameCapacity) * format.bytesPerSample();
  if (format.interleaved)
    buffers_.assign(1, std::vector<uint8_t>(perChannel * format.channelCount));
  else
    buffers_.assign(format.channelCount, std::vector<uint8_t>(perChannel));
}

void AudioPCMBuffer::setFrameLength(uint32_t frames) { frameLength_ = std::min(frames, frameCapacity_); }

std::vector<float*> AudioPCMBuffer::floatChannelData() {
  std::vector<float*> out;
  if (format_.commonFormat != CommonFormat::pcmFloat32) return out;
  for (auto& b : buffers_) out.push_back(reinterpret_cast<float*>(b.data()));
  return out;
}

std::vector<const float*> AudioPCMBuffer::floatChannelData() const {
  std::vector<const float*> out;
  if (format_.commonFormat != CommonFormat::pcmFloat32) return out;
  for (const auto& b : buffers_) out.push_back(reinterpret_cast<const float*>(b.data()));
  return out;
}

float* AudioPCMBuffer::floatChannel(uint32_t channel) {
  // An interleaved buffer is refused even with one channel; floatChannelData() still gives a
  // pointer for it.
  if (format_.commonFormat != CommonFormat::pcmFloat32 || format_.interleaved || channel >= buffers_.size()) return nullptr;
  return reinterpret_cast<float*>(buffers_[channel].data());
}

const float* AudioPCMBuffer::floatChannel(uint32_t channel) const {
  // The non-const overload only looks up a pointer and writes nothing, and the result becomes
  // const again on return.
  return const_cast<AudioPCMBuffer*>(this)->floatChannel(channel);
}

float AudioPCMBuffer::sampleAt(uint32_t channel, uint32_t frame) const {
  // Neither index is checked: channel must be below channelCount and frame below the capacity. In
  // interleaved stereo, frame 3 of channel 1 is sample 3 * 2 + 1 = 7.
  size_t index = format_.interleaved ? static_cast<size_t>(frame) * format_.channelCount + channel : frame;
  const uint8_t* base = buffers_[format_.interleaved ? 0 : channel].data() + index * format_.bytesPerSample();
  switch (format_.commonFormat) {
    // The storage is plain bytes, so memcpy reads each value without relying on alignment or
    // aliasing.
    case CommonFormat::pcmFloat32: { float v; std::memcpy(&v, base, 4); return v; }
    case CommonFormat::pcmFloat64: { double v; std::memcpy(&v, base, 8); return static_cast<float>(v); }
    // Integer samples are divided by the size of their negative range: -32768 becomes -1.0 and
    // 16384 becomes 0.5.
    case CommonFormat::pcmInt16: { int16_t v; std::memcpy(&v, base, 2); return static_cast<float>(v) / 32768.0f; }
    case CommonFormat::pcmInt32: { int32_t v; std::memcpy(&v, base, 4); return static_cast<float>(static_cast<double>(v) / 2147483648.0); }
  }
  return 0;
}

std::optional<AudioFormat> AudioStreamBasicDescription::audioFormat() const {
  if (formatID != kFormatLinearPCM || channelsPerFrame == 0 || !(sampleRate > 0)) return std::nullopt;
  if (formatFlags & kFlagIsBigEndian) return std::nullopt;
  AudioFormat f;
  f.sampleRate = sampleRate;
  f.channelCount = channelsPerFrame;
  // Mono is normalised to non-interleaved whatever the flag says, since both layouts hold the same
  // bytes; it then compares equal to the format from monoFloat at that rate.
  f.interleaved = !(formatFlags & kFlagIsNonInterleaved) && channelsPerFrame > 1;
  if (formatFlags & kFlagIsFloat) {
    if (bitsPerChannel == 32) f.commonFormat = CommonFormat::pcmFloat32;
    else if (bitsPerChannel == 64) f.commonFormat = CommonFormat::pcmFloat64;
    else return std::nullopt;
  } else if (formatFlags & kFlagIsSignedInteger) {
    if (bitsPerChannel == 16) f.commonFormat = CommonFormat::pcmInt16;
    else if (bitsPerChannel == 32) f.commonFormat = CommonFormat::pcmInt32;
    else return std::nullopt;
  } else {
    return std::nullopt;
  }
  uint32_t sampleBytes = bitsPerChannel / 8;
  // A frame covers one channel when planar and all channels when interleaved: 16-bit stereo gives
  // 2 or 4 bytes. A bytesPerFrame of 0 is taken as unspecified; another mismatch, such as padded
  // samples, is rejected.
  uint32_t expectedFrameBytes = (formatFlags & kFlagIsNonInterleaved) ? sampleBytes : sampleBytes * channelsPerFrame;
  if (bytesPerFrame != 0 && bytesPerFrame != expectedFrameBytes) return std::nullopt;
  return f;
}

AudioStreamBasicDescription AudioStreamBasicDescription::describing(const AudioFormat& format) {
  AudioStreamBasicDescription d;
  d.sampleRate = format.sampleRate;
  d.channelsPerFrame = format.channelCount;
  d.bitsPerChannel = static_cast<uint32_t>(format.bytesPerSample() * 8);
  bool isFloat = format.commonFormat == CommonFormat::pcmFloat32 || format.commonFormat == CommonFormat::pcmFloat64;
  // Mono never gets the non-interleaved flag, and its frame size is one sample either way, so
  // audioFormat() accepts the result.
  d.formatFlags = (isFloat ? kFlagIsFloat : kFlagIsSignedInteger) | kFlagIsPacked |
                  (format.interleaved || format.channelCount == 1 ? 0 : kFlagIsNonInterleaved);
  d.bytesPerFrame = static_cast<uint32_t>(format.bytesPerSample()) * (format.interleaved ? format.channelCount : 1);
  d.bytesPerPacket = d.bytesPerFrame;
  return d;
}

int32_t AudioSampleBuffer::copyPCMData(int64_t frameOffset, int64_t frames, AudioPCMBuffer& into) const {
  constexpr int32_t kInvalidRange = -12731;
  // The layout is taken from the destination's format, so the caller must build that buffer from
  // this sample buffer's own description. The destination's frame length is left alone and must be
  // set by the caller.
  if (!formatDescription || frameOffset < 0 || frames < 0 || frameOffset + frames > numSamples) return kInvalidRange;
  if (static_cast<uint64_t>(frames) > into.frameCapacity()) return kInvalidRange;
  const AudioFormat& f = into.format();
  size_t sampleBytes = f.bytesPerSample();
  if (f.interleaved || f.channelCount == 1) {
    size_t frameBytes = sampleBytes * f.channelCount;
    size_t need = static_cast<size_t>(frameOffset + frames) * frameBytes;
    if (data.size() < need) return kInvalidRange;
    std::memcpy(into.buffers()[0].data(), data.data() + static_cast<size_t>(frameOffset) * frameBytes,
                static_cast<size_t>(frames) * frameBytes);
    return 0;
  }
  // Planes are spaced by the full numSamples, not by the frames requested. With 100 int16 samples
  // per channel, channel 1 starts at byte 200, and a frame offset of 10 reads from byte 220.
  size_t plane = static_cast<size_t>(numSamples) * sampleBytes;
  if (data.size() < plane * f.channelCount) return kInvalidRange;
  for (uint32_t c = 0; c < f.channelCount; ++c)
    std::memcpy(into.buffers()[c].data(), data.data() + c * plane + static_cast<size_t>(frameOffset) * sampleBytes,
                static_cast<size_t>(frames) * sampleBytes);
  return 0;
}

}  // namespace voxlet
