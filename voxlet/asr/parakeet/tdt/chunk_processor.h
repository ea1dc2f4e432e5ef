// Long-audio transcription: overlapping chunks laid out over a recording,
// decoded in parallel on recognizer clones, merged at the seams and repaired
// where both sides of a seam lost words.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "voxlet/asr/asr_result.h"
#include "voxlet/asr/parakeet/tdt/asr_models.h"
#include "voxlet/asr/parakeet/vocabulary.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_sample_source.h"
#include "voxlet/shared/language.h"

namespace voxlet {

// A forward declaration is enough because the manager appears below only as a reference or a
// pointer. Code that calls its members needs the full definition included first.
class AsrManager;

// One decoded token of the long-audio road; timestamp is a global encoder frame.
struct DecodedToken {
  int64_t token = 0;
  int64_t timestamp = 0;
  float confidence = 0;
  // Length in encoder frames, so the token ends at timestamp + duration: one at frame 40 with
  // duration 1 ends at frame 41, which is 3.28 s at 0.08 s a frame. The merge depends on that end
  // to find where the left list stops.
  int64_t duration = 0;
  // Compares every field, confidence included and bit-exact in effect, so two decodes of the same
  // word in neighbouring chunks are normally unequal. Matching across a seam therefore has to go
  // by token id and time instead.
  bool operator==(const DecodedToken&) const = default;
};

// Holds just the recording and the layout settings. The non-static methods are const and hand
// results back by value, so no token list survives between calls. Two units meet here: audio
// positions count samples, token times count encoder frames, and one frame is 1,280 samples or
// 0.08 s at 16 kHz.
class ChunkProcessor {
 public:
  // The start is a sample position from the beginning of the recording. The flag travels with each
  // start because the need for a prefix depends on the audio found there.
  struct ChunkStartDecision {
    int64_t start = 0;
    bool useWarmupPrefix = false;
    bool operator==(const ChunkStartDecision&) const = default;
  };
  // All four values are in samples and none has a default, so fill them together and in this
  // order; callers use positional initialisation. The mel context and the warm-up prefix exclude
  // each other: whenever the context is used, the prefix is 0.
  struct Layout {
    int64_t chunkSamples, strideSamples, melContextSamples, warmupPrefixSamples;
    bool operator==(const Layout&) const = default;
  };
  using ProgressHandler = std::function<void(double)>;

  // Shared ownership keeps the audio alive as long as any processor refers to it, and the const
  // element type rules out writes through this pointer.
  std::shared_ptr<const AudioSampleSource> sampleSource;
  // Taken from the caller and stored as given, without comparing it with the source, so both must
  // describe the same recording.
  int64_t totalSamples;
  AppLogger logger;
  double overlapSeconds;
  int64_t melContextSamples;
  // Counted in frames, unlike the mel context above, and multiplied by 1,280 for the layout: 3
  // frames become 3,840 samples. It takes effect only for model v3 without mel context.
  int64_t noMelWarmupPrefixFrames;

  ChunkProcessor(std::shared_ptr<const AudioSampleSource> source, int64_t totalSamples, AppLogger logger,
                 double overlapSeconds, int64_t melContextSamples, int64_t noMelWarmupPrefixFrames)
      : sampleSource(std::move(source)),
        totalSamples(totalSamples),
        logger(std::move(logger)),
        overlapSeconds(overlapSeconds),
        melContextSamples(melContextSamples),
        noMelWarmupPrefixFrames(noMelWarmupPrefixFrames) {}

  // Layout ------------------------------------------------------------------
  Layout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
  // Chunk length minus overlap, rounded down to a multiple of 1,280 so that starts stay on encoder
  // frames. The overlap is limited to half a chunk, which keeps the stride from shrinking to
  // nothing when a long overlap is configured.
  int64_t strideSamples(int64_t chunkSamples) const;
  // Multiples of the stride beginning at 0. A recording shorter than one stride still gets the
  // start at 0.
  std::vector<ChunkStartDecision> regularChunkStarts(int64_t strideSamples) const;
  // Starts moved into quiet grid positions near each nominal boundary. A
  // further start is added when the last chunk would end before the recording.
  std::vector<ChunkStartDecision> silenceAlignedChunkStarts(int64_t chunkSamples, int64_t strideSamples,
                                                            bool canUseWarmupPrefix) const;
  // End of the last audible frame, never past the recording. A recording with no audible frame
  // yields its full length rather than 0, so silence is not mistaken for an empty input.
  int64_t speechEndSamples() const;
  // Answers from the 3,200 samples after the position: true if they hold speech, false if they are
  // quiet. A position at the very end, with nothing left to look at, gives true.
  bool shouldUseWarmupPrefix(int64_t position) const;
  float boundaryEnergyScore(int64_t center, int64_t halfWindowSamples) const;

  // Parallel decoding ---------------------------------------------------------
  ASRResult process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                    const ProgressHandler& progressHandler, std::optional<Language> language) const;

