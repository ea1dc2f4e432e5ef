// Merging the token lists of consecutive chunks across their overlap.
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "voxlet/asr/parakeet/tdt/chunk_processor.h"
#include "voxlet/shared/asr_constants.h"
#include "voxlet/shared/string_utils.h"
#include "voxlet/asr/parakeet/token_deduplication/sequence_matcher.h"

namespace voxlet {

namespace {

// Negative values are ruled out before the category lookup and count as neither punctuation nor
// symbol.
bool isPunctuation(UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0; }
bool isSymbol(UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & U_GC_S_MASK) != 0; }
// A tab is a control character in Unicode, not a space separator, so it needs its own test. Line
// breaks don't count here; collapseSeamWordDuplicates() adds them where it trims.
bool isSpaceScalar(UChar32 c) { return c == 0x09 || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

bool startsWord(const std::string& piece) {
  return piece.starts_with(ASRConstants::sentencePieceWordBoundary) || piece.starts_with(' ');
}

// An unknown id yields an empty piece, which doesn't start a word, so its token stays attached to
// the word before it.
std::string pieceOf(const Vocabulary& vocabulary, int64_t id) {
  auto it = vocabulary.find(static_cast<int>(id));
  return it == vocabulary.end() ? std::string() : it->second;
}

}  // namespace

// True when the piece holds nothing but punctuation and symbols: "?!" passes, "a." doesn't. An
// empty piece passes as well, which is why spliceSafeTokenIds() tests for that itself.
bool ChunkProcessor::isSpliceSafePiece(const std::string& piece) {
  for (UChar32 c : StringUtils::scalars(piece))
    if (!isPunctuation(c) && !isSymbol(c)) return false;
  return true;
}

// Collects the tokens at which one list may be cut and another joined without splitting a word:
// word starts and pure punctuation. No value means that nothing is known about the pieces, and the
// merges then cut at any token; an empty set would mean that no token qualifies.
std::optional<std::set<int64_t>> ChunkProcessor::spliceSafeTokenIds(const Vocabulary& vocabulary) {
  if (vocabulary.empty()) return std::nullopt;
  std::set<int64_t> ids;
  for (const auto& [id, piece] : vocabulary)
    if (!piece.empty() && (startsWord(piece) || isSpliceSafePiece(piece))) ids.insert(id);
  return ids;
}

// Maps ids whose pieces differ only in case to one shared id, so that match() can treat them as
// equal. With "The" as 5 and "the" as 9, both map to 9, because its piece is the lowercase form.
std::optional<std::map<int64_t, int64_t>> ChunkProcessor::caseVariantCanonicalIds(const Vocabulary& vocabulary) {
  if (vocabulary.empty()) return std::nullopt;
  std::map<std::string, std::vector<int64_t>> groups;
  for (const auto& [id, piece] : vocabulary) groups[StringUtils::lowercased(piece)].push_back(id);
  std::map<int64_t, int64_t> map;
  for (auto& [key, ids] : groups) {
    // A piece without a case variant gets no entry; match() then relies on equal ids.
    if (ids.size() < 2) continue;
    // Sorting makes the fallback the lowest id, whatever order the vocabulary is iterated in. It
    // applies when no piece of the group is fully lowercase.
    std::sort(ids.begin(), ids.end());
    int64_t canonical = ids.front();
    for (int64_t id : ids)
      if (vocabulary.at(static_cast<int>(id)) == key) {
        canonical = id;
        break;
      }
    for (int64_t id : ids) map[id] = canonical;
  }
  if (map.empty()) return std::nullopt;
  return map;
}

// Raises a timestamp that runs backwards to the one before it, without reordering tokens: 10, 8,
// 12 becomes 10, 10, 12. Merging can produce such steps, because left and right time the same
// speech separately.
std::vector<DecodedToken> ChunkProcessor::enforceMonotonicTimestamps(std::vector<DecodedToken> tokens) {
  for (size_t i = 1; i < tokens.size(); ++i)
    tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
  return tokens;
}

// Finds the nearest token of `safeIds` at or before `endingAt`, which must be a valid index. The
// loop tests k before lowering it, so index 0 is examined and the unsigned counter doesn't wrap.
std::optional<size_t> ChunkProcessor::wordInitialIndex(const std::vector<DecodedToken>& list, size_t endingAt,
                                                       const std::set<int64_t>& safeIds) {
  for (size_t k = endingAt + 1; k-- > 0;)
    if (safeIds.count(list[k].token)) return k;
  return std::nullopt;
}

// Cuts the list from its last token in `safeIds` to the end. When it finds none it returns false
// and leaves the list as it was, which lets the caller try another way.
bool ChunkProcessor::popSeamWord(std::vector<DecodedToken>& list, const std::set<int64_t>& safeIds) {
  for (size_t k = list.size(); k-- > 0;) {
    if (safeIds.count(list[k].token)) {
      list.erase(list.begin() + static_cast<long>(k), list.end());
      return true;
    }
  }
  return false;
}

// Used when the overlap can't be aligned by tokens: left supplies what lies before the midpoint of
// the overlap, right what lies after. If left ends at 10 s and right starts at 8 s, the cut falls
// at 9 s.
std::vector<DecodedToken> ChunkProcessor::mergeByMidpoint(const std::vector<DecodedToken>& left,
                                                          const std::vector<DecodedToken>& right, double leftEndTime,
                                                          double rightStartTime, double frameDuration,
                                                          const std::optional<std::set<int64_t>>& safe) {
  const double midpoint = (leftEndTime + rightStartTime) * 0.5;
  // Stops at the first token at or past the midpoint, so it relies on timestamps that don't
  // decrease.
  auto firstAtOrAfter = [&](const std::vector<DecodedToken>& list) {
    size_t i = 0;
    while (i < list.size() && static_cast<double>(list[i].timestamp) * frameDuration < midpoint) ++i;
    return i;
  };
  size_t i = firstAtOrAfter(left), e = firstAtOrAfter(right);
  if (safe) {
    // Moves the left cut forward to the next word start, so a word begun before the midpoint is
    // kept whole. At 0 nothing of left is kept and there is no word to finish.
    if (i > 0 && i < left.size()) {
      while (i < left.size() && !safe->count(left[i].token)) ++i;
    }
    if (e < right.size()) {
      // Moves the right start forward as well, skipping the rest of a word whose beginning was cut
      // off. Without a later word start the position stays put, since moving it would drop the
      // rest of right.
      size_t k = e;
      while (k < right.size() && !safe->count(right[k].token)) ++k;
      if (k < right.size()) e = k;
    }
  }
  std::vector<DecodedToken> out(left.begin(), left.begin() + static_cast<long>(i));
  out.insert(out.end(), right.begin() + static_cast<long>(e), right.end());
  return out;
}

// Joins the lists along matched token pairs: left up to the first match, the matched tokens as
// left has them, the gaps between matches from whichever side has more tokens, then right after
// the last match. `matches` must not be empty and must ascend on both sides.
std::vector<DecodedToken> ChunkProcessor::mergeUsingMatches(const std::vector<std::pair<int64_t, int64_t>>& matches,
                                                            const std::vector<IndexedToken>& overlapLeft,
                                                            const std::vector<IndexedToken>& overlapRight,
                                                            const std::vector<DecodedToken>& left,
                                                            const std::vector<DecodedToken>& right,
                                                            const std::optional<std::set<int64_t>>& safe) const {
  std::vector<size_t> leftIdx, rightIdx;
  for (const auto& [l, r] : matches) {
    // Pairs index the overlap lists; `index` turns them back into positions in the full lists.
    leftIdx.push_back(static_cast<size_t>(overlapLeft[static_cast<size_t>(l)].index));
    rightIdx.push_back(static_cast<size_t>(overlapRight[static_cast<size_t>(r)].index));
  }
  std::vector<DecodedToken> out(left.begin(), left.begin() + static_cast<long>(leftIdx[0]));
  for (size_t k = 0; k < leftIdx.size(); ++k) {
    out.push_back(left[leftIdx[k]]);
    if (k + 1 < leftIdx.size()) {
      // The max keeps the end from falling below the start, so the unsigned lengths can't wrap.
      // With matches at left 4 and 7 and right 1 and 6, left offers 2 tokens and right 4, so right
      // fills the gap; a tie goes to left.
      const size_t lb = leftIdx[k] + 1, le = std::max(lb, leftIdx[k + 1]);
      const size_t rb = rightIdx[k] + 1, re = std::max(rb, rightIdx[k + 1]);
      if (re - rb > le - lb)
        out.insert(out.end(), right.begin() + static_cast<long>(rb), right.begin() + static_cast<long>(re));
      else
        out.insert(out.end(), left.begin() + static_cast<long>(lb), left.begin() + static_cast<long>(le));
    }
  }
  const size_t a = rightIdx.back() + 1;
  if (a >= right.size()) return out;
  // Right goes on with a new word, or nothing is known about word starts, so the rest can be
  // appended directly.
  if (!safe || safe->count(right[a].token)) {
    out.insert(out.end(), right.begin() + static_cast<long>(a), right.end());
    return out;
  }
  // Here right continues the word that contains the last match. That word is removed from the
  // output and taken whole from right, so its pieces come from one decoding. If right has "▁wal",
  // "king" and the match is "▁wal", the output drops its "▁wal" and resumes from right's.
  if (auto e = wordInitialIndex(right, rightIdx.back(), *safe)) {
    if (popSeamWord(out, *safe)) {
      out.insert(out.end(), right.begin() + static_cast<long>(*e), right.end());
      return out;
    }
  }
  // Without a word start on both sides, the word is finished from left instead and right resumes
  // at its next word start. If right has none, everything after the match is appended.
  for (size_t k = leftIdx.back() + 1; k < left.size() && !safe->count(left[k].token); ++k) out.push_back(left[k]);
  size_t f = a;
  while (f < right.size() && !safe->count(right[f].token)) ++f;
  out.insert(out.end(), right.begin() + static_cast<long>(f < right.size() ? f : a), right.end());
  return out;
}

// Tries the most reliable evidence first: a long run of equal tokens, then a common subsequence
// with gaps, then a cut by time alone. Timestamps are frames of 0.08 s, counted from the start of
// the recording in both lists.
std::vector<DecodedToken> ChunkProcessor::mergeChunks(const std::vector<DecodedToken>& left,
                                                      const std::vector<DecodedToken>& right,
                                                      const std::optional<std::set<int64_t>>& safe,
                                                      const std::optional<std::map<int64_t, int64_t>>& variants) const {
  if (left.empty()) return right;
  if (right.empty()) return left;
  // One frame is added because the last token still occupies its own: at frame 100 left ends at
  // 8.08 s. If right starts at frame 102, or 8.16 s, there is no overlap and the lists are simply
  // joined.
  const double leftEndTime = static_cast<double>(left.back().timestamp) * 0.08 + 0.08;
  const double rightStartTime = static_cast<double>(right.front().timestamp) * 0.08;
  if (leftEndTime <= rightStartTime) {
    std::vector<DecodedToken> out = left;
    out.insert(out.end(), right.begin(), right.end());
    return out;
  }
  std::vector<IndexedToken> overlapLeft, overlapRight;
  for (size_t i = 0; i < left.size(); ++i) {
    const double start = static_cast<double>(left[i].timestamp) * 0.08;
    const double end = start + 0.08;
    // The window is widened by overlapSeconds, so tokens that the two decodings timed differently
    // still get compared.
    if (end > rightStartTime - overlapSeconds) overlapLeft.push_back({static_cast<int64_t>(i), left[i], start, end});
  }
  for (size_t j = 0; j < right.size(); ++j) {
    const double start = static_cast<double>(right[j].timestamp) * 0.08;
    if (start < leftEndTime + overlapSeconds)
      overlapRight.push_back({static_cast<int64_t>(j), right[j], start, start + 0.08});
  }
  const size_t m = overlapLeft.size(), t = overlapRight.size();
  if (m < 2 || t < 2) return mergeByMidpoint(left, right, leftEndTime, rightStartTime, 0.08, safe);

  const double tolerance = overlapSeconds * 0.5;
  const bool useVariants = variants && !variants->empty();
  // Equal ids, or ids with the same case-folded entry, must also start within half the overlap of
  // each other. The time limit keeps a word said twice from matching its other occurrence.
  auto match = [&](const IndexedToken& a, const IndexedToken& b) {
    bool ids = a.token.token == b.token.token;
    if (!ids && useVariants) {
      auto ia = variants->find(a.token.token), ib = variants->find(b.token.token);
      ids = ia != variants->end() && ib != variants->end() && ia->second == ib->second;
    }
    return ids && std::fabs(a.start - b.start) < tolerance;
  };
  std::vector<std::pair<int64_t, int64_t>> best;
  for (size_t i = 0; i < m; ++i) {
    for (size_t j = 0; j < t; ++j) {
      if (!match(overlapLeft[i], overlapRight[j])) continue;
      std::vector<std::pair<int64_t, int64_t>> run;
      // Bounds are checked after a pair is added and before k grows, so the next comparison stays
      // inside both lists.
      for (size_t k = 0;; ++k) {
        if (!match(overlapLeft[i + k], overlapRight[j + k])) break;
        run.emplace_back(static_cast<int64_t>(i + k), static_cast<int64_t>(j + k));
        if (i + k + 1 >= m || j + k + 1 >= t) break;
      }
      // The strict comparison keeps the earliest of several equally long runs.
      if (run.size() > best.size()) best = std::move(run);
    }
  }
  // A run is trusted when it covers half of left's overlap, rounded down: with 7 tokens, 3 are
  // enough.
  if (best.size() >= std::max<size_t>(1, m / 2))
    return mergeUsingMatches(best, overlapLeft, overlapRight, left, right, safe);
  auto lcs = SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, match);
  if (!lcs.empty()) {
    std::vector<std::pair<int64_t, int64_t>> pairs;
    for (const auto& s : lcs) pairs.emplace_back(s.leftStartIndex, s.rightStartIndex);
    return mergeUsingMatches(pairs, overlapLeft, overlapRight, left, right, safe);
  }
  return mergeByMidpoint(left, right, leftEndTime, rightStartTime, 0.08, safe);
}

