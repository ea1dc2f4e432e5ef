// SSMLProcessor: turns text with SSML markup into plain text for synthesis
// plus the pronunciations fixed by phoneme elements.
//
// sub elements become their alias, say-as elements the spoken form of their
// content, phoneme elements their content (the phoneme string comes back as a
// TtsPhoneticOverride naming its word by index). Markup that is not
// recognised stays in the text as written, so malformed SSML reads as plain
// text and no word is lost. Stateless; never fails; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/tts/ssml/ssml_tag_parser.h"

namespace voxlet::tts {

struct SSMLProcessor {
  static SSMLProcessingResult process(std::string_view text);

  // Words that end before a byte position of a UTF-8 text: letters, numbers,
  // apostrophes and emoji make words, anything else ends one.
  static int64_t countWordsBeforeIndex(std::string_view text, size_t position);
  // The phoneme string trimmed and split at spaces (one token when it has none).
  static std::vector<std::string> tokenizePhonemes(std::string_view ph);
};

}  // namespace voxlet::tts
