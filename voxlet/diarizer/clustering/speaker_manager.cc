/*
 * Matches voice embeddings against stored speakers by cosine distance and records the outcome. An
 * assignment normalizes the embedding, scans all records for the nearest one, then updates that
 * record or creates a new one under a fresh numeric id. Records, the id-to-position map, the
 * mirror rows and the row flags are parallel structures: position i means the same speaker in
 * each, so insertion and removal go through store and erase, which change them together. Code that
 * edits a main embedding in place has to call refreshRow afterwards, or searches keep using the
 * old values.
 */
#include "voxlet/diarizer/clustering/speaker_manager.h"

#include <algorithm>
#include <limits>

#include "voxlet/diarizer/clustering/speaker_utilities.h"
#include "voxlet/diarizer/offline/vdsp_operations.h"
#include "voxlet/shared/log_numbers.h"

namespace voxlet {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kRefineAlpha = 0.9f;

}  // namespace

SpeakerManager::SpeakerManager(float speakerThreshold_, float embeddingThreshold_, float minSpeechDuration_,
                               float minEmbeddingUpdateDuration_)
    : speakerThreshold(speakerThreshold_),
      embeddingThreshold(embeddingThreshold_),
      minSpeechDuration(minSpeechDuration_),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration_),
      logger_("SpeakerManager") {}

// The pointer refers into records_, so it holds only until a record is added or removed; either
// can move the array or its elements.
Speaker* SpeakerManager::record(const std::string& id) {
  auto it = positions_.find(id);
  return it == positions_.end() ? nullptr : &records_[it->second];
}

const Speaker* SpeakerManager::record(const std::string& id) const {
  auto it = positions_.find(id);
  return it == positions_.end() ? nullptr : &records_[it->second];
}

// An embedding of another length leaves the row's old contents in place and clears the flag, which
// makes distanceAt read the record instead of the row.
void SpeakerManager::refreshRow(size_t position) {
  const auto& embedding = records_[position].currentEmbedding;
  const bool fits = static_cast<int64_t>(embedding.size()) == embeddingSize;
  inRow_[position] = fits;
  if (fits) std::copy(embedding.begin(), embedding.end(), rows_.begin() + static_cast<std::ptrdiff_t>(position * embeddingSize));
}

// Replacing keeps the record's position. Appending needs the row and its flag to exist before
// refreshRow writes to them, and the map entry takes the old size because that is the index
// push_back fills.
void SpeakerManager::store(const Speaker& speaker) {
  if (Speaker* existing = record(speaker.id)) {
    *existing = speaker;
    refreshRow(positions_[speaker.id]);
    return;
  }
  positions_.emplace(speaker.id, records_.size());
  records_.push_back(speaker);
  rows_.resize(records_.size() * embeddingSize);
  inRow_.push_back(0);
  refreshRow(records_.size() - 1);
}

// Constant-time removal that gives up order: erasing A from A, B, C moves C to the front and
// leaves C, B. Positions and pointers obtained earlier may then name another speaker. The id is
// not read after the lookup, so it may refer to the erased record's own id.
void SpeakerManager::erase(const std::string& id) {
  auto it = positions_.find(id);
  if (it == positions_.end()) return;
  const size_t gap = it->second, last = records_.size() - 1;
  positions_.erase(it);
  // Removing the last record needs no move, and skipping it avoids moving a record onto itself.
  if (gap != last) {
    records_[gap] = std::move(records_[last]);
    // The moved record's map entry still says last; without this update its lookups would index
    // past the shortened array.
    positions_[records_[gap].id] = gap;
    std::copy_n(rows_.begin() + static_cast<std::ptrdiff_t>(last * embeddingSize), embeddingSize,
                rows_.begin() + static_cast<std::ptrdiff_t>(gap * embeddingSize));
    inRow_[gap] = inRow_[last];
  }
  records_.pop_back();
  rows_.resize(records_.size() * embeddingSize);
  inRow_.pop_back();
}

// Recomputes everything derived from records_. Needed after the array was changed without store or
// erase, since positions and rows would otherwise belong to other speakers.
void SpeakerManager::rebuildIndex() {
  positions_.clear();
  rows_.assign(records_.size() * embeddingSize, 0.0f);
  inRow_.assign(records_.size(), 0);
  for (size_t i = 0; i < records_.size(); ++i) {
    positions_[records_[i].id] = i;
    refreshRow(i);
  }
}

