#include "src/capture/buffer_converter.h"

#include <algorithm>
#include <cmath>

#include "voxlet/shared/audio_format_converter.h"

namespace corvel::capture {
voxlet::AudioPCMBuffer* reuseBuffer(std::unique_ptr<voxlet::AudioPCMBuffer>& slot, const voxlet::AudioFormat& format,
                                    std::uint32_t frames) {
  if (!slot || !(slot->format() == format) || slot->frameCapacity() < frames) {
    try {
      slot = std::make_unique<voxlet::AudioPCMBuffer>(format, std::max<std::uint32_t>(frames, 1));
    } catch (const std::exception&) {
      slot.reset();
      return nullptr;
    }
  }
  slot->setFrameLength(frames);
  return slot.get();
}

BufferConverter::BufferConverter(const voxlet::AudioFormat& outputFormat) : output_(outputFormat) {}
BufferConverter::~BufferConverter() = default;

const voxlet::AudioPCMBuffer* BufferConverter::mixToMono(const voxlet::AudioPCMBuffer& buffer,
                                                        std::optional<std::span<const int>> channels) {
  const auto& format = buffer.format();
  const int count = static_cast<int>(format.channelCount);
  if (!channels && count == 1) return nullptr;
  if (format.commonFormat != voxlet::CommonFormat::pcmFloat32 || format.interleaved) return nullptr;
  const std::uint32_t frames = buffer.frameLength();
  auto* mono = reuseBuffer(mono_, voxlet::AudioFormat::monoFloat(format.sampleRate), frames);
  if (!mono) return nullptr;
  float* out = mono->floatChannel(0);
  std::fill_n(out, frames, 0.0f);
  int chosen = 0;
  auto add = [&](int c) {
    if (c < 0 || c >= count) return;
    const float* in = buffer.floatChannel(static_cast<std::uint32_t>(c));
    for (std::uint32_t i = 0; i < frames; ++i) out[i] += in[i];
    ++chosen;
  };
  if (channels) {
    for (int c : *channels) add(c);
  } else {
    for (int c = 0; c < count; ++c) add(c);
  }
  const float scale = chosen > 0 ? 1.0f / static_cast<float>(chosen) : 0.0f;
  for (std::uint32_t i = 0; i < frames; ++i) out[i] *= scale;
  return mono;
}

const voxlet::AudioPCMBuffer* BufferConverter::convert(const voxlet::AudioPCMBuffer& buffer,
                                                       std::optional<std::span<const int>> channels) {
  const voxlet::AudioPCMBuffer* source = &buffer;
  if (output_.channelCount == 1) {
    if (const auto* mono = mixToMono(buffer, channels)) source = mono;
  }
  if (source->format() == output_) return source;
  if (!inputFormat_ || !(*inputFormat_ == source->format())) {
    converter_ = voxlet::AudioFormatConverter::make(source->format(), output_);
    inputFormat_ = source->format();
  }
  if (!converter_) return nullptr;
  const double ratio = output_.sampleRate / source->format().sampleRate;
  const auto capacity =
      static_cast<std::uint32_t>(std::ceil(ratio * static_cast<double>(source->frameLength()))) + 32;
  auto* out = reuseBuffer(out_, output_, capacity);
  if (!out) return nullptr;
  bool given = false;
  const auto status = converter_->convert(*out, [&](std::uint32_t, voxlet::AudioFormatConverter::InputStatus& s) {
    // Handed over once; afterwards "no data now", never the end, so the
    // resampler keeps its state for the next buffer.
    if (given) {
      s = voxlet::AudioFormatConverter::InputStatus::noDataNow;
      return static_cast<const voxlet::AudioPCMBuffer*>(nullptr);
    }
    given = true;
    s = voxlet::AudioFormatConverter::InputStatus::haveData;
    return source;
  });
  if (status == voxlet::AudioFormatConverter::OutputStatus::error || out->frameLength() == 0) return nullptr;
  return out;
}

}  // namespace corvel::capture