  // Merging -----------------------------------------------------------------
  std::vector<DecodedToken> mergeChunks(const std::vector<DecodedToken>& left, const std::vector<DecodedToken>& right,
                                        const std::optional<std::set<int64_t>>& spliceSafeTokenIds,
                                        const std::optional<std::map<int64_t, int64_t>>& caseVariantIds) const;
  // Removes one of two neighbouring words that differ only in case, and the lower-case one stays
  // whichever came first. Identical spellings are left alone, since a speaker may really repeat a
  // word.
  std::vector<DecodedToken> collapseSeamWordDuplicates(const std::vector<DecodedToken>& tokens,
                                                       const Vocabulary& vocabulary) const;
  // Ids at which a list can be cut without splitting a word: pieces with the leading word marker,
  // and punctuation. An empty vocabulary gives nullopt, which callers must tell apart from an
  // empty set.
  static std::optional<std::set<int64_t>> spliceSafeTokenIds(const Vocabulary& vocabulary);
  static bool isSpliceSafePiece(const std::string& piece);
  // Maps each id that has a case variant to one shared id, the lower-case form if the vocabulary
  // has it. Ids without a variant are absent, so a lookup must fall back to the id itself; with no
  // variants at all the result is nullopt.
  static std::optional<std::map<int64_t, int64_t>> caseVariantCanonicalIds(const Vocabulary& vocabulary);
  // Raises a timestamp that falls behind its predecessor to the highest one so far; it neither
  // reorders nor drops tokens. The by-value parameter lets a caller move its list in.
  static std::vector<DecodedToken> enforceMonotonicTimestamps(std::vector<DecodedToken> tokens);

  // One chunk decoded alone from a fresh state, with an optional warm-up
  // prefix whose tokens are not kept.
  std::vector<DecodedToken> decodeOneChunk(int64_t chunkStart, int64_t chunkSamples, int64_t warmupSamples,
                                           int64_t speechEndSamples, AsrManager& manager, int64_t decoderLayers,
                                           int64_t maxModelSamples, std::optional<Language> language) const;
  // Probes three layouts of chunk starts on the first chunks, keeps one, and
  // decodes the rest with it, one chunk at a time on the first worker.
  ASRResult processWithDualDecodeArbitration(AsrManager& manager, const std::vector<AsrManager*>& workers,
                                             int64_t decoderLayers, int64_t maxModelSamples,
                                             std::chrono::steady_clock::time_point startTime,
                                             const ProgressHandler& progressHandler,
                                             std::optional<Language> language) const;

  // Seam gap repair -----------------------------------------------------------
  float adaptiveSpeechRmsThreshold() const;
  double speechLikeSeconds(int64_t from, int64_t to, float threshold) const;
  std::vector<DecodedToken> repairSeamGaps(const std::vector<DecodedToken>& tokens, AsrManager& manager,
                                           int64_t decoderLayers, int64_t maxModelSamples, double minGapSeconds,
                                           float speechRmsThreshold,
                                           const std::optional<std::set<int64_t>>& spliceSafeTokenIds,
                                           const Vocabulary& vocabulary, std::optional<Language> language) const;

 private:
  struct IndexedToken {
    int64_t index;
    DecodedToken token;
    double start, end;
  };
  std::vector<float> read(int64_t offset, int64_t count) const;
  float meanSquare(int64_t from, int64_t to) const;
  std::vector<DecodedToken> mergeUsingMatches(const std::vector<std::pair<int64_t, int64_t>>& matches,
                                              const std::vector<IndexedToken>& overlapLeft,
                                              const std::vector<IndexedToken>& overlapRight,
                                              const std::vector<DecodedToken>& left,
                                              const std::vector<DecodedToken>& right,
                                              const std::optional<std::set<int64_t>>& spliceSafeTokenIds) const;
  // Fallback when the overlap cannot be aligned. The cut lies halfway between the left end and the
  // right start: 3.28 s and 3.04 s give 3.16 s. Left tokens before it and right tokens after it
  // stay, unless that would break a word.
  static std::vector<DecodedToken> mergeByMidpoint(const std::vector<DecodedToken>& left,
                                                   const std::vector<DecodedToken>& right, double leftEndTime,
                                                   double rightStartTime, double frameDuration,
                                                   const std::optional<std::set<int64_t>>& spliceSafeTokenIds);
  static std::optional<size_t> wordInitialIndex(const std::vector<DecodedToken>& list, size_t endingAt,
                                                const std::set<int64_t>& safeIds);
  // Takes the list by mutable reference, unlike the other merge helpers, so the caller's own list
  // is shortened.
  static bool popSeamWord(std::vector<DecodedToken>& list, const std::set<int64_t>& safeIds);
  // The transcript of the merged tokens of a whole input of `totalSamples`.
  static ASRResult resultFromTokens(AsrManager& manager, const std::vector<DecodedToken>& tokens,
                                    int64_t totalSamples, double processingTime);
};

}  // namespace voxlet