float SpeakerManager::distanceAt(const SpeakerUtilities::CosineQuery& query, size_t position) const {
  if (inRow_[position]) return query.distanceTo(rows_.data() + position * embeddingSize, embeddingSize);
  return query.distanceTo(records_[position].currentEmbedding);
}

// The strict comparison lets the earliest record win a tie and keeps NaN or infinite distances
// from being chosen. If nothing is chosen, best stays at the record count and the result has no
// id.
SpeakerManager::Match SpeakerManager::findClosestSpeaker(const std::vector<float>& embedding) const {
  const SpeakerUtilities::CosineQuery query(embedding);
  size_t best = records_.size();
  float bestDistance = kInfinity;
  for (size_t i = 0; i < records_.size(); ++i) {
    const float d = distanceAt(query, i);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  if (best == records_.size()) return {std::nullopt, kInfinity};
  return {records_[best].id, bestDistance};
}

// With the counter at 3 and "3" already stored, the loop steps to 4, returns "4" and leaves the
// counter at 5. The id is reserved only by advancing the counter; the caller still has to store
// the record.
std::string SpeakerManager::takeFreeNumericId() {
  // Counters stay above every stored numeric id; stepping over a taken one
  // guards the bound and records assigned directly from outside.
  while (hasSpeaker(std::to_string(nextSpeakerId_)) && nextSpeakerId_ < std::numeric_limits<int64_t>::max()) {
    ++nextSpeakerId_;
  }
  const int64_t number = nextSpeakerId_;
  std::string id = std::to_string(number);
  // Reached with a taken id only when the counter stands at the largest int64_t and cannot
  // advance, so a random UUID serves as the id and the counters stay put.
  if (hasSpeaker(id)) return DiarizerUUID::random().uuidString();
  if (nextSpeakerId_ < std::numeric_limits<int64_t>::max()) ++nextSpeakerId_;
  highestSpeakerId_ = std::max(highestSpeakerId_, number);
  return id;
}

// Storing "7" makes the highest id at least 7 and the next at least 8. The largest int64_t is not
// incremented, as that would overflow.
void SpeakerManager::countNumericId(const std::string& id) {
  auto number = numericSpeakerId(id);
  if (!number) return;
  highestSpeakerId_ = std::max(highestSpeakerId_, *number);
  if (*number < std::numeric_limits<int64_t>::max()) nextSpeakerId_ = std::max(nextSpeakerId_, *number + 1);
}

// With example thresholds of 0.7 for joining and 0.4 for refining, a distance of 0.3 refines the
// closest speaker, 0.5 only adds duration, and 0.7 or more starts a new speaker if the speech is
// long enough.
std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> threshold,
                                                     std::optional<std::string> /*newName*/) {
  if (static_cast<int64_t>(embedding.size()) != embeddingSize) {
    logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
    return std::nullopt;
  }
  // The normalized vector is used for the search, the update and the new record alike, so the
  // caller's scale does not carry over into the database.
  const std::vector<float> unit = VDSPOperations::l2Normalize(embedding);
  const float limit = threshold.value_or(speakerThreshold);
  const Match closest = findClosestSpeaker(unit);
  if (closest.id && closest.distance < limit) {
    updateExistingSpeaker(*closest.id, unit, speechDuration, closest.distance);
    return getSpeaker(*closest.id);
  }
  if (speechDuration >= minSpeechDuration) {
    const std::string id = takeFreeNumericId();
    const SpeakerTime now = std::chrono::system_clock::now();
    Speaker speaker(id, "Speaker " + id, unit, speechDuration, now, now, false);
    // The first sample also enters the history under a random segment id, so a new speaker starts
    // with one entry that reassignSegment can move.
    speaker.addRawEmbedding(RawEmbedding(DiarizerUUID::random(), unit, now));
    store(speaker);
    logger_.info("Created new speaker " + id + " (distance to closest: " + shortestFloatDecimal(closest.distance) + ")");
    return speaker;
  }
  logger_.debug("Audio segment too short (" + shortestFloatDecimal(speechDuration) + "s) to create new speaker");
  return std::nullopt;
}

