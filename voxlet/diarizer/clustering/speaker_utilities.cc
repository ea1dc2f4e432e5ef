/*
 * Measures how far speaker embeddings lie apart and builds speaker creation, updating and history
 * keeping on that. Distances run through one query object that caches the query's sum of squares,
 * and the closest-speaker search reuses it for all candidates. New embeddings pass a magnitude and
 * finiteness check before they are normalised, blended or added to a history. A segment update
 * chains these steps: duration gate, check, normalisation, history append, then blend into the
 * main embedding. No state is kept between calls, so callers must store the returned copies
 * themselves.
 */
#include "voxlet/diarizer/clustering/speaker_utilities.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "voxlet/diarizer/offline/vdsp_operations.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/log_numbers.h"

namespace voxlet::SpeakerUtilities {

namespace {

// This is a distance, not a confidence: the strict comparison means a confidence above 0.8.
constexpr float kVeryHighConfidence = 0.2f;
// Applied to squared norms, so no square root is needed to test for unit length.
constexpr float kUnitTolerance = 0.001f;
constexpr float kMinMagnitude = 0.1f;
constexpr int64_t kHistoryCapacity = 50;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

}  // namespace

// Members initialise in declaration order, so `id` is already filled when the default name reads
// it. Declaring `name` before `id` in the struct would break that.
SpeakerCreationParams::SpeakerCreationParams(std::string id_, std::optional<std::string> name_, float duration_,
                                             std::vector<float> embedding_, SpeakerTime createdAt_,
                                             SpeakerTime updatedAt_)
    : id(std::move(id_)),
      name(name_ ? std::move(*name_) : "Speaker " + id),
      duration(duration_),
      embedding(std::move(embedding_)),
      createdAt(createdAt_),
      updatedAt(updatedAt_) {}

// Keeps a reference, not a copy: the query vector must outlive this object and stay unchanged, or
// the cached sum of squares no longer matches it.
CosineQuery::CosineQuery(const std::vector<float>& query)
    : query_(query), sumOfSquares_(VDSPOperations::sumOfSquares(query)) {}

float CosineQuery::distanceTo(const float* b, size_t count) const {
  const auto& a = query_;
  // Two empty vectors have equal sizes, so emptiness needs its own test.
  if (a.empty() || a.size() != count) {
    componentLogger<"SpeakerUtilities">().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                                                ", b.count=" + std::to_string(count));
    return kInfinity;
  }
  const auto [dot, sb] = VDSPOperations::dotAndSquares(a.data(), b, count);
  const float sa = sumOfSquares_;
  // Written as negated comparisons so that a NaN sum is refused together with zero.
  if (!(sa > 0) || !(sb > 0)) {
    componentLogger<"SpeakerUtilities">().warning("Zero magnitude embedding detected");
    return kInfinity;
  }
  // Near-unit pairs skip the square roots and the division. Squared norms of 1.0005 and 0.9995
  // both qualify.
  const bool unit = std::abs(sa - 1.0f) <= kUnitTolerance && std::abs(sb - 1.0f) <= kUnitTolerance;
  const float similarity = unit ? dot : dot / (std::sqrt(sa) * std::sqrt(sb));
  // Rounding can push the similarity just past ±1; both ends are clamped so the distance stays
  // within 0 and 2.
  if (similarity <= -1.0f) return 2.0f;
  return 1.0f - std::min(similarity, 1.0f);
}

float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) { return CosineQuery(a).distanceTo(b); }

bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude) {
  if (embedding.empty()) {
    componentLogger<"SpeakerUtilities">().error("Empty embedding");
    return false;
  }
  const float magnitude = std::sqrt(VDSPOperations::sumOfSquares(embedding));
  // The negated form also rejects a NaN magnitude, so an embedding holding NaN is reported here as
  // low magnitude. A magnitude equal to the minimum fails too.
  if (!(minMagnitude < magnitude)) {
    componentLogger<"SpeakerUtilities">().warning("Low magnitude embedding: " + shortestFloatDecimal(magnitude));
    return false;
  }
  // An infinite element gives an infinite magnitude, which passes the threshold above, so the
  // elements need their own scan.
  if (std::any_of(embedding.begin(), embedding.end(), [](float v) { return !std::isfinite(v); })) {
    componentLogger<"SpeakerUtilities">().error("Embedding contains NaN or Inf");
    return false;
  }
  return true;
}

AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config) {
  const float confidence = 1.0f - distance;
  // A very close match is assigned whatever its length; duration decides just the update. With the
  // macOS preset, 0.5 at distance 0.1 is assigned without updating the speaker.
  if (distance < kVeryHighConfidence) {
    return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
  }
  if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
    // The update limit is inclusive, while the assignment limit is strict. On macOS, distance 0.5
    // with duration 5 joins the speaker but leaves its embedding alone, as 0.5 exceeds 0.45.
    const bool update = duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate;
    return {true, update, confidence, "Sufficient confidence and duration"};
  }
  // A distance still under the limit here means the duration test was the one that failed.
  return {false, false, confidence,
          distance < config.maxDistanceForAssignment ? "Duration too short" : "Distance too far"};
}

ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding, const std::vector<Speaker>& candidates) {
  const CosineQuery query(embedding);
  const Speaker* best = nullptr;
  float bestDistance = kInfinity;
  for (const auto& candidate : candidates) {
    const float d = query.distanceTo(candidate.currentEmbedding);
    // The strict comparison keeps the first of equal candidates, and an infinite or NaN distance
    // can't replace the starting infinity.
    if (d < bestDistance) {
      bestDistance = d;
      best = &candidate;
    }
  }
  if (!best) return {std::nullopt, kInfinity};
  return {*best, bestDistance};
}

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config) {
  // Negated so that a NaN duration fails as well; a duration equal to the minimum passes.
  if (!(config.minSpeakerDuration <= duration)) {
    return SpeakerCreationFailure{"Duration " + shortestFloatDecimal(duration) + " < minimum " +
                                  shortestFloatDecimal(config.minSpeakerDuration)};
  }
  if (!validateEmbedding(embedding, kMinMagnitude)) {
    return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
  }
  // One clock reading serves both timestamps, so a new speaker starts with them equal.
  const SpeakerTime now = std::chrono::system_clock::now();
  return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), now, now);
}

std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     const std::vector<float>& embedding, const AssignmentConfig& config) {
  auto result = validateSpeakerCreation(id, name, duration, embedding, config);
  if (auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
    componentLogger<"SpeakerUtilities">().error("Failed to create speaker: " + failure->reason);
    return std::nullopt;
  }
  const auto& params = std::get<SpeakerCreationParams>(result);
  return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt, false);
}

std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current,
                                                  const std::vector<float>& newEmbedding, float alpha) {
  // The size tests come first and short-circuit: a mismatched pair logs just the line below, while
  // a weak new embedding also logs its own reason.
  if (current.empty() || current.size() != newEmbedding.size() || !validateEmbedding(newEmbedding, kMinMagnitude)) {
    componentLogger<"SpeakerUtilities">().error("Invalid embeddings for update");
    return std::nullopt;
  }
  // With both sides at unit length, `alpha` weighs directions and not magnitudes. {2,0,0} and
  // {0,5,0} at 0.5 contribute equally.
  const auto c = VDSPOperations::l2Normalize(current);
  const auto n = VDSPOperations::l2Normalize(newEmbedding);
  std::vector<float> blended(c.size());
  for (size_t i = 0; i < c.size(); ++i) blended[i] = alpha * c[i] + (1 - alpha) * n[i];
  // Blending shortens vectors that point apart: {0.5,0.5,0} has length 0.707, so the result is
  // scaled back to 1.
  return VDSPOperations::l2Normalize(blended);
}

