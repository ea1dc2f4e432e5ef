// The rendezvous server's ICE answer: decoding gives a whole answer or none,
// and whatever it gives makes a relay line and a peer configuration.
#include <cstddef>
#include <cstdint>

#include "src/capture/internet/ice_config.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = capture::IceConfig::decode(core::ByteView(data, size));
  if (!config) return 0;
  (void)capture::relayLine(*config);
  (void)config->rtcConfiguration();
  return 0;
}
