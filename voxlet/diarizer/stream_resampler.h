// StreamResampler: changes the rate of one mono stream that arrives in
// pieces, keeping the resampler's filter state from piece to piece, so the
// output of many small pieces is the output of the whole stream: no edge
// artefacts at piece boundaries and no drift of the sample count. The last
// filter-delay's worth of output comes only with finish().
//
// One stream, one thread at a time; owned by the component that feeds it.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "voxlet/shared/audio_buffer.h"
#include "voxlet/shared/audio_format_converter.h"

namespace voxlet {

class StreamResampler {
 public:
  // Throws AudioConverterError(failedToCreateConverter) for rates it cannot convert.
  StreamResampler(double sourceRate, double targetRate);
  double sourceRate() const { return input_.sampleRate; }
  // Appends the output that the piece makes available to `out`.
  void push(std::span<const float> samples, std::vector<float>& out);
  // Ends the stream: appends the held-back tail. The resampler is spent afterwards.
  void finish(std::vector<float>& out);

 private:
  void drain(const AudioFormatConverter::InputBlock& block, std::vector<float>& out, size_t expected);
  AudioFormat input_, output_;
  std::unique_ptr<AudioFormatConverter> converter_;
};

}  // namespace voxlet