// The limit here is embeddingThreshold alone; the caller has already decided that the embedding
// belongs to this speaker.
void SpeakerManager::updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding,
                                           float duration, float distance) {
  auto it = positions_.find(speakerId);
  if (it == positions_.end()) {
    logger_.error("Speaker " + speakerId + " not found in database");
    return;
  }
  Speaker& speaker = records_[it->second];
  if (distance < embeddingThreshold) {
    // A vector without enough energy, such as all zeros, leaves the whole record unchanged,
    // duration included.
    if (VDSPOperations::sumOfSquares(embedding) > Speaker::kMinEnergy) {
      speaker.updateMainEmbedding(duration, embedding, DiarizerUUID::random(), kRefineAlpha);
      refreshRow(it->second);
    }
    return;
  }
  speaker.duration += duration;
  speaker.updatedAt = std::chrono::system_clock::now();
}

// Unlike assignSpeaker, this accepts a distance equal to the limit and passes the embedding on
// without normalizing or checking its length.
SpeakerManager::Match SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                  std::optional<float> threshold) const {
  const float limit = threshold.value_or(speakerThreshold);
  const Match closest = findClosestSpeaker(embedding);
  if (closest.id && closest.distance <= limit) return closest;
  return {std::nullopt, kInfinity};
}

std::vector<SpeakerManager::MatchingSpeaker> SpeakerManager::findMatchingSpeakers(
    const std::vector<float>& embedding, std::optional<float> threshold) const {
  const float limit = threshold.value_or(speakerThreshold);
  const SpeakerUtilities::CosineQuery query(embedding);
  std::vector<MatchingSpeaker> matches;
  for (size_t i = 0; i < records_.size(); ++i) {
    const float d = distanceAt(query, i);
    // A NaN distance fails this test, which also keeps it out of the sort below, where it would
    // break the ordering.
    if (d <= limit) matches.push_back({records_[i].id, d});
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const MatchingSpeaker& a, const MatchingSpeaker& b) { return a.distance < b.distance; });
  return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const Predicate& predicate) const {
  std::vector<std::string> ids;
  for (const auto& speaker : records_) {
    if (predicate(speaker)) ids.push_back(speaker.id);
  }
  return ids;
}

void SpeakerManager::upsertSpeaker(const Speaker& s) {
  upsertSpeaker(s.id, s.name, s.currentEmbedding, s.duration, s.rawEmbeddings, s.updateCount, s.createdAt,
                s.updatedAt, s.isPermanent);
}

// Inserts or updates without checking the embedding's length; refreshRow copes with other sizes.
// An update keeps createdAt, replaces the name only if one is given, and can grant permanence but
// not withdraw it: passing false leaves a permanent speaker permanent.
void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, int64_t updateCount,
                                   std::optional<SpeakerTime> createdAt, std::optional<SpeakerTime> updatedAt,
                                   bool isPermanent) {
  const SpeakerTime now = std::chrono::system_clock::now();
  auto it = positions_.find(id);
  if (it == positions_.end()) {
    Speaker speaker(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(now),
                    updatedAt.value_or(now), isPermanent);
    speaker.rawEmbeddings = rawEmbeddings;
    speaker.updateCount = updateCount;
    store(speaker);
    // Without this, a later assignment could reach this number and have to step over it. An update
    // needs no count because the id was already stored.
    countNumericId(id);
    logger_.info("Inserted new speaker: " + id);
    return;
  }
  Speaker& stored = records_[it->second];
  stored.currentEmbedding = currentEmbedding;
  stored.duration = duration;
  stored.rawEmbeddings = rawEmbeddings;
  stored.updateCount = updateCount;
  stored.updatedAt = updatedAt.value_or(now);
  if (name) stored.name = *name;
  if (isPermanent) stored.isPermanent = true;
  refreshRow(it->second);
  logger_.info("Updated existing speaker: " + id);
}

std::vector<std::string> SpeakerManager::speakerIds() const {
  std::vector<std::string> ids;
  ids.reserve(records_.size());
  for (const auto& speaker : records_) ids.push_back(speaker.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

SpeakerManager::Database SpeakerManager::getAllSpeakers() const {
  Database all;
  for (const auto& speaker : records_) all.emplace(speaker.id, speaker);
  return all;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
  if (const Speaker* found = record(id)) return *found;
  return std::nullopt;
}

}  // namespace voxlet
