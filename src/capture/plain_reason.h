// Why something failed, in a sentence the operator can read, and the
// failing library's own words kept apart for whoever asks for the details.
// A library's message (a JSON parser's, the transfer library's, the file
// system's) names its own insides; shown as it is, it tells a person
// neither what went wrong nor what to do.
//
// Stateless; any thread.
#pragma once

#include <exception>
#include <string>

namespace corvel::capture {

struct PlainReason {
  // One sentence, capitalised and ending with a full stop.
  std::string sentence;
  // The failing code's own message, word for word.
  std::string details;
};

// `fallback` is the sentence when nothing better is known about the error
// and its own message is not one a person can read.
PlainReason plainReason(std::exception_ptr error, const std::string& fallback);

// Whether a message reads as a sentence for people rather than a library's
// insides (brackets, scope marks, markup, a parser's name).
bool readsAsSentence(const std::string& text);

}  // namespace corvel::capture
