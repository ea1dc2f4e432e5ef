// DiarizerError: the diarizers' shared error, also thrown by the aligned-array
// helpers of the speech foundation. what() is the user-facing description.
#pragma once

#include <stdexcept>
#include <string>

namespace voxlet {

// Carries a machine-readable kind beside the text, so a handler can branch on kind() instead of
// parsing what().
class DiarizerError : public std::runtime_error {
 public:
  enum class Kind {
    processingFailed,
    notInitialized,
    modelDownloadFailed,
    modelCompilationFailed,
    embeddingExtractionFailed,
    invalidAudioData,
    memoryAllocationFailed,
    invalidArrayBounds,
  };

  static DiarizerError processingFailed(const std::string& message) {
    return DiarizerError(Kind::processingFailed, message);
  }
  // The base class needs its text before kind_ and message_ exist, which is why describe is static
  // and works from the arguments alone.
  explicit DiarizerError(Kind kind, const std::string& message = {})
      : std::runtime_error(describe(kind, message)), kind_(kind), message_(message) {}

  Kind kind() const { return kind_; }
  // The text carried by processingFailed; empty for the other kinds.
  const std::string& message() const { return message_; }

  // Only processingFailed includes the message in the text; for the other kinds the wording is
  // fixed and a message passed in is reachable only through message().
  static std::string describe(Kind kind, const std::string& message) {
    switch (kind) {
      case Kind::processingFailed: return "Processing failed: " + message;
      case Kind::notInitialized: return "Diarization system not initialized. Call initialize() first.";
      case Kind::modelDownloadFailed: return "Failed to download required models.";
      case Kind::modelCompilationFailed: return "Failed to compile CoreML models.";
      case Kind::embeddingExtractionFailed: return "Failed to extract speaker embedding from audio.";
      case Kind::invalidAudioData: return "Invalid audio data provided.";
      case Kind::memoryAllocationFailed: return "Failed to allocate ANE-aligned memory.";
      case Kind::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
    }
    // Reached only by a value outside the enumerators. A new kind needs its own case above, or its
    // what() will be empty.
    return {};
  }

 private:
  Kind kind_;
  std::string message_;
};

}  // namespace voxlet
