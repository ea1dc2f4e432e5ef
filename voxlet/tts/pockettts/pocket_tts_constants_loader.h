// The plain data of a PocketTTS language pack, kept in its "constants_bin"
// folder: the beginning-of-sequence embedding, the text embedding table, the
// SentencePiece model, the optional vector placed before a cloned voice, and
// the stored voices (key/value cache snapshots in safetensors files). Every
// size and shape the engine relies on is checked here. Stateless and
// synchronous; files are read whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "voxlet/tts/pockettts/sentencepiece_tokenizer.h"

namespace voxlet::tts {

struct PocketTtsConstantsBundle {
  std::vector<float> bosEmbedding;    // latentDim floats
  std::vector<float> textEmbedTable;  // rows of embeddingDim floats; row k embeds token k
  std::shared_ptr<const SentencePieceTokenizer> tokenizer;
  std::optional<std::vector<float>> bosBeforeVoice;  // transformerDim floats
  size_t textEmbedRows() const;
};

struct PocketTtsVoiceCacheSnapshot {
  struct LayerCache {
    // [2, 1, cacheSeqLen, 16, 64] row-major: keys then values.
    std::vector<float> cache;
    int64_t offset = 0;  // positions the voice prompt filled
  };
  std::vector<LayerCache> layers;
  int cacheSeqLen = 0;
};

struct PocketTtsVoiceData {
  std::vector<float> audioPrompt;  // a cloned voice's prompt; empty for a stored voice
  int promptLength = 0;            // prompt frames
  std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
};

namespace PocketTtsConstantsLoader {

class LoadError : public std::runtime_error {
 public:
  enum class Kind { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };
  static LoadError fileNotFound(const std::string& label) { return {Kind::fileNotFound, label, 0, 0}; }
  static LoadError invalidSize(const std::string& message, int64_t expected, int64_t actual) {
    return {Kind::invalidSize, message, expected, actual};
  }
  static LoadError malformed(const std::string& message) { return {Kind::malformed, message, 0, 0}; }
  static LoadError tokenizerLoadFailed(const std::string& description) {
    return {Kind::tokenizerLoadFailed, description, 0, 0};
  }
  Kind kind() const { return kind_; }
  // The label, message or description the case carries.
  const std::string& message() const { return message_; }
  int64_t expected() const { return expected_; }
  int64_t actual() const { return actual_; }

 private:
  LoadError(Kind kind, const std::string& message, int64_t expected, int64_t actual);
  Kind kind_;
  std::string message_;
  int64_t expected_, actual_;
};

// Reads the pack at `directory` (its "constants_bin" folder).
PocketTtsConstantsBundle load(const std::filesystem::path& directory);
// Reads the stored voice `name` of the pack at `directory`; only letters,
// digits and "_" of the name are kept.
PocketTtsVoiceData loadVoice(const std::string& name, const std::filesystem::path& directory);

// The voice file's cache snapshot; `label` begins every message.
PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const std::filesystem::path& file, const std::string& label);
// The snapshot of a voice file's bytes.
PocketTtsVoiceCacheSnapshot parseVoiceSnapshot(std::vector<uint8_t> bytes, const std::string& label);
// The voice name with everything but letters, digits and "_" dropped.
std::string keptVoiceName(const std::string& name);

}  // namespace PocketTtsConstantsLoader
}  // namespace voxlet::tts
