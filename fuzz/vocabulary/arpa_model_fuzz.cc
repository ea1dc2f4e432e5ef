// Any bytes as an ARPA file: a model or an error naming the line, never a crash.
#include <cstdint>
#include <string>

#include "voxlet/asr/vocabulary/arpa_language_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto lm = voxlet::ARPALanguageModel::parse(std::string(reinterpret_cast<const char*>(data), size), "fuzz.arpa");
    for (const auto& [word, entry] : lm.unigrams) (void)lm.score(word, word);
  } catch (const voxlet::ARPAError&) {
  }
  return 0;
}
