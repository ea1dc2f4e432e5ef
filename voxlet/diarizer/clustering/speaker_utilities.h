// SpeakerUtilities: stateless functions over speaker embeddings and records —
// the guarded cosine distance, embedding validation, the decision whether a
// segment joins a speaker (with its threshold presets), the closest-speaker
// search, speaker creation with validation, the blended update of a main
// embedding, an embedding history kept in a plain array, the update of one
// speaker by one segment, the merge of two histories and the average of
// embeddings. The speaker database measures its distances here; the rest lets
// callers keep speaker state of their own beside `Speaker`.
//
// Callable from any thread at once. Nothing throws: problems come back as
// results (+infinity, false, nothing, a failure reason) and one log line on
// the shared "SpeakerUtilities" logger. Argument histories are never changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "voxlet/diarizer/clustering/speaker.h"

namespace voxlet::SpeakerUtilities {

struct AssignmentConfig {
  float maxDistanceForAssignment;
  float maxDistanceForUpdate;
  float minSpeakerDuration;
  float minSegmentDuration;

  static const AssignmentConfig macOS;
  static const AssignmentConfig iOS;
  // This build's preset: a desktop build uses macOS.
  static const AssignmentConfig current;
  bool operator==(const AssignmentConfig&) const = default;
};
inline constexpr AssignmentConfig AssignmentConfig::macOS{0.65f, 0.45f, 4.0f, 1.0f};
inline constexpr AssignmentConfig AssignmentConfig::iOS{0.55f, 0.45f, 4.0f, 1.0f};
inline constexpr AssignmentConfig AssignmentConfig::current = AssignmentConfig::macOS;

struct AssignmentDecision {
  bool shouldAssign = false;
  bool shouldUpdate = false;
  float confidence = 0;  // 1 − distance
  std::string reason;
  bool operator==(const AssignmentDecision&) const = default;
};

struct SpeakerCreationParams {
  std::string id;
  std::string name;
  float duration = 0;
  std::vector<float> embedding;
  SpeakerTime createdAt;
  SpeakerTime updatedAt;
  // No name: "Speaker " followed by the id.
  SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, std::vector<float> embedding,
                        SpeakerTime createdAt, SpeakerTime updatedAt);
};

struct SpeakerCreationFailure {
  std::string reason;
};
using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

struct SpeakerUpdateResult {
  std::optional<std::vector<float>> updatedMainEmbedding;
  std::vector<RawEmbedding> updatedRawEmbeddings;
  float updatedDuration = 0;
  bool shouldRecalculate = false;
};

// A query embedding compared with many others: its own sum of squares is taken
// once. distanceTo(b) is exactly cosineDistance(query, b), logs included.
class CosineQuery {
 public:
  explicit CosineQuery(const std::vector<float>& query);
  float distanceTo(const std::vector<float>& other) const { return distanceTo(other.data(), other.size()); }
  float distanceTo(const float* other, size_t count) const;

 private:
  const std::vector<float>& query_;
  float sumOfSquares_;
};

// 1 − cosine similarity in [0, 2]; +infinity for an empty or mismatched pair or
// a zero-magnitude vector. Two vectors already at unit length (squared norms
// within 0.001 of 1) are compared by their plain dot product.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);
// Not empty, magnitude strictly above `minMagnitude`, every element finite.
bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude = 0.1f);
AssignmentDecision shouldAssignSpeaker(float distance, float duration,
                                       const AssignmentConfig& config = AssignmentConfig::current);

struct ClosestSpeaker {
  std::optional<Speaker> speaker;
  float distance;
};
// The first candidate at the strictly smallest finite distance.
ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding, const std::vector<Speaker>& candidates);

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config = AssignmentConfig::current);
std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     const std::vector<float>& embedding,
                                     const AssignmentConfig& config = AssignmentConfig::current);

// Unit-length a × current + (1 − a) × new (both made unit length first).
std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current, const std::vector<float>& newEmbedding,
                                                  float alpha);

struct HistoryAddition {
  std::vector<RawEmbedding> updated;
  bool shouldRecalculate;
};
// `maxCapacity` must be at least 1.
std::optional<HistoryAddition> addRawEmbedding(const std::vector<RawEmbedding>& history, DiarizerUUID segmentId,
                                               const std::vector<float>& embedding, SpeakerTime timestamp,
                                               int64_t maxCapacity);

struct HistoryRemoval {
  std::vector<RawEmbedding> updated;
  std::optional<RawEmbedding> removed;
  bool shouldRecalculate;
};
HistoryRemoval removeRawEmbedding(const std::vector<RawEmbedding>& history, DiarizerUUID segmentId);

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(
    const std::vector<float>& currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
    float currentDuration, float segmentDuration, const std::vector<float>& segmentEmbedding, DiarizerUUID segmentId,
    float alpha, float minSegmentDuration);

struct MergedHistories {
  std::vector<RawEmbedding> mergedRaw;
  float mergedDuration;
  std::optional<std::vector<float>> newMainEmbedding;
};
// `maxCapacity` must not be negative.
MergedHistories mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                              const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                              int64_t maxCapacity);

// Unit-length mean of the embeddings that share the first one's length.
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);

}  // namespace voxlet::SpeakerUtilities
