// The two small files beside session.json in a session folder.
//
// "markers.json" lists the session's edit markers ({"markers": [...]},
// compact), rewritten by every save of the session. "alignment.json" holds
// the loudness envelope of the mixed recording (one RMS value per 10 ms,
// rounded to five decimals), the cook mark once one was found, and where a
// microphone file that began after the session did ("micStarts": file name
// to seconds of session time; a file not named there starts at 0, so an
// older folder reads as before).
// EnvelopeBuilder reduces a stream of samples to that envelope chunk by chunk
// without holding the samples. Stateless functions; the builder is a value
// owned by the one task that feeds it. Writes are atomic.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/base/json.h"
#include "src/core/timing/cook_mark.h"
#include "src/core/session/session_data.h"

namespace corvel::core::Sidecars {

inline constexpr const char* markersFile = "markers.json";
inline constexpr const char* alignmentFile = "alignment.json";

// The bytes of "markers.json" for `data`; {"markers":[]} when a marker holds
// a number that cannot be written. Never fails.
std::string markers(const SessionData& data);

struct Alignment {
  int rate = 100;                // envelope values per second of audio
  std::vector<float> envelope;   // linear full-scale RMS per block
  std::optional<CookMark> cook;
  std::map<std::string, double> micStarts;  // written only when not empty

  Alignment() = default;
  Alignment(int rate, std::vector<float> envelope, std::optional<CookMark> cook)
      : rate(rate), envelope(std::move(envelope)), cook(cook) {}

  friend bool operator==(const Alignment&, const Alignment&) = default;
};

void to_json(base::Json& out, const Alignment& value);
void from_json(const base::Json& in, Alignment& value);

// Writes folder/"alignment.json" atomically, values rounded again to five
// decimals. Throws base::JsonError for a value that is not finite (nothing is
// written) and std::system_error when the file cannot be written.
void writeAlignment(const Alignment& alignment, const std::filesystem::path& folder);
// Throws std::system_error when the file is missing or unreadable and
// base::JsonError when it does not decode.
Alignment readAlignment(const std::filesystem::path& folder);

// The folder's "alignment.json" for a writer that is about to replace it:
// none when there is no such file. A file that is there but does not read is
// never written over: it is renamed to "alignment.json.unreadable" (with
// "-2", "-3"... when that name is taken), a warning is logged, and none is
// returned. Throws std::filesystem::filesystem_error when the rename fails,
// so the caller writes nothing.
std::optional<Alignment> readAlignmentForRewrite(const std::filesystem::path& folder);

// Records that the microphone file `file` (a name in the folder) starts at
// `seconds` of session time, keeping the rest of "alignment.json" (a file
// that is missing, or that does not read and is put aside as
// readAlignmentForRewrite says, is started afresh with no envelope). Throws
// as writeAlignment does.
void writeMicStart(const std::filesystem::path& folder, const std::string& file, double seconds);
// The start of every microphone file named in the folder's "alignment.json";
// empty when the file is missing or does not read. Never fails.
std::map<std::string, double> micStarts(const std::filesystem::path& folder);

// Turns a stream of mono samples into one RMS value per block of
// round(sampleRate / 100) samples (at least 1). A last incomplete block waits
// for more samples and is never flushed.
class EnvelopeBuilder {
 public:
  explicit EnvelopeBuilder(double sampleRate);

  void add(const float* samples, std::size_t count);
  void add(const std::vector<float>& samples) { add(samples.data(), samples.size()); }

  const std::vector<float>& envelope() const { return envelope_; }
  std::int64_t block() const { return block_; }
  std::int64_t filled() const { return filled_; }

 private:
  std::int64_t block_ = 1;
  float sum_ = 0;
  std::int64_t filled_ = 0;
  std::vector<float> envelope_;
};

// What a new builder gives after one add() of the whole array.
std::vector<float> envelope(const std::vector<float>& samples, double sampleRate);

// round(v * 100000) / 100000 in single precision, halves away from zero.
float roundToFiveDecimals(float v);

}  // namespace corvel::core::Sidecars
