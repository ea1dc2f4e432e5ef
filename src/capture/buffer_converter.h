// Converts one stream of audio buffers to a fixed output format, keeping its
// resampler between buffers so that consecutive buffers join without gaps or
// clicks.
//
// For a mono output the chosen channels are first mixed down (their mean; an
// empty choice gives silence). A buffer already in the output format comes
// back as it is. The converter is made anew only when the input format
// changes, and what the old one still held (a resampler keeps several
// milliseconds back) comes out first, ahead of the new buffer's frames.
// One converter serves one stream from one thread; it allocates
// only when a format or a larger buffer first appears.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "voxlet/shared/audio_buffer.h"

namespace voxlet {
class AudioFormatConverter;
}

namespace corvel::capture {

// A buffer of `format` holding `frames` frames (its frame length set):
// `slot`'s own when it fits, else a new one kept in `slot`; null when the
// format cannot hold audio. Allocates only when the format or size grows.
voxlet::AudioPCMBuffer* reuseBuffer(std::unique_ptr<voxlet::AudioPCMBuffer>& slot, const voxlet::AudioFormat& format,
                                    std::uint32_t frames);

class BufferConverter final {
 public:
  explicit BufferConverter(const voxlet::AudioFormat& outputFormat);
  ~BufferConverter();
  BufferConverter(const BufferConverter&) = delete;
  BufferConverter& operator=(const BufferConverter&) = delete;

  const voxlet::AudioFormat& outputFormat() const { return output_; }

  // The buffer in the output format: `buffer` itself when it already is,
  // else a buffer of the converter's own, valid until the next call; null
  // when it cannot be converted or yields no frames (yet). `channels` picks
  // the channels of a mono mix (indices outside the buffer are ignored).
  const voxlet::AudioPCMBuffer* convert(const voxlet::AudioPCMBuffer& buffer,
                                        std::optional<std::span<const int>> channels = std::nullopt);
  // The frames the resampler still holds from the buffers before, in the
  // output format and valid until the next call; null when it holds none.
  // The next convert() starts a fresh stream.
  const voxlet::AudioPCMBuffer* flush();

 private:
  // Runs the converter into out_ after the `made` frames already there:
  // `source` once (or, null, the end of the stream) and everything it gives.
  bool pull(const voxlet::AudioPCMBuffer* source, std::uint32_t capacity, std::uint32_t& made);

  // The mono mix of the chosen channels, or null to go on with the buffer.
  const voxlet::AudioPCMBuffer* mixToMono(const voxlet::AudioPCMBuffer& buffer,
                                          std::optional<std::span<const int>> channels);

  voxlet::AudioFormat output_;
  std::unique_ptr<voxlet::AudioFormatConverter> converter_;
  std::optional<voxlet::AudioFormat> inputFormat_;
  std::unique_ptr<voxlet::AudioPCMBuffer> mono_;
  std::unique_ptr<voxlet::AudioPCMBuffer> out_;
  std::unique_ptr<voxlet::AudioPCMBuffer> chunk_;
};

}  // namespace corvel::capture
