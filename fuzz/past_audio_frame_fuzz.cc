// Past-session sound frames from the "playback" data channel: a frame that reads
// must write back to exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/core/link/past_playback.h"

using namespace corvel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  auto frame = PastAudioFrame::decode(bytes);
  if (!frame) return 0;
  const Bytes again = frame->encoded();
  if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) std::abort();
  return 0;
}
