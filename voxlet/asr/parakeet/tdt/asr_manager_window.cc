// Windows of a continuing stream: seam reconciliation between the previous
// window's last word and the new window, and duplicate removal.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "voxlet/asr/parakeet/tdt/asr_manager.h"
#include "voxlet/shared/asr_constants.h"
#include "voxlet/shared/string_utils.h"

namespace voxlet {

namespace {

std::vector<UChar32> scalars(std::string_view s) { return StringUtils::scalars(s); }

// Sums up the Unicode punctuation categories by mask. Symbols such as "$" or "+" lie outside that
// mask, so they count as word content. The test for a negative value keeps an invalid scalar away
// from the property lookup.
bool isPunct(UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0; }
bool isSpace(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Removes the word boundary mark wherever it occurs, not just at the front. Each pass shortens the
// string, so the loop ends.
std::string removeMarks(std::string s) {
  for (size_t at; (at = s.find(ASRConstants::sentencePieceWordBoundary)) != std::string::npos;)
    s.erase(at, ASRConstants::sentencePieceWordBoundary.size());
  return s;
}

// Trims by scalar value rather than by byte, so a whitespace character of several UTF-8 bytes goes
// as a whole and no sequence is cut in two.
std::string trimmedText(const std::string& s) {
  auto sc = scalars(s);
  size_t b = 0, e = sc.size();
  while (b < e && isSpace(sc[b])) ++b;
  while (e > b && isSpace(sc[e - 1])) --e;
  icu::UnicodeString u;
  for (size_t k = b; k < e; ++k) u.append(sc[k]);
  std::string out;
  u.toUTF8String(out);
  return out;
}

// A word may open with the boundary mark or with a plain space; both forms are accepted throughout
// the seam logic.
bool wordStart(const std::string& p) {
  return p.starts_with(ASRConstants::sentencePieceWordBoundary) || p.starts_with(' ');
}

// Strips one leading mark and then outer whitespace, so a piece opening with a plain space comes
// out the same as a marked one. A piece that is nothing but the mark gives an empty string, which
// callers must tell apart from punctuation.
std::string core(const std::string& p) {
  return trimmedText(p.starts_with(ASRConstants::sentencePieceWordBoundary)
                         ? p.substr(ASRConstants::sentencePieceWordBoundary.size())
                         : p);
}

// Compares the whole piece, so a joiner that still carries its boundary mark does not match;
// startsWordPiece removes the mark before asking.
bool isJoiner(const std::string& s) { return s == "'" || s == "\u2019" || s == "-"; }

// An empty string gives false just as pure punctuation does. Callers that care about the
// difference test for empty first.
bool coreHoldsNonPunctuation(const std::string& c) {
  for (UChar32 x : scalars(c))
    if (!isPunct(x)) return true;
  return false;
}

// A piece that continues the word before it.
bool continues(const std::string& p) {
  // An empty core counts as a continuation, so a token whose id has no vocabulary entry, turned
  // into an empty piece by transcribeChunk, does not split a word. Bare punctuation does not
  // continue a word; joiners are handled by the callers.
  if (wordStart(p)) return false;
  const std::string c = core(p);
  return c.empty() || coreHoldsNonPunctuation(c);
}

}  // namespace

// The test for empty keeps a bare boundary mark from passing as punctuation.
bool AsrManager::isPunctuationPiece(const std::string& piece) {
  const std::string c = core(piece);
  return !c.empty() && !coreHoldsNonPunctuation(c);
}

// Searches backwards for the last piece that opens a word. A word starting at index 0 is reported
// as none, because reconcileFinalWindowSeam needs at least one token before the trailing word (k
// >= 1).
std::optional<size_t> AsrManager::trailingWordStartIndex(const std::vector<std::string>& pieces) {
  for (size_t i = pieces.size(); i-- > 0;)
    if (wordStart(pieces[i])) return i == 0 ? std::nullopt : std::optional<size_t>(i);
  return std::nullopt;
}

// Marked punctuation opens a word only when it is a joiner with a plain continuation behind it:
// mark+"'" followed by "s" does, mark+"," followed by "s" does not. The index must be below
// pieces.size(), as it is not checked here.
bool AsrManager::startsWordPiece(const std::vector<std::string>& pieces, size_t index) {
  const std::string& p = pieces[index];
  if (!wordStart(p)) return false;
  if (!isPunctuationPiece(p)) return true;
  return isJoiner(trimmedText(removeMarks(p))) && index + 1 < pieces.size() && !wordStart(pieces[index + 1]) &&
         !isPunctuationPiece(pieces[index + 1]);
}

// Returns the index one past the word that opens at from. For mark+"don", "'", "t", "," the joiner
// and "t" are taken together, moving j from 1 to 3, and the comma stops the scan, so the result is
// 3. A joiner with nothing to join is left outside the word like other punctuation.
size_t AsrManager::wordExtent(const std::vector<std::string>& pieces, size_t from) {
  size_t j = from + 1;
  while (j < pieces.size()) {
    if (isJoiner(pieces[j]) && j + 1 < pieces.size() && !wordStart(pieces[j + 1]) &&
        !isPunctuationPiece(pieces[j + 1])) {
      j += 2;
    } else if (continues(pieces[j])) {
      ++j;
    } else {
      break;
    }
  }
  return j;
}

std::string AsrManager::wordCore(const std::vector<std::string>& pieces) {
  std::string joined;
  for (const auto& p : pieces) joined += p;
  for (size_t at; (at = joined.find(ASRConstants::sentencePieceWordBoundary)) != std::string::npos;)
    joined.replace(at, ASRConstants::sentencePieceWordBoundary.size(), " ");
  // The curly apostrophe takes three bytes in UTF-8, hence the fixed length of 3.
  for (size_t at; (at = joined.find("\u2019")) != std::string::npos;) joined.replace(at, 3, "'");
  std::string lower;
  // The root locale keeps lowercasing independent of the user's language; Turkish rules, for
  // example, would map "I" to a different letter.
  icu::UnicodeString::fromUTF8(joined).toLower(icu::Locale::getRoot()).toUTF8String(lower);
  auto sc = scalars(lower);
  size_t b = 0, e = sc.size();
  while (b < e && (isSpace(sc[b]) || isPunct(sc[b]))) ++b;
  while (e > b && (isSpace(sc[e - 1]) || isPunct(sc[e - 1]))) --e;
  icu::UnicodeString u;
  for (size_t k = b; k < e; ++k) u.append(sc[k]);
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Pairs each word's comparison form with the frame of its first piece. Pieces outside a word, such
// as separate punctuation or a leading fragment, are passed over.
std::vector<std::pair<std::string, int64_t>> AsrManager::words(const std::vector<std::string>& pieces,
                                                               const std::vector<int64_t>& timestamps, size_t upTo) {
  std::vector<std::pair<std::string, int64_t>> out;
  // Taking the smallest of the three lengths keeps every index valid for both vectors; a word that
  // crosses this limit is cut there.
  const size_t m = std::min({upTo, pieces.size(), timestamps.size()});
  for (size_t i = 0; i < m;) {
    if (startsWordPiece(pieces, i)) {
      const size_t e = std::min(wordExtent(pieces, i), m);
      out.emplace_back(wordCore(std::vector<std::string>(pieces.begin() + static_cast<long>(i),
                                                         pieces.begin() + static_cast<long>(e))),
                       timestamps[i]);
      i = e;
    } else {
      ++i;
    }
  }
  return out;
}

std::vector<std::string> AsrManager::firstWordPieces(const std::vector<std::string>& pieces) {
  for (size_t i = 0; i < pieces.size(); ++i)
    if (startsWordPiece(pieces, i))
      return std::vector<std::string>(pieces.begin() + static_cast<long>(i),
                                      pieces.begin() + static_cast<long>(wordExtent(pieces, i)));
  return {};
}

// Decides how many tokens to take off the end of the previous window and off the front of the new
// one. k is the index where the previous window's trailing word starts, and all frames must be on
// the same time scale. The steps depend on their order: i only moves forward, and the later steps
// need to know whether the trailing word was dropped.
AsrManager::SeamResult AsrManager::reconcileFinalWindowSeam(
    const std::vector<int64_t>& prevTokens, const std::vector<int64_t>& prevFrames, int64_t k,
    const std::vector<int64_t>& curTokens, const std::vector<int64_t>& curFrames, const std::vector<std::string>& cur,
    const std::vector<std::string>& prev, const std::vector<std::string>& suppressedPieces,
    const std::vector<int64_t>& suppressedFrames, int64_t jitter, int64_t tolerance) {
  const int64_t n = static_cast<int64_t>(prevTokens.size());
  const int64_t O = static_cast<int64_t>(curTokens.size());
  // Sizes that disagree, an empty new window or a k outside 1 to n - 1 give a result of zeros, so
  // the caller removes nothing. The indexing below relies on these checks.
  if (k < 1 || k >= n || static_cast<int64_t>(prevFrames.size()) != n || static_cast<int64_t>(prev.size()) != n ||
      static_cast<int64_t>(curFrames.size()) != O || static_cast<int64_t>(cur.size()) != O || O == 0)
    return {};
  const auto at = [](const auto& v, int64_t i) -> decltype(auto) { return v[static_cast<size_t>(i)]; };
  const int64_t anchor = at(prevFrames, k);
  // Latest frame at which a word in the new window may still be a version of the previous trailing
  // word. With last frame 12 and jitter 5 this is 17.
  const int64_t reach = prevFrames.back() + jitter;
  auto slice = [](const std::vector<std::string>& v, int64_t b, int64_t e) {
    return std::vector<std::string>(v.begin() + b, v.begin() + e);
  };

  // 1. Leading fragment: the tail of a word the previous window began.
  int64_t f = 0;
  // Uses the same joining rules as wordExtent, but starts at piece 0, where no word start has been
  // seen. The pieces passed here are dropped in every outcome, since i starts at f.
  while (f < O) {
    if (isJoiner(at(cur, f)) && f + 1 < O && !wordStart(at(cur, f + 1)) && !isPunctuationPiece(at(cur, f + 1))) {
      f += 2;
    } else if (continues(at(cur, f))) {
      ++f;
    } else {
      break;
    }
  }
  // 2. Finished words of the previous window before its trailing word.
  const auto prevWords = words(prev, prevFrames, static_cast<size_t>(k));
  // 3. Skip words the new window repeats.
  int64_t i = f;
  while (i < O) {
    // Unmarked punctuation at or before the anchor belongs to text the previous window already
    // covered.
    if (isPunctuationPiece(at(cur, i)) && !wordStart(at(cur, i)) && at(curFrames, i) <= anchor) {
      ++i;
      continue;
    }
    if (!startsWordPiece(cur, static_cast<size_t>(i))) break;
    const int64_t e = static_cast<int64_t>(wordExtent(cur, static_cast<size_t>(i)));
    const std::string c = wordCore(slice(cur, i, e));
    const int64_t frame = at(curFrames, i);
    // A repeat must have the same comparison form as a finished word and lie within tolerance of
    // it, so a word really said twice some time apart is kept. The first word that fails ends the
    // skipping.
    bool repeated = frame <= anchor + jitter && !c.empty() &&
                    std::any_of(prevWords.begin(), prevWords.end(), [&](const auto& w) {
                      return w.first == c && std::llabs(w.second - frame) <= tolerance;
                    });
    if (!repeated) break;
    i = e;
  }
  // 4. The previous trailing word against what the new window hears there.
  const std::string prevCore = wordCore(slice(prev, k, n));
  const std::string curCore = wordCore(firstWordPieces(slice(cur, i, O)));
  std::optional<int64_t> w;
  // Finds the first word start from i on, which is the word curCore was built from; w adds its
  // position, needed for its frame and extent.
  for (int64_t j = i; j < O; ++j)
    if (startsWordPiece(cur, static_cast<size_t>(j))) {
      w = j;
      break;
    }
  // If nothing in the new window lies past reach, it has heard no more than the previous one, and
  // the previous trailing word stays.
  const bool extends = *std::max_element(curFrames.begin(), curFrames.end()) > reach;
  const bool inside = extends && w && at(curFrames, *w) <= reach;
  // The new reading wins only if it differs, starts within reach and is credible: it lengthens the
  // old word, or no leading fragment was cut, or the new window began before the anchor. In the
  // case of "some" at frame 12 against "something" at 13 with a later token at 20, reach is 17,
  // since 20 > 17 and 13 <= 17 the old word is dropped.
  const bool drop = !curCore.empty() && !prevCore.empty() && curCore != prevCore && inside &&
                    (curCore.starts_with(prevCore) || f == 0 || curFrames.front() < anchor);
  const int64_t droppedPrevious = drop ? n - k : 0;
  // 5. What stays of the previous window.
  const int64_t keptCount = drop ? k : n;
  const int64_t lastKept = keptCount > 0 ? at(prevFrames, keptCount - 1) : -1;
  // 6. The new window's copy of the trailing word.
  bool suppressedMatch = false;
  // If a word held back during decoding already matches the previous trailing word, that was its
  // copy. An equal word still present in the new window is then a second utterance and must not be
  // skipped in step 6.
  if (suppressedPieces.size() == suppressedFrames.size())
    for (const auto& sw : words(suppressedPieces, suppressedFrames, suppressedPieces.size()))
      if (sw.first == prevCore && std::llabs(sw.second - anchor) <= tolerance) suppressedMatch = true;
  // With the old word kept, an equal word close to the anchor is the same utterance heard again,
  // so i moves past all its pieces.
  if (!drop && !suppressedMatch && w && curCore == prevCore && std::llabs(at(curFrames, *w) - anchor) <= tolerance) {
    i = static_cast<int64_t>(wordExtent(cur, static_cast<size_t>(*w)));
    // Closing punctuation is skipped along with the word only if the previous window ended with
    // punctuation too. Otherwise it is new and is kept.
    if (isPunctuationPiece(prev.back()))
      while (i < O && isPunctuationPiece(at(cur, i)) && !wordStart(at(cur, i))) ++i;
  }
  // 7. Tokens the kept previous window already holds.
  while (i < O) {
    if (isPunctuationPiece(at(cur, i)) && !wordStart(at(cur, i)) && at(curFrames, i) <= anchor) {
      ++i;
      continue;
    }
    // Tokens later than the last kept frame plus jitter are taken as new speech, which ends the
    // search for copies.
    if (at(curFrames, i) > lastKept + jitter) break;
    // A word is tested as a unit and dropped only when each of its pieces has a kept token with
    // the same id within tolerance, so no word loses just its front part.
    const int64_t e =
        startsWordPiece(cur, static_cast<size_t>(i)) ? static_cast<int64_t>(wordExtent(cur, static_cast<size_t>(i))) : i + 1;
    bool all = true;
    for (int64_t j = i; j < e && all; ++j) {
      bool found = false;
      for (int64_t p = 0; p < keptCount && !found; ++p)
        found = at(prevTokens, p) == at(curTokens, j) && std::llabs(at(prevFrames, p) - at(curFrames, j)) <= tolerance;
      all = found;
    }
    if (!all) break;
    i = e;
  }
  return {droppedPrevious, i};
}

// Transcribes one window and returns tokens, timestamps and confidences with the overlap removed,
// plus the number of tokens the caller must take off the end of its previous result. Without
// previous timestamps the decoder state carries on from the last call; with them it is replaced
// and the seam is settled from the text and frames.
AsrManager::ChunkResult AsrManager::transcribeChunk(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                                    const std::vector<int64_t>& previousTokens,
                                                    const std::optional<std::vector<int64_t>>& previousTimestamps,
                                                    int64_t globalFrameOffset, bool isLastChunk,
                                                    std::optional<Language> language) {
  std::lock_guard lock(mutex_);
  auto [padded, length] = frameAlignedAudio(samples, previousTokens.empty());
  // Zeros are added after length was determined, so originalLength does not count this padding.
  padded.resize(std::max<size_t>(padded.size(), 240000), 0.0f);
  auto pieceOf = [&](int64_t id) {
    // An unknown id becomes an empty piece instead of being left out, because the seam code
    // requires exactly one piece per token.
    auto it = vocabulary.find(static_cast<int>(id));
    return it == vocabulary.end() ? std::string() : it->second;
  };
  auto piecesOf = [&](const std::vector<int64_t>& ids) {
    std::vector<std::string> out;
    for (int64_t id : ids) out.push_back(pieceOf(id));
    return out;
  };

  const bool context = !previousTokens.empty() && previousTimestamps.has_value();
  std::optional<size_t> k;
  InferenceRequest request;
  request.originalLength = length;
  request.isLastChunk = isLastChunk;
  request.language = language;
  std::vector<std::string> previousPieces;
  if (context) {
    int64_t anchor = 0;
    // The trailing word can be located only if each previous token has a timestamp. If not, k
    // stays empty, the seam step is skipped and the latest timestamp serves as the anchor.
    if (previousTimestamps->size() == previousTokens.size()) {
      previousPieces = piecesOf(previousTokens);
      k = trailingWordStartIndex(previousPieces);
    }
    if (k)
      anchor = (*previousTimestamps)[*k];
    else if (!previousTimestamps->empty())
      anchor = *std::max_element(previousTimestamps->begin(), previousTimestamps->end());
    // The limit is counted from the start of this window, since the window's offset is subtracted.
    // With an anchor of 20 and offset 0 it is 15; the five frames of slack leave room for the
    // trailing word to be heard again slightly earlier.
    request.emitTokensAfterGlobalFrame = std::max<int64_t>(0, anchor - globalFrameOffset - 5);
    request.initialTimeIndexOverride = 0;
    // Overwrites the caller's state, as the overlap is decoded anew and must not start from a
    // state that has already seen it.
    decoderState = TdtDecoderState::make(decoderLayerCount());
  }
  auto result = executeMLInferenceWithTimings(padded, request, decoderState);
  TdtHypothesis& h = result.hypothesis;
  std::vector<int64_t> tokens = h.ySequence, timestamps = h.timestamps;
  std::vector<float> confidences = h.tokenConfidences;

  int64_t droppedPrevious = 0;
  std::vector<int64_t> prevForDedup = previousTokens;
  std::optional<std::vector<int64_t>> prevTimesForDedup = previousTimestamps;
  if (context && k) {
    std::vector<int64_t> global;
    for (int64_t t : timestamps) global.push_back(t + globalFrameOffset);
    auto seam = reconcileFinalWindowSeam(previousTokens, *previousTimestamps, static_cast<int64_t>(*k), tokens, global,
                                         piecesOf(tokens), previousPieces, piecesOf(h.suppressedTokens),
                                         h.suppressedTimestamps, 5, 10);
    // Drops are reported only when tokens and timestamps have equal sizes, so those two erases
    // stay in range. Confidences may be fewer, hence the minimum.
    if (seam.droppedCurrent > 0) {
      const auto d = static_cast<long>(seam.droppedCurrent);
      tokens.erase(tokens.begin(), tokens.begin() + d);
      timestamps.erase(timestamps.begin(), timestamps.begin() + d);
      confidences.erase(confidences.begin(), confidences.begin() + std::min<long>(d, static_cast<long>(confidences.size())));
    }
    // The seam step has already ruled on the trailing word, so it is hidden from the duplicate
    // search below. Otherwise a repetition that was kept on purpose could be removed there.
    prevForDedup.resize(*k);
    prevTimesForDedup->resize(*k);
    droppedPrevious = seam.droppedPrevious;
    if (seam.droppedPrevious > 0 || seam.droppedCurrent > 0)
      logger_.debug("Window seam: dropped " + std::to_string(seam.droppedPrevious) + " trailing previous token(s), " +
                    std::to_string(seam.droppedCurrent) + " leading current token(s)");
  }
  if (!prevForDedup.empty() && !tokens.empty()) {
    std::optional<std::vector<int64_t>> currentGlobal;
    // Global frames are computed again here because the seam step may have erased leading entries,
    // and they must line up with the remaining tokens.
    if (prevTimesForDedup) {
      currentGlobal.emplace();
      for (int64_t t : timestamps) currentGlobal->push_back(t + globalFrameOffset);
    }
    auto [deduped, removed] = removeDuplicateTokenSequence(prevForDedup, tokens, 12, prevTimesForDedup, currentGlobal,
                                                           context ? 10 : 25, punctuationTokenIds);
    tokens = std::move(deduped);
    // Cutting the same number of entries from the front keeps the vectors aligned with the tokens,
    // provided the removed tokens were the leading ones.
    const auto r = static_cast<long>(std::min<int64_t>(removed, static_cast<int64_t>(timestamps.size())));
    timestamps.erase(timestamps.begin(), timestamps.begin() + r);
    confidences.erase(confidences.begin(), confidences.begin() + std::min<long>(r, static_cast<long>(confidences.size())));
  }
  // The timestamps go back without globalFrameOffset; it was added only to the copies used for
  // comparison.
  return {tokens, timestamps, confidences, result.encoderSequenceLength, droppedPrevious};
}

}  // namespace voxlet