std::optional<HistoryAddition> addRawEmbedding(const std::vector<RawEmbedding>& history, DiarizerUUID segmentId,
                                               const std::vector<float>& embedding, SpeakerTime timestamp,
                                               int64_t maxCapacity) {
  if (!validateEmbedding(embedding, kMinMagnitude)) {
    componentLogger<"SpeakerUtilities">().warning("Invalid embedding for segment " + segmentId.uuidString());
    return std::nullopt;
  }
  RawEmbedding entry(segmentId, embedding, timestamp);
  std::vector<RawEmbedding> updated = history;
  // Eviction goes by position, not by timestamp: the front entry leaves, so callers should keep
  // the oldest first. The emptiness test keeps `erase` off an empty vector.
  if (static_cast<int64_t>(updated.size()) >= maxCapacity && !updated.empty()) updated.erase(updated.begin());
  // Taken after eviction but before the append, so it is true when the returned history holds at
  // least three entries.
  const bool shouldRecalculate = updated.size() > 1;
  updated.push_back(std::move(entry));
  return HistoryAddition{std::move(updated), shouldRecalculate};
}

HistoryRemoval removeRawEmbedding(const std::vector<RawEmbedding>& history, DiarizerUUID segmentId) {
  auto it = std::find_if(history.begin(), history.end(), [&](const RawEmbedding& e) { return e.segmentId == segmentId; });
  if (it == history.end()) return {history, std::nullopt, false};
  std::vector<RawEmbedding> updated = history;
  const RawEmbedding removed = *it;
  // The iterator belongs to `history`, so its offset is carried over to the copy.
  updated.erase(updated.begin() + (it - history.begin()));
  // Read before the move in the next line, since a braced list evaluates left to right and
  // `updated` would already be moved from.
  const bool remaining = !updated.empty();
  return {std::move(updated), removed, remaining};
}

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(
    const std::vector<float>& currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
    float currentDuration, float segmentDuration, const std::vector<float>& segmentEmbedding, DiarizerUUID segmentId,
    float alpha, float minSegmentDuration) {
  if (!(segmentDuration >= minSegmentDuration)) return std::nullopt;
  if (!validateEmbedding(segmentEmbedding, kMinMagnitude)) return std::nullopt;
  const auto unit = VDSPOperations::l2Normalize(segmentEmbedding);
  const SpeakerTime now = std::chrono::system_clock::now();
  auto added = addRawEmbedding(currentRawEmbeddings, segmentId, unit, now, kHistoryCapacity);
  if (!added) return std::nullopt;
  SpeakerUpdateResult result;
  // A failed blend leaves this empty, yet the history and duration are still returned; callers
  // must check it before replacing their main embedding.
  result.updatedMainEmbedding = updateEmbedding(currentMainEmbedding, unit, alpha);
  result.updatedRawEmbeddings = std::move(added->updated);
  result.updatedDuration = currentDuration + segmentDuration;
  result.shouldRecalculate = added->shouldRecalculate;
  return result;
}

MergedHistories mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                              const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                              int64_t maxCapacity) {
  std::vector<RawEmbedding> merged = speaker1Raw;
  merged.insert(merged.end(), speaker2Raw.begin(), speaker2Raw.end());
  // Clamping before the cast stops a negative capacity from wrapping to a huge unsigned value.
  merged = keepNewestRawEmbeddings(std::move(merged), static_cast<size_t>(std::max<int64_t>(0, maxCapacity)));
  // The mean covers just the entries that survived the cap, and must be computed before `merged`
  // is moved out, because the lambda reads it by reference.
  auto mean = unitMeanEmbedding(merged.size(), [&](size_t k) -> const std::vector<float>& { return merged[k].embedding; });
  return {std::move(merged), speaker1Duration + speaker2Duration, std::move(mean)};
}

std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
  return unitMeanEmbedding(embeddings.size(), [&](size_t k) -> const std::vector<float>& { return embeddings[k]; });
}

}  // namespace voxlet::SpeakerUtilities
