/*
 * Runs every piece of a stream through one long-lived converter. push() and finish() differ only
 * in the input block they hand to drain(), which pulls output until the converter has no more to
 * give. The status that block reports decides whether the stream pauses or ends.
 */
#include "voxlet/diarizer/stream_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voxlet/shared/audio_converter.h"

namespace voxlet {

StreamResampler::StreamResampler(double sourceRate, double targetRate)
    : input_(AudioFormat::monoFloat(sourceRate)), output_(AudioFormat::monoFloat(targetRate)) {
  converter_ = AudioFormatConverter::make(input_, output_, AudioFormatConverter::Quality::mastering);
  if (!converter_) throw AudioConverterError(AudioConverterError::Kind::failedToCreateConverter);
}

void StreamResampler::drain(const AudioFormatConverter::InputBlock& block, std::vector<float>& out,
                            size_t expected) {
  // Room for one convert call, not a limit on the output, since the loop refills the buffer. For
  // 160 samples from 48 to 16 kHz, expected is 54 and the capacity 1024.
  const uint32_t capacity = static_cast<uint32_t>(std::max<size_t>(expected + 256, 1024));
  AudioPCMBuffer output(output_, capacity);
  while (true) {
    std::string errorText;
    auto status = converter_->convert(output, block, &errorText);
    if (status == AudioFormatConverter::OutputStatus::error) throw AudioConverterError::conversionFailed(errorText);
    const float* data = output.floatChannelData()[0];
    // Appended before the status is tested, so frames that come with the final status are kept.
    out.insert(out.end(), data, data + output.frameLength());
    if (status != AudioFormatConverter::OutputStatus::haveData) break;
  }
}

void StreamResampler::push(std::span<const float> samples, std::vector<float>& out) {
  if (samples.empty()) return;
  AudioPCMBuffer buffer(input_, static_cast<uint32_t>(samples.size()));
  buffer.setFrameLength(static_cast<uint32_t>(samples.size()));
  std::memcpy(buffer.floatChannelData()[0], samples.data(), samples.size() * sizeof(float));
  bool delivered = false;
  // The converter may ask again within one drain, so the piece is handed over once. After that,
  // noDataNow rather than endOfStream leaves the stream open for the next push.
  auto block = [&](uint32_t, AudioFormatConverter::InputStatus& status) -> const AudioPCMBuffer* {
    if (delivered) {
      status = AudioFormatConverter::InputStatus::noDataNow;
      return nullptr;
    }
    delivered = true;
    status = AudioFormatConverter::InputStatus::haveData;
    return &buffer;
  };
  const double ratio = output_.sampleRate / input_.sampleRate;
  drain(block, out, static_cast<size_t>(std::ceil(static_cast<double>(samples.size()) * ratio)));
}

void StreamResampler::finish(std::vector<float>& out) {
  auto block = [](uint32_t, AudioFormatConverter::InputStatus& status) -> const AudioPCMBuffer* {
    status = AudioFormatConverter::InputStatus::endOfStream;
    return nullptr;
  };
  drain(block, out, 4096);
}

}  // namespace voxlet
