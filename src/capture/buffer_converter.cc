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

namespace {

// Appends `chunk`'s frames to `into`, which holds `at` frames already and
// grows (keeping them) when it must. Both are float32 of one format.
bool append(std::unique_ptr<voxlet::AudioPCMBuffer>& into, std::uint32_t at, const voxlet::AudioPCMBuffer& chunk) {
  const std::uint32_t n = chunk.frameLength();
  const auto& format = chunk.format();
  if (into->frameCapacity() < at + n) {
    std::unique_ptr<voxlet::AudioPCMBuffer> bigger;
    try {
      bigger = std::make_unique<voxlet::AudioPCMBuffer>(format, std::max(at + n, 2 * into->frameCapacity()));
    } catch (const std::exception&) {
      return false;
    }
    bigger->setFrameLength(at);
    const auto from = into->floatChannelData();
    const auto to = bigger->floatChannelData();
    const std::size_t values = format.interleaved ? std::size_t{at} * format.channelCount : at;
    for (std::size_t c = 0; c < from.size() && c < to.size(); ++c) std::copy_n(from[c], values, to[c]);
    into = std::move(bigger);
  }
  into->setFrameLength(at + n);
  const auto from = chunk.floatChannelData();
  const auto to = into->floatChannelData();
  const std::size_t width = format.interleaved ? format.channelCount : 1;
  for (std::size_t c = 0; c < from.size() && c < to.size(); ++c) std::copy_n(from[c], n * width, to[c] + at * width);
  return true;
}

}  // namespace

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
  const double ratio = output_.sampleRate / source->format().sampleRate;
  const auto capacity = static_cast<std::uint32_t>(std::ceil(ratio * static_cast<double>(source->frameLength()))) + 32;
  std::uint32_t made = 0;
  if (!inputFormat_ || !(*inputFormat_ == source->format())) {
    // A new device rate: the old resampler's last milliseconds would
    // otherwise be dropped, and the stream would come out short by them.
    if (converter_) {
      if (!reuseBuffer(out_, output_, capacity)) return nullptr;
      if (!pull(nullptr, capacity, made)) made = 0;
    }
    converter_.reset();
    inputFormat_ = source->format();
    if (!(source->format() == output_)) converter_ = voxlet::AudioFormatConverter::make(source->format(), output_);
  }
  if (source->format() == output_) {
    if (made == 0) return source;
    if (!append(out_, made, *source)) return nullptr;
    return out_.get();
  }
  if (!converter_) return nullptr;
  if (made == 0 && !reuseBuffer(out_, output_, capacity)) return nullptr;
  if (!pull(source, capacity, made)) return nullptr;
  out_->setFrameLength(made);
  if (made == 0) return nullptr;
  return out_.get();
}

const voxlet::AudioPCMBuffer* BufferConverter::flush() {
  std::uint32_t made = 0;
  const bool drained = converter_ && reuseBuffer(out_, output_, 1024) && pull(nullptr, 1024, made);
  converter_.reset();
  inputFormat_.reset();
  if (!drained || made == 0) return nullptr;
  out_->setFrameLength(made);
  return out_.get();
}

bool BufferConverter::pull(const voxlet::AudioPCMBuffer* source, std::uint32_t capacity, std::uint32_t& made) {
  bool given = false;
  // The resampler may hold back more than one output buffer's worth from the
  // buffers before: it fills an output without asking for this buffer, and
  // would drop it if the call ended there. Ask again until the buffer has
  // been taken and everything it gave has come out.
  for (;;) {
    auto* chunk = reuseBuffer(chunk_, output_, capacity);
    if (!chunk) return false;
    const auto status = converter_->convert(*chunk, [&](std::uint32_t, voxlet::AudioFormatConverter::InputStatus& s) {
      if (!source) {
        s = voxlet::AudioFormatConverter::InputStatus::endOfStream;
        return static_cast<const voxlet::AudioPCMBuffer*>(nullptr);
      }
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
    if (status == voxlet::AudioFormatConverter::OutputStatus::error) return false;
    if (chunk->frameLength() > 0) {
      if (!append(out_, made, *chunk)) return false;
      made += chunk->frameLength();
    }
    if (status == voxlet::AudioFormatConverter::OutputStatus::endOfStream) break;
    // A chunk with room left means the converter had nothing more to give:
    // the buffer was taken (or never will be in this call, so asking again
    // would only spin).
    if (chunk->frameLength() < chunk->frameCapacity()) break;
  }
  return true;
}

}  // namespace corvel::capture
