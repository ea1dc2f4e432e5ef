/*
 * Keeps a speaker's main embedding in step with its history of segment embeddings, and converts
 * records to snapshots and JSON. New audio passes an energy check, is scaled to unit length and
 * joins the history; the main embedding is then recomputed from that history and, for a segment
 * update, blended once more with the new segment. Removal and merging edit the history and go
 * through the same recomputation. Reading JSON bypasses normalisation, so stored vectors come back
 * as written, but numbers are range-checked before they are narrowed.
 */
#include "voxlet/diarizer/clustering/speaker.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "voxlet/diarizer/offline/vdsp_operations.h"
#include "voxlet/shared/json_fields.h"

namespace voxlet {

namespace {

using WallClock = std::chrono::system_clock;

// 2001-01-01 00:00:00 UTC on the Unix clock.
constexpr double kReferenceDateUnixSeconds = 978307200.0;

// The limit applies to the squared length, so 0.01 means a length of 0.1: {0.05, 0.05} sums to
// 0.005 and is refused, {0.2, 0} sums to 0.04 and passes.
bool hasEnergy(const std::vector<float>& embedding) {
  return VDSPOperations::sumOfSquares(embedding) > Speaker::kMinEnergy;
}

// Stored records come from callers' files: a number that does not fit the
// field is a reading error, never a silent wrap or an undefined conversion.
float storedFloat(double value, const char* key, const nlohmann::json& json) {
  // Written as a negated <= so that NaN, which fails every comparison, is rejected too.
  if (!(std::abs(value) <= static_cast<double>(std::numeric_limits<float>::max()))) {
    throw nlohmann::json::out_of_range::create(406, std::string(key) + " is out of range", &json);
  }
  return static_cast<float>(value);
}

float storedFloat(const nlohmann::json& json, const char* key) { return storedFloat(requiredNumber(json, key), key, json); }

std::vector<float> storedEmbedding(const nlohmann::json& json, const char* key) {
  const auto& values = json.at(key);
  if (!values.is_array()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not an array", &json);
  std::vector<float> out;
  out.reserve(values.size());
  for (const auto& v : values) {
    if (!v.is_number()) throw nlohmann::json::type_error::create(302, std::string(key) + " holds a non-number", &json);
    // Integers in the array are accepted as well, and each value passes the float range check
    // before the cast.
    out.push_back(storedFloat(v.get<double>(), key, json));
  }
  return out;
}

// About 250 years either side of the reference date fit the clock.
SpeakerTime storedTime(const nlohmann::json& json, const char* key) {
  const double seconds = requiredNumber(json, key);
  // The negated test also rejects NaN. On a clock counting int64 nanoseconds the limit is about
  // 9.22e9 seconds from 1970; 7.9e9 plus the 0.98e9 offset to 2001 stays below it.
  if (!(std::abs(seconds) <= 7.9e9)) throw nlohmann::json::out_of_range::create(406, std::string(key) + " is out of range", &json);
  return timeFromReferenceDate(seconds);
}

}  // namespace

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Addition overflows only when both operands have the same sign, so the sign of b tells which
  // limit was passed.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

double secondsSinceReferenceDate(SpeakerTime time) {
  // The system clock counts from 1970, so the offset is subtracted: Unix second 978307260 gives
  // 60.
  return std::chrono::duration<double>(time.time_since_epoch()).count() - kReferenceDateUnixSeconds;
}

SpeakerTime timeFromReferenceDate(double seconds) {
  // The cast drops fractions of a clock tick and has no defined result outside the clock's range,
  // so callers must bound `seconds` first, as storedTime does.
  return SpeakerTime(std::chrono::duration_cast<WallClock::duration>(
      std::chrono::duration<double>(seconds + kReferenceDateUnixSeconds)));
}

std::optional<int64_t> numericSpeakerId(const std::string& text) {
  size_t digits = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) digits = 1;
  // Covers both the empty text and a lone sign, and guarantees that text[0] exists below.
  if (digits == text.size()) return std::nullopt;
  for (size_t i = digits; i < text.size(); ++i) {
    // Checking every character here also refuses "+-5", whose minus sign from_chars would accept
    // once the plus is skipped.
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  // from_chars reads a minus sign but not a plus sign.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const char* last = text.data() + text.size();
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  // Digits alone can still exceed the range: 9223372036854775808 is one too many and yields
  // nothing. Leading zeros are allowed, so "007" and "7" give the same number.
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

RawEmbedding::RawEmbedding(DiarizerUUID segmentId, const std::vector<float>& embedding, SpeakerTime timestamp)
    : segmentId(segmentId), embedding(VDSPOperations::l2Normalize(embedding)), timestamp(timestamp) {}

// Skips the normalising constructor, so a vector that is already unit length, or was read from
// JSON, is not altered by another rounding step.
RawEmbedding RawEmbedding::stored(DiarizerUUID segmentId, std::vector<float> embedding, SpeakerTime timestamp) {
  RawEmbedding entry;
  entry.segmentId = segmentId;
  entry.embedding = std::move(embedding);
  entry.timestamp = timestamp;
  return entry;
}

Speaker::Speaker(std::optional<std::string> id_, std::optional<std::string> name_,
                 const std::vector<float>& currentEmbedding_, float duration_, std::optional<SpeakerTime> createdAt_,
                 std::optional<SpeakerTime> updatedAt_, bool isPermanent_) {
  const SpeakerTime now = WallClock::now();
  // The id must be settled before the name, which falls back to it.
  id = id_ ? std::move(*id_) : DiarizerUUID::random().uuidString();
  name = name_ ? std::move(*name_) : id;
  // This embedding does not enter the history, so the first accepted history entry replaces it
  // when the main embedding is recomputed.
  currentEmbedding = VDSPOperations::l2Normalize(currentEmbedding_);
  duration = duration_;
  createdAt = createdAt_.value_or(now);
  updatedAt = updatedAt_.value_or(now);
  isPermanent = isPermanent_;
}

void Speaker::addRawEmbedding(const RawEmbedding& entry) {
  if (!hasEnergy(entry.embedding)) return;
  // Makes room before appending, so a history of 50 entries stays at 50.
  if (rawEmbeddings.size() >= kMaxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
  rawEmbeddings.push_back(entry);
  recalculateMainEmbedding();
}

std::optional<std::vector<float>> unitMeanEmbedding(size_t count,
                                                    const std::function<const std::vector<float>&(size_t)>& at) {
  // The count is tested first because at(0) needs an entry to exist.
  if (count == 0 || at(0).empty()) return std::nullopt;
  const size_t n = at(0).size();
  std::vector<float> sum(n, 0.0f);
  size_t used = 0;
  for (size_t k = 0; k < count; ++k) {
    const auto& e = at(k);
    // Entries of another length cannot be summed and are skipped. Entry 0 always matches itself,
    // so `used` is at least 1 and the division below is never by zero. For (1, 0) and (0, 1) the
    // mean is (0.5, 0.5) and the result about (0.707, 0.707).
    if (e.size() != n) continue;
    for (size_t i = 0; i < n; ++i) sum[i] += e[i];
    ++used;
  }
  for (float& v : sum) v /= static_cast<float>(used);
  return VDSPOperations::l2Normalize(sum);
}

std::vector<RawEmbedding> keepNewestRawEmbeddings(std::vector<RawEmbedding> entries, size_t capacity) {
  if (entries.size() <= capacity) return entries;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
  // Uses erase because resize would need a public default constructor, which RawEmbedding does not
  // have.
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(capacity), entries.end());
  return entries;
}

void Speaker::recalculateMainEmbedding() {
  // The explicit reference return type matters: without it the lambda would return a copy, and the
  // reference handed out by std::function would dangle.
  auto mean = unitMeanEmbedding(rawEmbeddings.size(), [this](size_t k) -> const std::vector<float>& {
    return rawEmbeddings[k].embedding;
  });
  // Without a usable mean both the embedding and updatedAt stay as they were, so a speaker whose
  // history is emptied keeps its last voice.
  if (!mean) return;
  currentEmbedding = std::move(*mean);
  updatedAt = WallClock::now();
}

void Speaker::updateMainEmbedding(float segmentDuration, const std::vector<float>& embedding, DiarizerUUID segmentId,
                                  float alpha) {
  if (!hasEnergy(embedding)) return;
  const std::vector<float> unit = VDSPOperations::l2Normalize(embedding);
  // This already recomputes currentEmbedding with the new segment included, so the blend below
  // counts the segment a second time. With history (1, 0), new unit (0, 1) and alpha 0.9, the mean
  // is (0.707, 0.707), the blend (0.636, 0.736) and the final unit vector about (0.654, 0.757).
  addRawEmbedding(RawEmbedding::stored(segmentId, unit, WallClock::now()));
  // The lengths differ when the history starts with an entry of another size; the blend is then
  // skipped, but the duration and count still grow.
  if (currentEmbedding.size() == unit.size()) {
    std::vector<float> blended(unit.size());
    for (size_t i = 0; i < unit.size(); ++i) blended[i] = alpha * currentEmbedding[i] + (1 - alpha) * unit[i];
    currentEmbedding = VDSPOperations::l2Normalize(blended);
  }
  duration += segmentDuration;
  updatedAt = WallClock::now();
  updateCount = saturatingAdd(updateCount, 1);
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(DiarizerUUID segmentId) {
  auto it = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                         [&](const RawEmbedding& e) { return e.segmentId == segmentId; });
  if (it == rawEmbeddings.end()) return std::nullopt;
  // Copied out before the erase, which invalidates the iterator.
  RawEmbedding removed = *it;
  rawEmbeddings.erase(it);
  recalculateMainEmbedding();
  return removed;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
  std::vector<RawEmbedding> combined = rawEmbeddings;
  // This record's entries come first, so while the joined history fits, its own first entry
  // decides which vector length the mean uses. With 30 and 40 entries the 70 exceed the cap, and
  // the 50 newest remain, sorted by time.
  combined.insert(combined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
  rawEmbeddings = keepNewestRawEmbeddings(std::move(combined), kMaxRawEmbeddings);
  duration += other.duration;
  if (keepName) name = *keepName;
  // If neither speaker has history this changes nothing: the record keeps its own embedding and
  // the other's is not used.
  recalculateMainEmbedding();
  // Set here as well because the recomputation leaves the time alone when there is no history.
  updatedAt = WallClock::now();
  updateCount = saturatingAdd(updateCount, other.updateCount);
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

SendableSpeaker::SendableSpeaker(int64_t id_, std::string name_, float duration_, std::vector<float> mainEmbedding_,
                                 SpeakerTime createdAt_, SpeakerTime updatedAt_)
    : id(id_),
      name(std::move(name_)),
      duration(duration_),
      mainEmbedding(std::move(mainEmbedding_)),
      createdAt(createdAt_),
      updatedAt(updatedAt_) {}

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : name(speaker.name),
      duration(speaker.duration),
      mainEmbedding(speaker.currentEmbedding),
      createdAt(speaker.createdAt),
      updatedAt(speaker.updatedAt) {
  // "42" becomes 42 and "-7" stays negative, while a UUID text goes to the hash. std::hash
  // promises equal results only within one run of the program, so hashed ids are unfit for
  // storage.
  if (auto number = numericSpeakerId(speaker.id)) {
    id = *number;
  } else {
    // Masked rather than negated, so the largest hash cannot overflow.
    id = static_cast<int64_t>(std::hash<std::string>()(speaker.id) & 0x7FFFFFFFFFFFFFFFull);
  }
}

std::string SendableSpeaker::label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

void to_json(nlohmann::json& json, const RawEmbedding& value) {
  json = nlohmann::json::object();
  json["segmentId"] = value.segmentId.uuidString();
  json["embedding"] = value.embedding;
  json["timestamp"] = secondsSinceReferenceDate(value.timestamp);
}

RawEmbedding rawEmbeddingFromJson(const nlohmann::json& json) {
  const auto segmentText = json.at("segmentId").get<std::string>();
  auto segmentId = DiarizerUUID::fromString(segmentText);
  // A well-formed string that is no UUID is reported as an error, since the segment id is what
  // removeRawEmbedding looks entries up by.
  if (!segmentId) throw nlohmann::json::other_error::create(501, "segmentId is not a UUID: " + segmentText, &json);
  return RawEmbedding::stored(*segmentId, storedEmbedding(json, "embedding"), storedTime(json, "timestamp"));
}

void to_json(nlohmann::json& json, const Speaker& value) {
  json = nlohmann::json::object();
  json["id"] = value.id;
  json["name"] = value.name;
  json["currentEmbedding"] = value.currentEmbedding;
  json["duration"] = value.duration;
  json["createdAt"] = secondsSinceReferenceDate(value.createdAt);
  json["updatedAt"] = secondsSinceReferenceDate(value.updatedAt);
  json["updateCount"] = value.updateCount;
  json["rawEmbeddings"] = value.rawEmbeddings;
  json["isPermanent"] = value.isPermanent;
}

void from_json(const nlohmann::json& json, Speaker& value) {
  const auto& count = json.at("updateCount");
  if (!count.is_number_integer()) throw nlohmann::json::type_error::create(302, "updateCount is not an integer", &json);
  // An unsigned value above the int64 maximum would turn negative in get<int64_t>;
  // 9223372036854775808 is refused instead.
  if (count.is_number_unsigned() && count.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    throw nlohmann::json::out_of_range::create(406, "updateCount is out of range", &json);
  }
  const auto& permanent = json.at("isPermanent");
  if (!permanent.is_boolean()) throw nlohmann::json::type_error::create(302, "isPermanent is not a Boolean", &json);
  const auto& entries = json.at("rawEmbeddings");
  if (!entries.is_array()) throw nlohmann::json::type_error::create(302, "rawEmbeddings is not an array", &json);
  std::vector<RawEmbedding> history;
  // Entries are read one at a time, as RawEmbedding cannot be default-constructed by the JSON
  // library. The cap is not applied here, so a longer stored history is taken whole.
  for (const auto& entry : entries) history.push_back(rawEmbeddingFromJson(entry));
  value.id = json.at("id").get<std::string>();
  value.name = json.at("name").get<std::string>();
  value.currentEmbedding = storedEmbedding(json, "currentEmbedding");
  value.duration = storedFloat(json, "duration");
  value.createdAt = storedTime(json, "createdAt");
  value.updatedAt = storedTime(json, "updatedAt");
  value.updateCount = count.get<int64_t>();
  value.rawEmbeddings = std::move(history);
  value.isPermanent = permanent.get<bool>();
}

}  // namespace voxlet
