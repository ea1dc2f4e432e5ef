/*
 * Stateless helpers that round times, join text and find the word being spoken at a given moment.
 */
#include "src/app/flows/model_hooks.h"

#include <cmath>

namespace corvel::app {

long long wholeMilliseconds(double seconds) { return std::llround(seconds * 1000); }

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::optional<std::int64_t> lastWordStartingBy(const std::vector<core::Word>& words, double time) {
  // Scanning from the end makes the last of several qualifying words win; the signed index lets an
  // empty list skip the loop.
  for (auto i = static_cast<std::int64_t>(words.size()) - 1; i >= 0; --i) {
    if (words[static_cast<std::size_t>(i)].start <= time) return i;
  }
  return std::nullopt;
}

}  // namespace corvel::app
