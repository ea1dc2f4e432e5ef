// The error of the package's recognizers; what() is the user-facing description.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace voxlet {

// Carries a kind for code to branch on, a full sentence for the user in what(), and the bare
// detail in payload(). The constructor is private, so errors are made through the static
// functions, which keep the kind and its wording together. Kinds with a fixed sentence have an
// empty payload.
class ASRError : public std::runtime_error {
 public:
  enum class Kind {
    processingFailed,
    unsupportedPlatform,
    streamingConversionFailed,
    fileAccessFailed,
    encoderInstantiationFailed,
    notInitialized,
    invalidAudioData,
    modelLoadFailed,
    modelCompilationFailed,
  };

  // A message of "no tokens" reads "ASR processing failed: no tokens" in what() and stays "no
  // tokens" in the payload.
  static ASRError processingFailed(const std::string& message) {
    return ASRError(Kind::processingFailed, "ASR processing failed: " + message, message);
  }
  // No prefix is added, so the message must be a complete sentence for the user.
  static ASRError unsupportedPlatform(const std::string& message) {
    return ASRError(Kind::unsupportedPlatform, message, message);
  }
  // Only the underlying error's text is kept; its type is lost to whoever catches this.
  static ASRError streamingConversionFailed(const std::exception& underlying) {
    return ASRError(Kind::streamingConversionFailed,
                    std::string("Streaming audio conversion failed: ") + underlying.what(), underlying.what());
  }
  // The path appears in what() alone, not in the payload.
  static ASRError fileAccessFailed(const std::filesystem::path& url, const std::exception& underlying) {
    return ASRError(Kind::fileAccessFailed,
                    "Failed to access audio file at " + url.string() + ": " + underlying.what(), underlying.what());
  }
  static ASRError encoderInstantiationFailed(const std::string& reason) {
    return ASRError(Kind::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + reason, reason);
  }
  static ASRError notInitialized() {
    return ASRError(Kind::notInitialized, "AsrManager not initialized. Call initialize() first.", "");
  }
  // The limit is wording only and is not checked here; 300 ms at 16 kHz is 4800 samples.
  static ASRError invalidAudioData() {
    return ASRError(Kind::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.", "");
  }
  static ASRError modelLoadFailed() {
    return ASRError(Kind::modelLoadFailed, "Failed to load Parakeet CoreML models.", "");
  }
  static ASRError modelCompilationFailed() {
    return ASRError(Kind::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.", "");
  }

  Kind kind() const { return kind_; }
  // The payload text (message, reason or the underlying error's description).
  const std::string& payload() const { return payload_; }

 private:
  ASRError(Kind kind, const std::string& description, std::string payload)
      : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::string payload_;
};

}  // namespace voxlet
