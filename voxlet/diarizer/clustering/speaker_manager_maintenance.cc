// The maintenance half of SpeakerManager: seeding, reset, permanence, merges,
// removals, moving a sample between speakers and totals.
#include <algorithm>
#include <limits>

#include "voxlet/diarizer/clustering/speaker_manager.h"
#include "voxlet/diarizer/clustering/speaker_utilities.h"
#include "voxlet/shared/log_numbers.h"

namespace voxlet {

// Seeds the database one speaker at a time, so a repeated id within the list meets the record
// stored by its earlier occurrence and is handled by mode. Entries skipped for size, mode or
// permanence leave their record alone and do not count towards maxId.
void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
  using Mode = SpeakerInitializationMode;
  // Permanent speakers survive this reset when preserving, so an incoming speaker with the same id
  // still reaches the conflict handling below.
  if (mode == Mode::reset) reset(preserveIfPermanent);
  int64_t maxId = 0;
  for (const Speaker& incoming : speakers) {
    const std::string& id = incoming.id;
    if (static_cast<int64_t>(incoming.currentEmbedding.size()) != embeddingSize) {
      logger_.warning("Skipping speaker " + id + " - invalid embedding size: " +
                      std::to_string(incoming.currentEmbedding.size()));
      continue;
    }
    auto it = positions_.find(id);
    if (it == positions_.end()) {
      store(incoming);
    } else {
      const size_t position = it->second;
      Speaker& existing = records_[position];
      if (mode == Mode::skip) {
        logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
        continue;
      }
      if (mode == Mode::merge) {
        if (existing.isPermanent && preserveIfPermanent) {
          logger_.warning("Failed to merge Speaker " + id + " into Speaker " + existing.id +
                          " because the existing speaker is permanent. Skipping");
          continue;
        }
        logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
        existing.mergeWith(incoming, incoming.name);
        // The merge may change the main embedding, so the mirror row is copied again; otherwise
        // searches would compare against the voice as it was before the merge.
        refreshRow(position);
      } else {
        // Serves both overwrite and reset mode. After a reset, a conflict comes from a kept
        // permanent speaker or from an id repeated in the list.
        if (existing.isPermanent && preserveIfPermanent) {
          logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
          continue;
        }
        logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
        // Replaces the entire record, so the permanence flag also becomes that of the incoming
        // speaker.
        existing = incoming;
        refreshRow(position);
      }
    }
    if (auto number = numericSpeakerId(id)) maxId = std::max(maxId, *number);
    logger_.info("Initialized known speaker: " + id + " with " + std::to_string(incoming.rawEmbeddings.size()) +
                 " raw embeddings");
  }
  // Counting from the incoming list alone would let the next created speaker
  // take the id of one already stored and replace it, so the counters also
  // cover every numeric id in the database and never move back.
  highestSpeakerId_ = std::max(highestSpeakerId_, maxId);
  // With the next id at 6, seeding "3" leaves it at 6, while seeding "9" raises it to 10. An empty
  // list gives maxId 0 and changes nothing. The check prevents overflow in the addition.
  if (maxId < std::numeric_limits<int64_t>::max()) nextSpeakerId_ = std::max(nextSpeakerId_, maxId + 1);
  for (const auto& speaker : records_) countNumericId(speaker.id);
  logger_.info("Initialized with " + std::to_string(records_.size()) +
               " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

// The index is rebuilt because dropping records shifts the remaining ones to new positions. The
// counters start over and are raised again from the survivors: keeping "2" and "7" makes the next
// id 8, keeping none makes it 1.
void SpeakerManager::reset(bool keepIfPermanent) {
  if (!keepIfPermanent) {
    records_.clear();
  } else {
    std::erase_if(records_, [](const Speaker& speaker) { return !speaker.isPermanent; });
  }
  rebuildIndex();
  highestSpeakerId_ = 0;
  nextSpeakerId_ = 1;
  for (const auto& speaker : records_) countNumericId(speaker.id);
  logger_.info("Speaker database reset");
}

// Permanence is a flag that the removing, merging and seeding methods consult when their arguments
// ask for it. It does not touch the embedding, so no row needs refreshing, and assignments still
// update a permanent speaker.
void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
  Speaker* speaker = record(id);
  if (!speaker) {
    logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
    return;
  }
  logger_.info("Marking speaker " + id + " as permanent.");
  speaker->isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
  Speaker* speaker = record(id);
  if (!speaker) {
    logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
    return;
  }
  logger_.info("Revoking permanence from speaker " + id + ".");
  speaker->isPermanent = false;
}

void SpeakerManager::resetPermanentFlags() {
  for (auto& speaker : records_) speaker.isPermanent = false;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
  auto ids = findSpeakers([](const Speaker& s) { return s.isPermanent; });
  // findSpeakers returns record order, which removals shuffle; sorting makes the result
  // independent of that history.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Compares each pair once and strictly below the limit, without merging anything. Three mutually
// close speakers A, B, C, none permanent, give B into A, C into A and C into B. Pairs can
// therefore overlap, and acting on one may remove a speaker named by a later one; mergeSpeaker
// ignores such a pair.
std::vector<SpeakerManager::MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> threshold,
                                                                              bool excludeIfBothPermanent) const {
  const float limit = threshold.value_or(speakerThreshold);
  std::vector<MergeablePair> pairs;
  for (size_t i = 0; i < records_.size(); ++i) {
    const Speaker& a = records_[i];
    const SpeakerUtilities::CosineQuery query(a.currentEmbedding);
    for (size_t j = i + 1; j < records_.size(); ++j) {
      const Speaker& b = records_[j];
      if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
        logger_.info("findMergeablePairs: Skipping " + a.id + " and " + b.id + " as both are permanent");
        continue;
      }
      // Written as a negation so that a NaN distance is skipped too.
      if (!(distanceAt(query, j) < limit)) continue;
      // A permanent speaker becomes the destination, so that it survives the merge; without one,
      // the earlier record does. If both are permanent and such pairs are allowed, the later
      // record is the destination, and mergeSpeaker needs stopIfPermanent false to carry it out.
      if (b.isPermanent) {
        pairs.push_back({a.id, b.id});
      } else {
        pairs.push_back({b.id, a.id});
      }
    }
  }
  return pairs;
}

