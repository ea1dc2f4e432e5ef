// Signals from the realtime channel: decoding gives a signal or none; a signal
// encodes and decodes back equal, and opening it on a seal (whatever it holds)
// neither crashes nor accepts a MAC it did not make.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/core/internet/signal.h"
#include "src/link_crypto/signal_seal.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto signal = core::Signal::decode(core::ByteView(data, size));
  if (!signal) return 0;
  if (!(core::Signal::decode(signal->encoded()) == signal)) std::abort();
  crypto::SessionKey key{crypto::SecretBytes(core::Bytes(64, 0x42)), core::Bytes(16, 1)};
  crypto::SignalSeal seal(key, crypto::SignalRole::viewer);
  if (seal.open(*signal)) std::abort();  // a fuzzer cannot forge an HMAC-SHA-512 MAC
  return 0;
}
