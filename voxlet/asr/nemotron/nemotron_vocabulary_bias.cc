/*
 * Suggests the tokens that could start or continue a boosted term after the text decoded so far.
 * make() brings terms and vocabulary pieces into one comparable form, indexes the pieces by text
 * and puts the terms into a prefix trie. observe() appends each decoded token to tail_, and
 * candidates() finds the suffixes of the tail that begin a term and collects the pieces that fit
 * next. The list is cached until the tail changes, and nothing is locked, so an instance serves
 * one decode at a time.
 */
#include "voxlet/asr/nemotron/nemotron_vocabulary_bias.h"

#include <cmath>

#include "voxlet/asr/nemotron/nemotron_text.h"
#include "voxlet/shared/asr_constants.h"
#include "voxlet/shared/string_utils.h"

namespace voxlet {

// A weight that is NaN or above kMaxWeight is replaced by the default, not clamped. Zero and
// negative weights pass through and make usableSurfaces() drop the term.
float NemotronVocabularyBias::boostOf(const CustomVocabularyTerm& term, float defaultBoost) {
  if (term.weight && !std::isnan(*term.weight) && *term.weight <= kMaxWeight) return *term.weight;
  return defaultBoost;
}

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const CustomVocabularyTerm& term,
                                                                float defaultBoost) {
  const float boost = boostOf(term, defaultBoost);
  // Written as a negation so that a NaN default is refused too; `boost <= 0` would let it through.
  if (!(boost > 0)) return {};
  std::vector<std::string> surfaces{term.text};
  if (term.aliases) surfaces.insert(surfaces.end(), term.aliases->begin(), term.aliases->end());
  std::vector<std::string> usable;
  for (const auto& surface : surfaces) {
    bool eastAsian = false;
    std::string compact;
    for (char32_t c : NemotronText::scalars(surface)) {
      eastAsian = eastAsian || NemotronText::isEastAsian(c);
      if (!NemotronText::isWhitespace(c)) NemotronText::appendUtf8(compact, c);
    }
    const size_t characters = StringUtils::characters(compact).size();
    // Short terms would match too much ordinary text. Spaces do not count, so "a b" has two
    // characters and is dropped, while two characters are enough once one of them is East Asian.
    if (characters >= (eastAsian ? 2u : 3u)) usable.push_back(surface);
  }
  return usable;
}

// Spells a surface the way the vocabulary pieces do. With _ for the word mark, "New  York" becomes
// _new_york: a run of white space gives one mark, and trailing space gives none.
std::vector<char32_t> NemotronVocabularyBias::pieceForm(const std::string& surface) {
  const std::string normalized = NemotronText::normalizedForMatching(surface);
  const std::vector<char32_t> all = NemotronText::scalars(normalized);
  const bool eastAsianStart = !all.empty() && NemotronText::isEastAsian(all.front());
  std::vector<char32_t> form;
  bool previousWasSpace = true;
  for (const std::string& character : StringUtils::characters(normalized)) {
    const std::vector<char32_t> cs = NemotronText::scalars(character);
    if (!cs.empty() && NemotronText::isWhitespace(cs.front())) {
      previousWasSpace = true;
      continue;
    }
    // The first scalar decides for the whole surface: after an East Asian start, later spaces
    // vanish without leaving a mark.
    if (previousWasSpace && !eastAsianStart) form.push_back(ASRConstants::sentencePieceWordBoundaryScalar);
    previousWasSpace = false;
    form.insert(form.end(), cs.begin(), cs.end());
  }
  return form;
}

