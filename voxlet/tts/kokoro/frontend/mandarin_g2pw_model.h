// The g2pW polyphone model: MandarinBertTokenizer turns a text's characters
// into BERT inputs with the model's "vocab.txt", and MandarinG2pwModel runs the
// classifier once per polyphonic character, choosing among that character's
// readings in the polyphone catalog and answering the chosen label text.
//
// MandarinG2pwModel's state is fixed at construction and its operations run
// one at a time under its own lock; predictions run one after another. The
// Mandarin front-end keeps its dictionary readings when the model is absent or
// a call fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "voxlet/ml/ml_model.h"
#include "voxlet/tts/kokoro/frontend/mandarin_polyphone_catalog.h"

namespace voxlet::tts::kokoro {

class MandarinBertTokenizer {
 public:
  static constexpr int defaultMaxLength = 512;

  class LoadError : public std::runtime_error {
   public:
    static LoadError missingSpecialToken(const std::string& token) {
      return LoadError("BERT vocab is missing required special token '" + token + "'");
    }
    static LoadError emptyVocab(const std::filesystem::path& file) {
      return LoadError("BERT vocab at " + file.string() + " is empty");
    }

   private:
    explicit LoadError(const std::string& m) : std::runtime_error(m) {}
  };

  struct Encoded {
    std::vector<int32_t> inputIds;
    std::vector<int32_t> attentionMask;
    std::vector<int32_t> tokenTypeIds;
    std::vector<int> tokenPositionForChar;
    bool operator==(const Encoded&) const = default;
  };

  explicit MandarinBertTokenizer(std::unordered_map<std::string, int32_t> vocab);
  static MandarinBertTokenizer load(const std::filesystem::path& vocabURL);
  // The vocabulary of a "vocab.txt" text: token to its zero-based line.
  static std::unordered_map<std::string, int32_t> parseVocab(std::string_view text);

  // maxLength is at least 2; characters past maxLength - 2 are dropped.
  Encoded encode(const std::vector<std::string>& chars, int maxLength) const;

  int32_t clsId() const { return clsId_; }
  int32_t sepId() const { return sepId_; }
  int32_t padId() const { return padId_; }
  int32_t unkId() const { return unkId_; }
  const std::unordered_map<std::string, int32_t>& vocab() const { return vocab_; }

 private:
  std::unordered_map<std::string, int32_t> vocab_;
  int32_t clsId_ = 0, sepId_ = 0, padId_ = 0, unkId_ = 0;
};

class MandarinG2pwModel final {
 public:
  class InferenceError : public std::runtime_error {
   public:
    static InferenceError missingOutput(const std::string& name) {
      return InferenceError("g2pW model output '" + name + "' is missing");
    }
    static InferenceError shapeMismatch(const std::string& detail) {
      return InferenceError("g2pW shape mismatch: " + detail);
    }

   private:
    explicit InferenceError(const std::string& m) : std::runtime_error(m) {}
  };

  MandarinG2pwModel(ml::MLModelPtr model, MandarinBertTokenizer tokenizer, MandarinPolyphoneCatalog catalog,
                    int maxLength);

  // Position in `chars` to the chosen catalog label (bopomofo with tone mark),
  // for each target it could decide. Throws InferenceError or the model's
  // error; nothing partial is returned.
  std::map<int, std::string> disambiguate(const std::vector<std::string>& chars, const std::vector<int>& targets);

  const MandarinPolyphoneCatalog& catalog() const { return catalog_; }

 private:
  std::vector<float> predict(const MandarinBertTokenizer::Encoded& encoded, int targetPosition) const;

  std::mutex mutex_;
  ml::MLModelPtr model_;
  MandarinBertTokenizer tokenizer_;
  MandarinPolyphoneCatalog catalog_;
  int maxLength_;
};

}  // namespace voxlet::tts::kokoro
