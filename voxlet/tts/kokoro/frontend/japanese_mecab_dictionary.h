// JapaneseMecabDictionary: the morphological dictionary of the Japanese
// front-end, read in place from MeCab's binary files: the system and
// unknown-word lexicons ("sys.dic", "unk.dic", a double-array trie over token
// records and feature strings), the character table ("char.bin") and the
// connection-cost matrix ("matrix.bin").
//
// The files are mapped, checked once when opened and never copied; every
// lookup reads straight from their bytes, so opening builds no per-entry
// structure. Immutable after construction and safe to read from any thread.
// Check failures throw RuzuzaVavError (modelNotLoaded) with the message
// naming the file; file-system errors pass through unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/tts/kokoro/frontend/asset_bytes.h"

namespace voxlet::tts::kokoro {

class JapaneseMecabDictionary {
 public:
  struct Entry {
    int byteLength = 0;
    int leftID = 0;
    int rightID = 0;
    int cost = 0;
    int64_t featureOffset = 0;
    bool operator==(const Entry&) const = default;
  };

  // The first three comma-separated fields of a feature string; "*" reads empty.
  struct Feature {
    std::string first;
    std::string second;
    std::string third;
    bool operator==(const Feature&) const = default;
  };

  struct CharInfo {
    uint32_t categoryMask = 0;
    int defaultCategory = 0;
    int length = 0;
    bool group = false;
    bool invoke = false;
    bool operator==(const CharInfo&) const = default;
  };

  class Lexicon {
   public:
    // Reads and checks one lexicon file, naming it by its last path component.
    explicit Lexicon(const std::filesystem::path& url);
    Lexicon(std::shared_ptr<const AssetBytes> data, const std::string& name);

    struct Hit {
      int64_t value = 0;
      int length = 0;
      bool operator==(const Hit&) const = default;
    };
    // Every key that is a prefix of bytes[from...], shortest first.
    std::vector<Hit> commonPrefixSearch(std::string_view bytes, size_t from) const;
    std::vector<Entry> entries(std::string_view bytes, size_t from) const;
    // Appends the search's entries to `out` without a temporary list.
    void appendEntries(std::string_view bytes, size_t from, std::vector<Entry>& out) const;
    std::vector<Entry> entries(std::string_view exactKey) const;
    Feature feature(int64_t offset) const;

    int leftSize() const { return leftSize_; }
    int rightSize() const { return rightSize_; }
    size_t tokenCount() const { return tokenCount_; }

   private:
    std::shared_ptr<const AssetBytes> data_;
    size_t dartsOffset_ = 72;
    size_t dartsUnits_ = 0;
    size_t tokensOffset_ = 0;
    size_t tokenCount_ = 0;
    size_t featuresOffset_ = 0;
    size_t featuresLength_ = 0;
    int leftSize_ = 0;
    int rightSize_ = 0;
  };

  // Opens "sys.dic", "unk.dic", "char.bin" and "matrix.bin" of a folder.
  explicit JapaneseMecabDictionary(const std::filesystem::path& directory);

  // Checks one asset file by its name; other names only have to be non-empty.
  static void validateAsset(const std::string& name, const std::filesystem::path& url);
  // The individual checks, over the bytes of a file.
  static void validateLexicon(std::string_view bytes, const std::string& name);
  static void validateCharCategories(std::string_view bytes);
  static void validateConnectionMatrix(std::string_view bytes);

  CharInfo charInfo(uint32_t scalar) const;
  // The cost of joining right context r to a following left context l; 0
  // outside the matrix.
  int connectionCost(int rightID, int leftID) const {
    if (rightID < 0 || leftID < 0 || rightID >= leftSize_ || leftID >= rightSize_) return 0;
    return matrix_->i16(4 + 2 * (static_cast<size_t>(rightID) + static_cast<size_t>(leftSize_) * leftID));
  }

  const Lexicon& system() const { return *system_; }
  const Lexicon& unknown() const { return *unknown_; }
  const std::vector<std::string>& categoryNames() const { return categoryNames_; }
  int leftSize() const { return leftSize_; }
  int rightSize() const { return rightSize_; }

 private:
  std::unique_ptr<Lexicon> system_;
  std::unique_ptr<Lexicon> unknown_;
  std::shared_ptr<const AssetBytes> charData_;
  std::vector<std::string> categoryNames_;
  size_t charMapOffset_ = 0;
  std::shared_ptr<const AssetBytes> matrix_;
  int leftSize_ = 0;
  int rightSize_ = 0;
};

}  // namespace voxlet::tts::kokoro
