// libFuzzer target over the text normalization library's C interface: any
// bytes (invalid UTF-8, length-changing capitals, huge numbers) must give
// NULL or a valid UTF-8 string, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "voxlet/itn/nemo_normalization.h"
#include "voxlet/itn/text.h"

namespace {

void check(char* r) {
  if (r == nullptr) return;
  if (!voxlet::itn::text::is_valid_utf8(r)) std::abort();
  nemo_free_string(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* t = text.c_str();  // stops at the first NUL, as a C caller's would
  switch (selector % 8) {
    case 0: check(nemo_normalize(t)); break;
    case 1: check(nemo_normalize_sentence(t)); break;
    case 2: check(nemo_normalize_sentence_with_options(t, selector & 8, (selector >> 4) % 4, selector & 16)); break;
    case 3: check(nemo_tn_normalize(t)); break;
    case 4: check(nemo_tn_normalize_sentence(t)); break;
    case 5: {
      // A rule made of the text's two halves, then a lookup and its removal.
      std::string spoken = text.substr(0, text.size() / 2), written = text.substr(text.size() / 2);
      nemo_add_rule(spoken.c_str(), written.c_str());
      check(nemo_normalize(spoken.c_str()));
      check(nemo_normalize_sentence(spoken.c_str()));
      nemo_remove_rule(spoken.c_str());
      break;
    }
    default:
      check(nemo_normalize_sentence(t));
      check(nemo_tn_normalize_sentence(t));
      break;
  }
  return 0;
}
