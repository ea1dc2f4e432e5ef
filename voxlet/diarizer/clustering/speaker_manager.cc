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

SpeakerManager::Match SpeakerManager::findClosestSpeaker(const std::vector<float>& embedding) const {
  const SpeakerUtilities::CosineQuery query(embedding);
  Match best{std::nullopt, kInfinity};
  for (const auto& [id, record] : speakerDatabase_) {
    const float d = query.distanceTo(record.currentEmbedding);
    if (d < best.distance) best = {id, d};
  }
  return best;
}

std::string SpeakerManager::takeFreeNumericId() {
  // Counters stay above every stored numeric id; stepping over a taken one
  // guards the bound and records assigned directly from outside.
  while (hasSpeaker(std::to_string(nextSpeakerId_)) && nextSpeakerId_ < std::numeric_limits<int64_t>::max()) {
    ++nextSpeakerId_;
  }
  const int64_t number = nextSpeakerId_;
  std::string id = std::to_string(number);
  if (hasSpeaker(id)) return DiarizerUUID::random().uuidString();
  if (nextSpeakerId_ < std::numeric_limits<int64_t>::max()) ++nextSpeakerId_;
  highestSpeakerId_ = std::max(highestSpeakerId_, number);
  return id;
}

void SpeakerManager::countNumericId(const std::string& id) {
  auto number = numericSpeakerId(id);
  if (!number) return;
  highestSpeakerId_ = std::max(highestSpeakerId_, *number);
  if (*number < std::numeric_limits<int64_t>::max()) nextSpeakerId_ = std::max(nextSpeakerId_, *number + 1);
}

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> threshold,
                                                     std::optional<std::string> /*newName*/) {
  if (static_cast<int64_t>(embedding.size()) != embeddingSize) {
    logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
    return std::nullopt;
  }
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
    speaker.addRawEmbedding(RawEmbedding(DiarizerUUID::random(), unit, now));
    speakerDatabase_.insert_or_assign(id, speaker);
    logger_.info("Created new speaker " + id + " (distance to closest: " + shortestFloatDecimal(closest.distance) + ")");
    return speaker;
  }
  logger_.debug("Audio segment too short (" + shortestFloatDecimal(speechDuration) + "s) to create new speaker");
  return std::nullopt;
}

void SpeakerManager::updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding,
                                           float duration, float distance) {
  auto it = speakerDatabase_.find(speakerId);
  if (it == speakerDatabase_.end()) {
    logger_.error("Speaker " + speakerId + " not found in database");
    return;
  }
  Speaker& speaker = it->second;
  if (distance < embeddingThreshold) {
    if (VDSPOperations::sumOfSquares(embedding) > Speaker::kMinEnergy) {
      speaker.updateMainEmbedding(duration, embedding, DiarizerUUID::random(), kRefineAlpha);
    }
    return;
  }
  speaker.duration += duration;
  speaker.updatedAt = std::chrono::system_clock::now();
}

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
  for (const auto& [id, record] : speakerDatabase_) {
    const float d = query.distanceTo(record.currentEmbedding);
    if (d <= limit) matches.push_back({id, d});
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const MatchingSpeaker& a, const MatchingSpeaker& b) { return a.distance < b.distance; });
  return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const Predicate& predicate) const {
  std::vector<std::string> ids;
  for (const auto& [id, record] : speakerDatabase_) {
    if (predicate(record)) ids.push_back(id);
  }
  return ids;
}

void SpeakerManager::upsertSpeaker(const Speaker& s) {
  upsertSpeaker(s.id, s.name, s.currentEmbedding, s.duration, s.rawEmbeddings, s.updateCount, s.createdAt,
                s.updatedAt, s.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, int64_t updateCount,
                                   std::optional<SpeakerTime> createdAt, std::optional<SpeakerTime> updatedAt,
                                   bool isPermanent) {
  const SpeakerTime now = std::chrono::system_clock::now();
  auto it = speakerDatabase_.find(id);
  if (it == speakerDatabase_.end()) {
    Speaker speaker(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(now),
                    updatedAt.value_or(now), isPermanent);
    speaker.rawEmbeddings = rawEmbeddings;
    speaker.updateCount = updateCount;
    speakerDatabase_.insert_or_assign(id, std::move(speaker));
    countNumericId(id);
    logger_.info("Inserted new speaker: " + id);
    return;
  }
  Speaker& stored = it->second;
  stored.currentEmbedding = currentEmbedding;
  stored.duration = duration;
  stored.rawEmbeddings = rawEmbeddings;
  stored.updateCount = updateCount;
  stored.updatedAt = updatedAt.value_or(now);
  if (name) stored.name = *name;
  if (isPermanent) stored.isPermanent = true;
  logger_.info("Updated existing speaker: " + id);
}

std::vector<std::string> SpeakerManager::speakerIds() const {
  std::vector<std::string> ids;
  ids.reserve(speakerDatabase_.size());
  for (const auto& entry : speakerDatabase_) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<Speaker> SpeakerManager::getSpeakerList() const {
  std::vector<Speaker> list;
  list.reserve(speakerDatabase_.size());
  for (const auto& entry : speakerDatabase_) list.push_back(entry.second);
  return list;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
  auto it = speakerDatabase_.find(id);
  if (it == speakerDatabase_.end()) return std::nullopt;
  return it->second;
}

}  // namespace voxlet
