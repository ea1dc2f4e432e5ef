// Any bytes as a Supertonic3 "tts.json" and voice style file, and as text for
// both engines' text paths: a configuration, a style or a clear error, and
// chunks that fit the models, never a crash.
#include <cstdint>
#include <string>

#include "voxlet/tts/styletts2/styletts2_text_cleaner.h"
#include "voxlet/tts/supertonic3/supertonic3_config.h"
#include "voxlet/tts/supertonic3/supertonic3_constants.h"
#include "voxlet/tts/supertonic3/supertonic3_manager.h"
#include "voxlet/tts/supertonic3/supertonic3_unicode_processor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace voxlet::tts;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto config = Supertonic3Config::decode(bytes);
    if (config.ae.sampleRate < 1 || config.ttl.latentDim < 1) __builtin_trap();
  } catch (const Supertonic3Error&) {
  }
  try {
    (void)Supertonic3VoiceStyleData::decode(bytes);
  } catch (const std::exception&) {
  }
  (void)StyleTTS2TextCleaner::encode(bytes, true);
  Supertonic3UnicodeProcessor processor;
  processor.indexer.assign(0x3200, 1);
  const std::string language = size % 2 ? "ko" : "en";
  try {
    for (const auto& chunk : Supertonic3Manager::speakableChunks(bytes, language)) {
      if (Supertonic3UnicodeProcessor::scalarCount(chunk, language) > Supertonic3Constants::textTFixed) __builtin_trap();
      (void)processor.encode({chunk}, {language});
    }
  } catch (const Supertonic3Error&) {
  }
  return 0;
}