// Removes one of two neighbouring words that differ only in case, such as "Hello hello" left by a
// seam where the two decodings disagreed on the capital. Words with identical spelling are kept,
// since people do repeat themselves.
std::vector<DecodedToken> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<DecodedToken>& tokens,
                                                                     const Vocabulary& vocabulary) const {
  if (vocabulary.empty() || tokens.size() < 2) return tokens;
  // The overlap in frames, 25 for 2 s. Rounding guards against a quotient that lands just below
  // the whole number.
  const int64_t maxGap = static_cast<int64_t>(std::llround(overlapSeconds / 0.08));
  struct Word {
    std::vector<DecodedToken> tokens;
    std::string core;
    int64_t startTimestamp;
    bool endsSentence = false;
  };
  std::vector<Word> words;
  for (size_t i = 0; i < tokens.size(); ++i) {
    // The first token opens a word whatever its piece, so words.back() is valid on the next line.
    if (i == 0 || startsWord(pieceOf(vocabulary, tokens[i].token)))
      words.push_back({{}, "", tokens[i].timestamp, false});
    words.back().tokens.push_back(tokens[i]);
  }
  for (auto& w : words) {
    std::string text;
    for (const auto& t : w.tokens) {
      std::string p = pieceOf(vocabulary, t.token);
      if (p.starts_with(ASRConstants::sentencePieceWordBoundary))
        p.erase(0, ASRConstants::sentencePieceWordBoundary.size());
      else if (p.starts_with(' '))
        p.erase(0, 1);
      text += p;
    }
    auto sc = StringUtils::scalars(text);
    size_t b = 0, e = sc.size();
    auto trimmable = [](UChar32 c) { return isPunctuation(c) || isSpaceScalar(c) || c == 0x0A || c == 0x0D; };
    while (b < e && trimmable(sc[b])) ++b;
    while (e > b && trimmable(sc[e - 1])) --e;
    icu::UnicodeString core;
    for (size_t k = b; k < e; ++k) core.append(sc[k]);
    core.toUTF8String(w.core);
    // Looks at the text before trimming, because the core has already lost its closing
    // punctuation.
    w.endsSentence = !text.empty() && std::string(".?!:").find(text.back()) != std::string::npos;
  }
  std::vector<bool> kept(words.size(), true);
  // Index of the last word still kept, against which the next one is compared.
  std::optional<size_t> prev;
  for (size_t k = 0; k < words.size(); ++k) {
    const Word& cur = words[k];
    if (!prev || words[*prev].core.empty() || cur.core.empty() || words[*prev].core == cur.core) {
      prev = k;
      continue;
    }
    const Word& p = words[*prev];
    const std::string curLower = StringUtils::lowercased(cur.core);
    if (StringUtils::lowercased(p.core) != curLower) {
      prev = k;
      continue;
    }
    auto first = StringUtils::scalars(cur.core);
    // After a sentence end the second word may be a genuine new start, as in "Stop. stop", so both
    // stay. The same holds for words that don't begin with a letter.
    if (first.empty() || !u_isalpha(first.front()) || p.endsSentence) {
      prev = k;
      continue;
    }
    // Measured from start to start; words further apart than the overlap can't both come from one
    // seam.
    if (cur.startTimestamp - p.startTimestamp > maxGap) {
      prev = k;
      continue;
    }
    // The lowercase form wins: "hello Hello" loses the second word, "Hello hello" the first. When
    // the later word is dropped, `prev` stays, so a third copy is compared with the one that was
    // kept.
    if (cur.core != curLower) {
      kept[k] = false;
    } else {
      kept[*prev] = false;
      prev = k;
    }
  }
  std::vector<DecodedToken> out;
  for (size_t k = 0; k < words.size(); ++k)
    if (kept[k]) out.insert(out.end(), words[k].tokens.begin(), words[k].tokens.end());
  return out;
}

}  // namespace voxlet
