// AudioFormatConverter: converts PCM from one format to another, pulling its
// input through a callback and keeping its resampler state across buffers.
//
// This is the package's stand-in for a platform audio converter: channels are
// reduced by averaging (or a mono source is copied to every channel), samples
// become 32-bit float, and the rate is changed by libsoxr. Input is pulled by
// an input block that answers with a buffer and a status; the converter fills
// one output buffer per convert() call. Output formats must be 32-bit float.
// One converter serves one stream on one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "voxlet/shared/audio_buffer.h"

namespace voxlet {

class AudioFormatConverter {
 public:
  enum class Quality {
    standard,   // soxr high quality (20-bit)
    mastering,  // soxr very high quality (28-bit)
  };
  enum class InputStatus { haveData, noDataNow, endOfStream };
  enum class OutputStatus { haveData, inputRanDry, endOfStream, error };
  // Answers a request for input: sets the status and returns the buffer for
  // haveData (null otherwise). The packet count is a hint.
  using InputBlock = std::function<const AudioPCMBuffer*(uint32_t packetCount, InputStatus& status)>;

  // A converter between the formats, or null when it cannot convert them.
  static std::unique_ptr<AudioFormatConverter> make(const AudioFormat& input, const AudioFormat& output,
                                                    Quality quality = Quality::standard);
  ~AudioFormatConverter();

  const AudioFormat& inputFormat() const { return input_; }
  const AudioFormat& outputFormat() const { return output_; }

  // Fills `output` (from frame 0, up to its capacity) and sets its frame
  // length. Returns endOfStream once the input has ended and everything is
  // flushed (the buffer may still hold the last frames), inputRanDry when the
  // block had nothing for now, error with `errorText` set when the input
  // buffer does not match the input format.
  OutputStatus convert(AudioPCMBuffer& output, const InputBlock& input, std::string* errorText = nullptr);

 private:
  AudioFormatConverter(const AudioFormat& input, const AudioFormat& output, Quality quality);
  // Appends one input buffer, mixed and resampled, to the pending samples.
  void consume(const AudioPCMBuffer& buffer);
  void flushResampler();
  void resampleInto(const float* samples, size_t frames);

  AudioFormat input_, output_;
  Quality quality_;
  void* soxr_ = nullptr;
  bool ended_ = false;
  // Pending output frames, interleaved in the output's channel count.
  std::vector<float> pending_;
  size_t pendingStart_ = 0;
  std::vector<float> mixed_;
  std::vector<float> resampled_;
};

}  // namespace voxlet
