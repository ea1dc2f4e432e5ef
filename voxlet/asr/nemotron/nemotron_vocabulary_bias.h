// NemotronVocabularyBias: the matcher behind the multilingual recognizer's
// custom-vocabulary bias. Built once per vocabulary and tokenizer, it turns the
// terms into normalized scalar forms (lower-cased, NFC, words marked with
// U+2581 as the tokenizer's pieces are), indexes their prefixes in a trie, keeps
// the recent emitted text as a short tail, and answers which tokens would start
// a term or continue one the tail has begun, each with its boost.
//
// It reads a term's spellings (its text and aliases) and its weight, the
// requested boost. Owned by one recognizer and used only under its lock; no
// lock of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "voxlet/asr/vocabulary/custom_vocabulary.h"

namespace voxlet {

class NemotronVocabularyBias {
 public:
  static constexpr float kMaxWeight = 6.0f;

  struct Candidate {
    int64_t tokenId = 0;
    float boost = 0;
    bool operator==(const Candidate&) const = default;
  };
  struct Entry {
    std::vector<char32_t> pieceForm;
    float boost = 0;
  };

  // Nothing when no surface of any term survives the weight and length guards.
  static std::unique_ptr<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm>& terms,
                                                      const std::map<int64_t, std::string>& pieces,
                                                      float defaultBoost);

  // Records an emitted token; ids without a normalized piece change nothing.
  void observe(int64_t tokenId);
  // Tokens that start a term, plus tokens that continue a term the recent text
  // began; cached until the next observed piece.
  const std::vector<Candidate>& candidates();
  // Forgets the emitted text.
  void resetMatchState();
  // Puts back a tail taken earlier (a chunk that failed is decoded again).
  void restoreTail(std::vector<char32_t> tail);

  const std::vector<Entry>& entries() const { return entries_; }
  size_t tailCap() const { return tailCap_; }
  const std::vector<char32_t>& tail() const { return tail_; }

  // The spellings of a term that pass the guards (unchanged), empty when none.
  static std::vector<std::string> usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost);
  // The boost a term is used with: its weight up to 6.0, else the default.
  static float boostOf(const CustomVocabularyTerm& term, float defaultBoost);
  static std::vector<char32_t> pieceForm(const std::string& surface);

 private:
  struct TrieNode {
    std::unordered_map<uint32_t, std::unique_ptr<TrieNode>> children;
    std::vector<size_t> entryIndices;
  };

  NemotronVocabularyBias() = default;
  void accumulate(const Entry& entry, size_t offset, std::unordered_map<int64_t, float>& into) const;

  std::vector<Entry> entries_;
  TrieNode trieRoot_;
  std::unordered_map<int64_t, float> freshStartCandidates_;
  std::unordered_map<std::string, std::vector<int64_t>> idsByPiece_;
  std::unordered_map<int64_t, std::vector<char32_t>> pieceById_;
  std::vector<char32_t> tail_;
  size_t tailCap_ = 0;
  std::optional<std::vector<Candidate>> cached_;
};

}  // namespace voxlet