std::unique_ptr<NemotronVocabularyBias> NemotronVocabularyBias::make(const std::vector<CustomVocabularyTerm>& terms,
                                                                     const std::map<int64_t, std::string>& pieces,
                                                                     float defaultBoost) {
  std::unique_ptr<NemotronVocabularyBias> bias(new NemotronVocabularyBias());
  for (const auto& term : terms) {
    const float boost = boostOf(term, defaultBoost);
    for (const auto& surface : usableSurfaces(term, defaultBoost)) {
      Entry entry{pieceForm(surface), boost};
      // No term is longer than this, so a longer tail could not add a match.
      bias->tailCap_ = std::max(bias->tailCap_, entry.pieceForm.size());
      bias->entries_.push_back(std::move(entry));
    }
  }
  // Callers get null when no term is usable, before the vocabulary is indexed.
  if (bias->entries_.empty()) return nullptr;
  for (const auto& [id, piece] : pieces) {
    // Bracketed pieces such as "<unk>" are left out of both maps, so they are never suggested and
    // leave the tail as it is when observed.
    if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') continue;
    std::string normalized = NemotronText::normalizedForMatching(piece);
    bias->pieceById_[id] = NemotronText::scalars(normalized);
    // Pieces that differ only in case share a key, so one text can lead to several ids.
    bias->idsByPiece_[std::move(normalized)].push_back(id);
  }
  for (size_t k = 0; k < bias->entries_.size(); ++k) {
    TrieNode* node = &bias->trieRoot_;
    for (char32_t c : bias->entries_[k].pieceForm) {
      auto& child = node->children[static_cast<uint32_t>(c)];
      if (!child) child = std::make_unique<TrieNode>();
      node = child.get();
      // Each node lists the terms that begin with the path to it, so a walk that ends there has
      // its matches at once.
      node->entryIndices.push_back(k);
    }
  }
  // The pieces that start a term do not depend on the tail, so they are collected once here.
  for (const auto& entry : bias->entries_) bias->accumulate(entry, 0, bias->freshStartCandidates_);
  return bias;
}

// Adds each piece that matches `entry` from `offset` on, whatever its length: for _new at offset 2
// it tries "e" and "ew". An id found more than once keeps its highest boost, and an offset at the
// end of the form, a completed term, adds nothing.
void NemotronVocabularyBias::accumulate(const Entry& entry, size_t offset,
                                        std::unordered_map<int64_t, float>& into) const {
  const auto& form = entry.pieceForm;
  if (offset >= form.size()) return;
  std::string piece;
  size_t nonMark = 0;
  for (size_t end = offset; end < form.size(); ++end) {
    NemotronText::appendUtf8(piece, form[end]);
    if (form[end] != ASRConstants::sentencePieceWordBoundaryScalar) ++nonMark;
    if (end == offset && form[end] == ASRConstants::sentencePieceWordBoundaryScalar) continue;  // the word mark alone
    auto it = idsByPiece_.find(piece);
    if (it == idsByPiece_.end()) continue;
    // A word start must carry at least two letters to count as a term's start.
    if (offset == 0 && form.front() == ASRConstants::sentencePieceWordBoundaryScalar && nonMark < 2) continue;
    for (int64_t id : it->second) {
      auto [slot, inserted] = into.try_emplace(id, entry.boost);
      if (!inserted && entry.boost > slot->second) slot->second = entry.boost;
    }
  }
}

void NemotronVocabularyBias::observe(int64_t tokenId) {
  auto it = pieceById_.find(tokenId);
  if (it == pieceById_.end()) return;
  tail_.insert(tail_.end(), it->second.begin(), it->second.end());
  if (tail_.size() > tailCap_) tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(tailCap_));
  cached_.reset();
}

// The reference holds only until the tail next changes. The order of the candidates is that of a
// hash map and must not be relied on.
const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
  if (cached_) return *cached_;
  // A new term may begin at any point, so the starting pieces are offered even in the middle of
  // another term.
  std::unordered_map<int64_t, float> map = freshStartCandidates_;
  const size_t length = tail_.size();
  // observe() trims the tail, but restoreTail() accepts any length, so the limit is applied again.
  const size_t first = length - std::min(tailCap_, length);
  for (size_t i = first; i < length; ++i) {
    const TrieNode* node = &trieRoot_;
    for (size_t j = i; j < length && node; ++j) {
      auto child = node->children.find(static_cast<uint32_t>(tail_[j]));
      node = child == node->children.end() ? nullptr : child->second.get();
    }
    if (!node) continue;
    // The walk got through the whole suffix, so length - i scalars of the term are already spoken.
    // With tail a_ne and term _new, i = 1 matches _ne, and offset 3 suggests "w".
    for (size_t index : node->entryIndices) accumulate(entries_[index], length - i, map);
  }
  std::vector<Candidate> out;
  out.reserve(map.size());
  for (const auto& [id, boost] : map) out.push_back({id, boost});
  cached_ = std::move(out);
  return *cached_;
}

void NemotronVocabularyBias::restoreTail(std::vector<char32_t> tail) {
  tail_ = std::move(tail);
  cached_.reset();
}

// Only the decoded text is forgotten; terms, pieces and trie stay ready for further decoding.
void NemotronVocabularyBias::resetMatchState() {
  tail_.clear();
  cached_.reset();
}

}  // namespace voxlet