// Refusals return without a log entry: the same id twice, an unknown id, or a permanent source
// while stopIfPermanent is set. Permanence of the destination is no obstacle, as that record
// stays.
void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
  if (source == destination) return;
  auto from = positions_.find(source);
  auto into = positions_.find(destination);
  if (from == positions_.end() || into == positions_.end()) return;
  if (stopIfPermanent && records_[from->second].isPermanent) return;
  records_[into->second].mergeWith(records_[from->second], mergedName);
  refreshRow(into->second);
  // Has to come last: erasing may move the destination record into the source's place, after which
  // both the iterator for the source and any position read earlier are stale.
  erase(source);
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
  const Speaker* speaker = record(id);
  if (keepIfPermanent && speaker && speaker->isPermanent) {
    logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
    return;
  }
  if (!speaker) {
    logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
    return;
  }
  erase(id);
  logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactive(SpeakerTime since, bool keepIfPermanent) {
  // Walks a copy of the records because erase moves the last record into the gap; a loop over
  // records_ itself would step past the moved one. The copy also keeps speaker.id valid for the
  // log line after the removal.
  for (const Speaker& speaker : getSpeakerList()) {
    // A speaker updated exactly at the cutoff is kept.
    if (!(speaker.updatedAt < since)) continue;
    if (keepIfPermanent && speaker.isPermanent) continue;
    erase(speaker.id);
    logger_.info("Removing speaker " + speaker.id + " due to inactivity");
  }
}

// Turns an age into a cutoff time: 60 seconds at 12:00:00 removes speakers last updated before
// 11:59:00.
void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
  const auto age = std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
  removeSpeakersInactive(std::chrono::system_clock::now() - age, keepIfPermanent);
}

// Iterates over a copy for the same reason as removeSpeakersInactive. The predicate sees each
// speaker as it was when the call began, and is asked about permanent ones even when they are to
// be kept.
void SpeakerManager::removeSpeakers(const Predicate& predicate, bool keepIfPermanent) {
  for (const Speaker& speaker : getSpeakerList()) {
    if (!predicate(speaker)) continue;
    if (keepIfPermanent && speaker.isPermanent) continue;
    erase(speaker.id);
    logger_.info("Removing speaker " + speaker.id + " based on predicate");
  }
}

// All checks come before the first change, so a refused move leaves both histories intact. No
// record is added or removed in between, which keeps the two pointers valid throughout.
bool SpeakerManager::reassignSegment(DiarizerUUID segmentId, const std::string& from, const std::string& to) {
  Speaker* source = record(from);
  Speaker* target = record(to);
  if (!source || !target) {
    logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
    return false;
  }
  // Moving a sample onto its own speaker would only duplicate it.
  if (from == to) {
    logger_.warning("Segment " + segmentId.uuidString() + " already belongs to speaker " + from);
    return false;
  }
  auto& history = source->rawEmbeddings;
  auto it = std::find_if(history.begin(), history.end(), [&](const RawEmbedding& e) { return e.segmentId == segmentId; });
  if (it == history.end()) {
    logger_.warning("Segment " + segmentId.uuidString() + " not found in speaker " + from);
    return false;
  }
  // Copied out first, because erasing shifts the later entries and invalidates the iterator.
  RawEmbedding moved = *it;
  history.erase(it);
  target->rawEmbeddings.push_back(std::move(moved));
  logger_.info("Reassigned segment " + segmentId.uuidString() + " from " + from + " to " + to);
  return true;
}

// The average confidence is derived from update counts: updates per speaker divided by 10, capped
// at 1. Three speakers with 12 updates in total give 4 / 10 = 0.4. With 45 updates the log shows
// 1.50, as it is written before the cap, and the returned value is 1. An empty database returns
// zeros early, which avoids dividing by zero.
SpeakerManager::GlobalStats SpeakerManager::getGlobalSpeakerStats() const {
  if (records_.empty()) return {};
  GlobalStats stats;
  int64_t totalUpdates = 0;
  for (const auto& speaker : records_) {
    ++stats.totalSpeakers;
    stats.totalDuration += speaker.duration;
    totalUpdates = saturatingAdd(totalUpdates, speaker.updateCount);
    if (!speaker.rawEmbeddings.empty()) ++stats.speakersWithHistory;
  }
  const float average = static_cast<float>(totalUpdates) / static_cast<float>(stats.totalSpeakers) / 10.0f;
  logger_.info("Global stats - Speakers: " + std::to_string(stats.totalSpeakers) +
               ", Duration: " + formatNumber("%.1f", stats.totalDuration) + "s, Avg confidence: " +
               formatNumber("%.2f", average) + ", With history: " + std::to_string(stats.speakersWithHistory));
  stats.averageConfidence = std::min(average, 1.0f);
  return stats;
}

}  // namespace voxlet
