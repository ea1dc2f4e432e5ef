/*
 * Turns session data into the text of the markers file, and reads, writes and updates the
 * alignment file. Writing goes from Alignment through to_json() to bytes and only then to disk, so
 * a value that cannot be encoded leaves the old file as it was. An update such as writeMicStart()
 * reads the file, changes one entry and writes it all back, and a file that does not read is moved
 * aside first. EnvelopeBuilder produces the loudness values that an Alignment carries.
 */
#include "src/core/session/sidecars.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "src/base/atomic_file.h"
#include "src/base/json_writer.h"
#include "src/base/log.h"
#include "src/core/export/edit_export.h"

namespace corvel::core::Sidecars {

using base::Json;

std::string markers(const SessionData& data) {
  // The try spans the whole document: when a value is refused, the half-written text is dropped
  // and the valid empty list is returned.
  try {
    base::JsonWriter w(false);
    w.beginObject();
    w.key("markers").beginArray();
    for (const EditExport::Marker& m : EditExport::markers(data)) {
      w.beginObject();
      w.key("color").value(EditExport::rawValue(m.color));
      w.key("comment").value(m.comment);
      w.key("duration").value(m.duration);
      w.key("name").value(m.name);
      w.key("start").value(m.start);
      w.endObject();
    }
    w.endArray();
    w.endObject();
    return w.take();
  } catch (const base::JsonError&) {
    return "{\"markers\":[]}";
  }
}

namespace {

// The double spelled like the shortest decimal of `f`, so 0.1f is written "0.1".
double shortestDecimal(float f) {
  // Widening 0.1f straight to double would give 0.10000000149011612. Going through the shortest
  // text gives the double 0.1 instead. One byte of the buffer is kept back for the closing zero
  // that strtod() needs.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer - 1, f);
  *result.ptr = '\0';
  return std::strtod(buffer, nullptr);
}

}  // namespace

// For example 0.123456 becomes 12345.6, rounds to 12346 and comes back as 0.12346.
float roundToFiveDecimals(float v) { return std::round(v * 100000.0f) / 100000.0f; }

void to_json(Json& out, const Alignment& v) {
  Json values = Json::array();
  values.get_ref<Json::array_t&>().reserve(v.envelope.size());
  // Each float is written as the shortest decimal that reads back to it.
  for (float f : v.envelope) values.push_back(shortestDecimal(f));
  // Built aside and moved in last: `out` may be a value still being
  // constructed, and what it held when a throw left it would never be freed.
  Json built{{"rate", v.rate}, {"envelope", std::move(values)}};
  base::putOptional(built, "cook", v.cook);
  if (!v.micStarts.empty()) {
    Json starts = Json::object();
    for (const auto& [file, seconds] : v.micStarts) {
      // Checked here so that the error names the microphone file; out has not been touched yet.
      if (!std::isfinite(seconds)) throw base::JsonError("micStarts." + file, "value is not finite");
      starts[file] = seconds;
    }
    built["micStarts"] = std::move(starts);
  }
  out = std::move(built);
}

void from_json(const Json& in, Alignment& v) {
  v.rate = base::required<int>(in, "rate");
  // Read as doubles first, so that a number too large for a float, such as 1e300, can be refused
  // with its index before it is converted.
  const std::vector<double> values = base::required<std::vector<double>>(in, "envelope");
  v.envelope.clear();
  v.envelope.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::abs(values[i]) > std::numeric_limits<float>::max()) {
      throw base::JsonError("envelope[" + std::to_string(i) + "]", "value out of single-precision range");
    }
    v.envelope.push_back(static_cast<float>(values[i]));
  }
  v.cook = base::optional<CookMark>(in, "cook");
  v.micStarts.clear();
  if (const Json* starts = base::optionalMember(in, "micStarts")) {
    if (!starts->is_object()) throw base::JsonError("micStarts", "expected an object");
    for (const auto& [file, seconds] : starts->items()) {
      try {
        v.micStarts[file] = base::read<double>(seconds);
      } catch (const base::JsonError& e) {
        throw e.within(file).within("micStarts");
      }
    }
  }
}

void writeAlignment(const Alignment& alignment, const std::filesystem::path& folder) {
  // Rounds a copy, so the caller's values keep their full precision.
  Alignment rounded = alignment;
  for (float& f : rounded.envelope) f = roundToFiveDecimals(f);
  const std::string bytes = base::encodeCompact(Json(rounded));
  base::writeFileAtomically(folder / alignmentFile, bytes);
}

Alignment readAlignment(const std::filesystem::path& folder) {
  const auto path = folder / alignmentFile;
  std::ifstream in(path, std::ios::binary);
  // A stream need not set errno when opening fails; ENOENT stands in so that the error never
  // carries code 0.
  if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return base::read<Alignment>(base::parse(text.str()));
}

std::optional<Alignment> readAlignmentForRewrite(const std::filesystem::path& folder) {
  const auto path = folder / alignmentFile;
  std::error_code ec;
  // symlink_status() does not follow links, so a link whose target is gone counts as a file that
  // is there and is put aside below.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  std::string why;
  try {
    return readAlignment(folder);
  } catch (const std::exception& e) {
    why = e.what();
  }
  // What it holds (a cook mark, where the microphone files start) may be
  // the only copy: someone can still mend it by hand.
  auto aside = path;
  aside += ".unreadable";
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); ++n) {
    // Starts again from the plain path each time, or the suffixes would pile up.
    aside = path;
    aside += ".unreadable-" + std::to_string(n);
  }
  // Renaming onto an existing file would replace it, which is why the loop first looks for a free
  // name. A failure throws, and writeMicStart() then writes nothing.
  std::filesystem::rename(path, aside);
  base::log::warning("sidecars", "couldn't read " + path.string() + " (" + why + "); kept it as " +
                                     aside.filename().string() + " and started a new one");
  return std::nullopt;
}

void writeMicStart(const std::filesystem::path& folder, const std::string& file, double seconds) {
  Alignment alignment = readAlignmentForRewrite(folder).value_or(Alignment{});
  // A file already listed gets the new start in place of its old one.
  alignment.micStarts[file] = seconds;
  writeAlignment(alignment, folder);
}

std::map<std::string, double> micStarts(const std::filesystem::path& folder) {
  try {
    // Only reads: a damaged file gives an empty map here but is left where it is.
    return readAlignment(folder).micStarts;
  } catch (const std::exception&) {
    return {};
  }
}

EnvelopeBuilder::EnvelopeBuilder(double sampleRate) {
  const double b = std::round(sampleRate / 100.0);
  // NaN and negative rates fail b >= 1, and infinity fails isfinite(), so the cast only sees a
  // finite number of at least 1.
  block_ = b >= 1 && std::isfinite(b) ? static_cast<std::int64_t>(b) : 1;
}

void EnvelopeBuilder::add(const float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // sum_ and filled_ outlive the call, so a block may begin in one chunk and end in a later one.
    // With 480 samples of 0.5 the sum is 120, the mean 0.25 and the stored root 0.5.
    sum_ += samples[i] * samples[i];
    if (++filled_ == block_) {
      envelope_.push_back(roundToFiveDecimals(std::sqrt(sum_ / static_cast<float>(filled_))));
      sum_ = 0;
      filled_ = 0;
    }
  }
}

std::vector<float> envelope(const std::vector<float>& samples, double sampleRate) {
  EnvelopeBuilder builder(sampleRate);
  builder.add(samples);
  return builder.envelope();
}

}  // namespace corvel::core::Sidecars
