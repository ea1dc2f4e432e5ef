// The sync event reader, fed in chunks whose sizes the input chooses, and the
// identifier parser on the same bytes. Every event read must write a line
// that reads back as the same event; an identifier parsed must print as text
// that parses back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "src/pop_pattern/sync_event.h"
#include "src/pop_pattern/upsi.h"

using namespace corvel::pop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string buffer;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    buffer += bytes.substr(at, chunk);
    for (const SyncEvent& e : SyncEvent::take(buffer)) {
      std::string line;
      try {
        line = e.line();
      } catch (...) {
        continue;  // a name that is not UTF-8 cannot be written
      }
      const auto back = SyncEvent::take(line);
      if (back.size() != 1 || !(back[0] == e) || !line.empty()) std::abort();
    }
    if (buffer.find('\n') != std::string::npos) std::abort();
  }
  if (const auto u = UPSI::fromText(bytes)) {
    const auto again = UPSI::fromText(u->text());
    if (!again || !(*again == *u)) std::abort();
  }
  return 0;
}
