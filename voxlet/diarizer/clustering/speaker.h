// The speaker database's record: one voice identity (`voxlet::Speaker`) with
// its main embedding, the speech time attributed to it and a bounded history
// of per-segment embeddings (`RawEmbedding`) from which the main embedding is
// recomputed; the compact snapshot `SendableSpeaker` offered to callers; and
// `SpeakerInitializationMode`, how a list of known speakers joins a database.
//
// Plain values: copying a record copies its arrays, and a record changes only
// through the operations below or direct assignment of its fields (which does
// no normalisation and no history bookkeeping). `id` is the database key and
// is never changed after creation. Nothing here logs, locks or throws, except
// that reading a JSON form throws nlohmann's errors for a missing key or a
// value of the wrong type.
//
// Equality and hashing of a record use `id` alone. The history holds at most
// `kMaxRawEmbeddings` entries while only this file's operations grow it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "voxlet/diarizer/diarizer_timeline_types.h"

namespace voxlet {

using SpeakerTime = std::chrono::system_clock::time_point;

// One embedding of the history; the constructor stores it at unit length.
struct RawEmbedding {
  DiarizerUUID segmentId;
  std::vector<float> embedding;
  SpeakerTime timestamp;

  RawEmbedding(DiarizerUUID segmentId, const std::vector<float>& embedding, SpeakerTime timestamp);
  // Takes the embedding as given (the JSON form is read this way).
  static RawEmbedding stored(DiarizerUUID segmentId, std::vector<float> embedding, SpeakerTime timestamp);

 private:
  RawEmbedding() = default;
};

struct SendableSpeaker;

struct Speaker {
  static constexpr size_t kMaxRawEmbeddings = 50;
  // Embeddings whose squares sum to this or less are refused by the updates.
  static constexpr float kMinEnergy = 0.01f;

  std::string id;
  std::string name;
  std::vector<float> currentEmbedding;
  float duration = 0;
  SpeakerTime createdAt;
  SpeakerTime updatedAt;
  int64_t updateCount = 1;
  std::vector<RawEmbedding> rawEmbeddings;
  bool isPermanent = false;

  // No id: a new random UUID's text. No name: the resolved id. The embedding
  // is stored at unit length; absent times are one reading of the clock.
  explicit Speaker(std::optional<std::string> id = std::nullopt, std::optional<std::string> name = std::nullopt,
                   const std::vector<float>& currentEmbedding = {}, float duration = 0,
                   std::optional<SpeakerTime> createdAt = std::nullopt,
                   std::optional<SpeakerTime> updatedAt = std::nullopt, bool isPermanent = false);

  bool operator==(const Speaker& other) const { return id == other.id; }

  // Absorbs one segment: appends its unit embedding to the history, recomputes
  // the main embedding and blends it with the segment (alpha weighs the
  // history); adds the duration, counts the update. A low-energy embedding
  // changes nothing at all.
  void updateMainEmbedding(float duration, const std::vector<float>& embedding, DiarizerUUID segmentId, float alpha);
  // Appends (dropping the oldest entry at the cap) and recomputes; a
  // low-energy entry changes nothing.
  void addRawEmbedding(const RawEmbedding& entry);
  // Main embedding := unit-length mean of the history entries that share the
  // first entry's length; an empty history changes nothing.
  void recalculateMainEmbedding();
  // Removes the first entry of that segment and recomputes; none when absent.
  std::optional<RawEmbedding> removeRawEmbedding(DiarizerUUID segmentId);
  // Absorbs `other` (unchanged): histories joined (the newest kMaxRawEmbeddings
  // kept, newest first, when they overflow), durations and counts added, the
  // name replaced when one is given. id, createdAt and isPermanent stay.
  void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);
  SendableSpeaker toSendable() const;
};

struct SendableSpeaker {
  int64_t id = 0;
  std::string name;
  float duration = 0;
  std::vector<float> mainEmbedding;
  SpeakerTime createdAt;
  SpeakerTime updatedAt;

  SendableSpeaker(int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                  SpeakerTime createdAt, SpeakerTime updatedAt);
  // The id text read as a decimal integer, or a non-negative hash of it.
  explicit SendableSpeaker(const Speaker& speaker);

  bool operator==(const SendableSpeaker& other) const { return id == other.id && name == other.name; }
  // The name, or "Speaker #" and the id when the name is empty.
  std::string label() const;
};

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

// An id text that reads completely as a decimal 64-bit integer: an optional
// sign, then only ASCII digits, within range.
std::optional<int64_t> numericSpeakerId(const std::string& text);

// Unit-length mean of the `count` embeddings read through `at` that share the
// first one's length; nothing when there are none or the first is empty.
std::optional<std::vector<float>> unitMeanEmbedding(size_t count,
                                                    const std::function<const std::vector<float>&(size_t)>& at);
// The entries when they fit; otherwise the newest `capacity` of them, newest
// first (a stable sort: equal times keep their order).
std::vector<RawEmbedding> keepNewestRawEmbeddings(std::vector<RawEmbedding> entries, size_t capacity);

// a + b, held at the int64 limits instead of overflowing (counts of stored
// records can be anything a file says).
int64_t saturatingAdd(int64_t a, int64_t b);

// Points in time as seconds since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate(SpeakerTime time);
SpeakerTime timeFromReferenceDate(double seconds);

// JSON forms; every key is required on reading and values are taken as stored.
void to_json(nlohmann::json& json, const RawEmbedding& value);
RawEmbedding rawEmbeddingFromJson(const nlohmann::json& json);
void to_json(nlohmann::json& json, const Speaker& value);
void from_json(const nlohmann::json& json, Speaker& value);

}  // namespace voxlet

template <>
struct std::hash<voxlet::Speaker> {
  size_t operator()(const voxlet::Speaker& s) const noexcept { return std::hash<std::string>()(s.id); }
};
template <>
struct std::hash<voxlet::SendableSpeaker> {
  size_t operator()(const voxlet::SendableSpeaker& s) const noexcept { return std::hash<int64_t>()(s.id); }
};
