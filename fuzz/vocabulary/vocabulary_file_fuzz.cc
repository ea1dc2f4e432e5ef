// Any bytes as a vocabulary file, read in both forms: a clear error or a
// vocabulary, never a crash.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "voxlet/asr/vocabulary/custom_vocabulary.h"
#include "voxlet/asr/vocabulary/vocabulary_rescorer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The process id in the name keeps fuzzers running side by side from overwriting each other's
  // file.
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vocabulary-fuzz-" + std::to_string(::getpid()));
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // any reader opens the file.
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                               static_cast<std::streamsize>(size));
  for (auto read : {&voxlet::CustomVocabularyContext::loadVocabularyFile,
                    &voxlet::CustomVocabularyContext::loadFromSimpleFormat, &voxlet::CustomVocabularyContext::load}) {
    // Inside the loop, so that one reader's error still lets the next try the same file.
    try {
      auto v = read(file);
      for (const auto& t : v.terms) (void)voxlet::VocabularyRescorer::normalizeForSimilarity(t.text);
    } catch (const voxlet::CustomVocabularyError&) {
    }
  }
  return 0;
}
