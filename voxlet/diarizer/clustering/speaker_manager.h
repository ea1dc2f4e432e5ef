// SpeakerManager: the speaker database of the segment diarizer. One `Speaker`
// record per known voice, keyed by its id; every new embedding either joins
// its closest speaker (refining that speaker's embedding when it is close, or
// only adding talk time when it is farther) or, with enough speech, starts a
// new speaker numbered 1, 2, …. Also lookups, queries, insert-or-update, and
// the maintenance of the database: seeding with known speakers, reset,
// permanence, merging, removal, moving one embedding sample between speakers,
// and totals.
//
// A value: copying a manager copies its database and the copies change
// independently. It has no lock and no queue; its owner uses it from one task
// at a time (mutations need exclusive access), and a copy handed to another
// thread is an independent snapshot that may be read there freely. Nothing
// throws: refused requests are logged (category "SpeakerManager") and answered
// with nothing, false or no change.
//
// Numbering never hands out an id that is stored: seeding and inserts raise
// the counters above every numeric id in the database, and creation steps over
// a taken id.
//
// Records are kept in one array in the database's iteration order (a removal
// moves the last record into the gap), found by id through a hash map, and
// their main embeddings of 256 values are mirrored in one contiguous block, so
// a search streams through memory instead of chasing a pointer per speaker.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "voxlet/diarizer/clustering/speaker.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

namespace SpeakerUtilities {
class CosineQuery;
}

class SpeakerManager {
 public:
  static constexpr int64_t embeddingSize = 256;

  using Database = std::unordered_map<std::string, Speaker>;
  using Predicate = std::function<bool(const Speaker&)>;  // must be safe to call from any thread

  struct Match {
    std::optional<std::string> id;
    float distance;
  };
  struct MatchingSpeaker {
    std::string id;
    float distance;
    bool operator==(const MatchingSpeaker&) const = default;
  };
  struct MergeablePair {
    std::string speakerToMerge;
    std::string destination;
    bool operator==(const MergeablePair&) const = default;
  };
  struct GlobalStats {
    int64_t totalSpeakers = 0;
    float totalDuration = 0;
    float averageConfidence = 0;
    int64_t speakersWithHistory = 0;
    bool operator==(const GlobalStats&) const = default;
  };

  SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                 float minEmbeddingUpdateDuration);

  // An embedding joins its closest speaker below this distance (strict).
  float speakerThreshold;
  // A joined speaker's embedding is refined below this distance (strict).
  float embeddingThreshold;
  // Least speech, in seconds, that starts a new speaker (inclusive).
  float minSpeechDuration;
  // Carried for callers; no operation reads it.
  float minEmbeddingUpdateDuration;

  // --- assignment, lookups, insert or update, queries

  // The speaker the embedding (exactly 256 values) joined or started, as now
  // stored; nothing for another length or too little speech. `confidence` and
  // `newName` are accepted and have no effect.
  std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                       float confidence = 1.0f, std::optional<float> speakerThreshold = std::nullopt,
                                       std::optional<std::string> newName = std::nullopt);
  // The closest speaker at or below the threshold (inclusive), else (none, +inf).
  Match findSpeaker(const std::vector<float>& embedding, std::optional<float> speakerThreshold = std::nullopt) const;
  // Every speaker at or below the threshold, nearest first (stable).
  std::vector<MatchingSpeaker> findMatchingSpeakers(const std::vector<float>& embedding,
                                                    std::optional<float> speakerThreshold = std::nullopt) const;
  std::vector<std::string> findSpeakers(const Predicate& predicate) const;
  void upsertSpeaker(const Speaker& speaker);
  void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                     const std::vector<float>& currentEmbedding, float duration,
                     const std::vector<RawEmbedding>& rawEmbeddings, int64_t updateCount,
                     std::optional<SpeakerTime> createdAt, std::optional<SpeakerTime> updatedAt, bool isPermanent);
  bool hasSpeaker(const std::string& id) const { return positions_.count(id) > 0; }
  int64_t speakerCount() const { return static_cast<int64_t>(records_.size()); }
  // Ascending by plain string comparison ("10" before "2").
  std::vector<std::string> speakerIds() const;
  Database getAllSpeakers() const;
  std::vector<Speaker> getSpeakerList() const { return records_; }
  std::optional<Speaker> getSpeaker(const std::string& id) const;
  // The ids (not the display names), sorted like speakerIds().
  std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
  // The records in iteration order, as the segment diarizer reads them.
  const std::vector<Speaker>& speakerRecords() const { return records_; }

  // --- maintenance

  // Stores incoming speakers of 256 values; a stored id is skipped, merged or
  // overwritten by mode (a permanent one kept when preserving). Reset mode
  // resets the database first. The counters then continue after the highest
  // numeric id stored or seeded and never fall below their earlier values
  // (except through the reset itself).
  void initializeKnownSpeakers(const std::vector<Speaker>& speakers,
                               SpeakerInitializationMode mode = SpeakerInitializationMode::skip,
                               bool preserveIfPermanent = true);
  void reset(bool keepIfPermanent = false);
  void makeSpeakerPermanent(const std::string& id);
  void revokePermanence(const std::string& id);
  void resetPermanentFlags();
  std::vector<std::string> permanentSpeakerIds() const;
  std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                bool excludeIfBothPermanent = true) const;
  void mergeSpeaker(const std::string& source, const std::string& destination,
                    const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);
  void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
  void removeSpeakersInactive(SpeakerTime since, bool keepIfPermanent = true);
  void removeSpeakersInactive(double seconds, bool keepIfPermanent = true);
  void removeSpeakers(const Predicate& predicate, bool keepIfPermanent = true);
  // Moves one history entry to the end of another speaker's history; embeddings,
  // durations, times and counts stay. False (and nothing moved) for an unknown
  // speaker, an unknown segment, or the same speaker on both sides.
  bool reassignSegment(DiarizerUUID segmentId, const std::string& from, const std::string& to);
  GlobalStats getGlobalSpeakerStats() const;

  int64_t nextSpeakerId() const { return nextSpeakerId_; }
  int64_t highestSpeakerId() const { return highestSpeakerId_; }

 private:
  Match findClosestSpeaker(const std::vector<float>& embedding) const;
  void updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding, float duration,
                             float distance);
  // Raises the counters to cover a stored numeric id.
  void countNumericId(const std::string& id);
  std::string takeFreeNumericId();

  Speaker* record(const std::string& id);
  const Speaker* record(const std::string& id) const;
  // Inserts or replaces by id; the mirror row follows.
  void store(const Speaker& speaker);
  void erase(const std::string& id);
  // Copies a record's main embedding into its mirror row after any change.
  void refreshRow(size_t position);
  void rebuildIndex();
  // The record's cosine distance from the query, through the mirror row.
  float distanceAt(const SpeakerUtilities::CosineQuery& query, size_t position) const;

  AppLogger logger_;
  std::vector<Speaker> records_;
  std::unordered_map<std::string, size_t> positions_;
  std::vector<float> rows_;           // records_.size() × embeddingSize
  std::vector<unsigned char> inRow_;  // the record's embedding has embeddingSize values
  int64_t nextSpeakerId_ = 1;
  int64_t highestSpeakerId_ = 0;
};

}  // namespace voxlet
