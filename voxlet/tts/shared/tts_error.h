// TTSError: the synthesis error shared by every engine, carrying its
// user-facing English description as what().
#pragma once

#include <stdexcept>
#include <string>

namespace voxlet::tts {

// Instances come from the four static factories, since the constructor is private; this ties each
// payload to the Kind that words it.
class TTSError : public std::runtime_error {
 public:
  enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

  static TTSError downloadFailed(const std::string& detail) { return {Kind::downloadFailed, detail}; }
  static TTSError corruptedModel(const std::string& name) { return {Kind::corruptedModel, name}; }
  static TTSError modelNotFound(const std::string& name) { return {Kind::modelNotFound, name}; }
  static TTSError processingFailed(const std::string& detail) { return {Kind::processingFailed, detail}; }

  Kind kind() const { return kind_; }
  // The payload: a detail or a model name.
  const std::string& detail() const { return detail_; }

 private:
  // The base class is built first, so the full sentence is made once here. The raw detail is
  // stored as well, letting a handler read the model name without parsing what().
  TTSError(Kind kind, const std::string& detail) : std::runtime_error(describe(kind, detail)), kind_(kind), detail_(detail) {}
  static std::string describe(Kind kind, const std::string& detail) {
    switch (kind) {
      case Kind::downloadFailed:
        return "Download failed: " + detail;
      case Kind::corruptedModel:
        return "Model " + detail + " is corrupted";
      case Kind::modelNotFound:
        return "Model " + detail + " not found";
      case Kind::processingFailed:
        // Leaves the switch for the return below it, which also gives a Kind outside the four
        // enumerators a message.
        break;
    }
    return "Processing failed: " + detail;
  }

  Kind kind_;
  std::string detail_;
};

}  // namespace voxlet::tts
