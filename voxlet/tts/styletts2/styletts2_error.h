// StyleTTS2Error: the StyleTTS2 engine's error, with its user-facing English
// description as what(). Only the cases its English front end throws stand so
// far; the engine adds the rest.
#pragma once

#include <stdexcept>
#include <string>

namespace voxlet::tts {

class StyleTTS2Error : public std::runtime_error {
 public:
  enum class Kind { downloadFailed, phonemizationFailed };

  static StyleTTS2Error downloadFailed(const std::string& value) {
    return {Kind::downloadFailed, "StyleTTS2 download failed: " + value};
  }
  static StyleTTS2Error phonemizationFailed(const std::string& value) {
    return {Kind::phonemizationFailed, "StyleTTS2 phonemization failed: " + value};
  }
  Kind kind() const { return kind_; }

 private:
  StyleTTS2Error(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
  Kind kind_;
};

}  // namespace voxlet::tts
