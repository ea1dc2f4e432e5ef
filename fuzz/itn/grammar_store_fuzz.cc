// libFuzzer target over the reader of stored grammars: any bytes, as a
// gzip member or wrapped into one so that the transducer's binary form
// behind it is reached, must decode or give a GrammarError, never read past
// the data or set aside memory for counts the data cannot hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "voxlet/itn/fst/grammar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // Odd selectors wrap the bytes in a sound gzip member.
  if ((data[0] & 1) != 0) bytes = voxlet::itn::fst::gzip_member(bytes, "fuzz.fst");
  try {
    voxlet::itn::fst::decode_gz(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  } catch (const voxlet::itn::fst::GrammarError&) {
  }
  return 0;
}
