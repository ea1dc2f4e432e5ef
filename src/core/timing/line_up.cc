/*
 * Builds, stores and queries the record of camera delays. A record is saved as JSON under one
 * settings key, and loading returns it only if its arrangement text equals the one asked for. The
 * delay queries rest on maxDelay, which looks only at the strips passed in and skips those without
 * a measurement. Results used as waiting times are clamped at zero, while the stored delays
 * themselves may be negative.
 */
#include "src/core/timing/line_up.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvel::core {

namespace {

// The shortest text that reads back as the same double, always with a
// decimal point; exponent form below 0.0001 and from 1e16.
std::string shortest(double v) {
  // Fixed form is used only from 1e-4 up to below 1e16, so the text stays at about two dozen
  // characters and fits with room to spare.
  char buf[64];
  const double m = std::fabs(v);
  // Zero is kept out of the exponent branch, so it prints as 0.0.
  const bool exponent = (m != 0 && m < 1e-4) || m >= 1e16;
  const auto res = std::to_chars(buf, buf + sizeof buf, v,
                                 exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  // Fixed form writes 1.0 as "1", hence the suffix. The finite check keeps "nan" as it is.
  if (!exponent && s.find('.') == std::string::npos && std::isfinite(v)) s += ".0";
  return s;
}

}  // namespace

// load compares this text for equality, so changing its format makes records saved with the old
// one load as absent.
std::string LineUp::arrangementKey(const std::optional<std::string>& videoDevice,
                                   const std::map<int, VideoRegion>& regions) {
  std::string key = videoDevice ? *videoDevice : "-";
  for (const auto& [strip, r] : regions) {
    key += "|" + std::to_string(strip) + ":" + shortest(r.x) + "," + shortest(r.y) + "," + shortest(r.width) + "," +
           shortest(r.height);
  }
  return key;
}

void to_json(base::Json& out, const LineUp& v) {
  out = base::Json{{"cameraDelays", base::writeIntKeyedMap(v.cameraDelays)},
                   {"upsi", v.upsi},
                   {"measuredAt", v.measuredAt},
                   {"arrangement", v.arrangement}};
}

// Members are assigned as they are read, so a throw can leave v partly filled. load catches the
// error and returns no record.
void from_json(const base::Json& in, LineUp& v) {
  base::requireObject(in);
  const base::Json& delays = base::member(in, "cameraDelays");
  try {
    v.cameraDelays = base::readIntKeyedMap<double>(delays);
  } catch (const base::JsonError& e) {
    throw e.within("cameraDelays");
  }
  v.upsi = base::required<std::uint32_t>(in, "upsi");
  v.measuredAt = base::required<base::Date>(in, "measuredAt");
  v.arrangement = base::required<std::string>(in, "arrangement");
}

std::optional<LineUp> LineUp::load(const base::SettingsStore& store, const std::string& arrangement) {
  const auto stored = store.get(settingsKey);
  if (!stored) return std::nullopt;
  try {
    auto lineUp = base::read<LineUp>(*stored);
    if (lineUp.arrangement != arrangement) return std::nullopt;
    return lineUp;
  } catch (const base::JsonError&) {
    return std::nullopt;
  }
}

void LineUp::save(base::SettingsStore& store) const {
  base::Json j = *this;
  try {
    // The check runs before set, so a NaN delay ends the save with the store untouched. The caller
    // is not told.
    base::requireFinite(j);
  } catch (const base::JsonError&) {
    return;
  }
  store.set(settingsKey, std::move(j));
}

void LineUp::clear(base::SettingsStore& store) { store.remove(settingsKey); }

std::optional<double> LineUp::maxDelay(const std::vector<int>& strips) const {
  std::optional<double> most;
  for (int s : strips) {
    const auto it = cameraDelays.find(s);
    // Testing for an empty result first lets a negative delay be the maximum; starting from 0
    // would turn -0.02 into 0.
    if (it != cameraDelays.end() && (!most || it->second > *most)) most = it->second;
  }
  return most;
}

double LineUp::liveDelay(const std::vector<int>& strips) const {
  const double d = maxDelay(strips).value_or(0.0);
  return d > 0 ? d : 0.0;
}

double LineUp::lag(int strip, const std::vector<int>& strips) const {
  const auto most = maxDelay(strips);
  if (!most) return 0;
  const auto it = cameraDelays.find(strip);
  // A strip without a delay counts as the slowest and gets no lag. With delays 0.12 and 0.08, the
  // second strip lags by 0.04; a strip slower than all those listed comes out negative and is
  // clamped.
  const double D = *most - (it == cameraDelays.end() ? *most : it->second);
  return D > 0 ? D : 0.0;
}

LineUp LineUp::merged(const std::map<int, std::optional<double>>& measured, std::uint32_t newUpsi,
                      base::Date at) const {
  // Starting from a copy keeps the arrangement and the delays of strips that measured does not
  // mention.
  LineUp out = *this;
  for (const auto& [strip, delay] : measured) {
    if (delay) out.cameraDelays[strip] = *delay;
  }
  out.upsi = newUpsi;
  out.measuredAt = at;
  return out;
}

void LineUp::apply(VideoSync& videoSync, const std::vector<int>& strips) const {
  std::map<int, double> kept;
  for (const auto& [strip, delay] : cameraDelays) {
    if (std::find(strips.begin(), strips.end(), strip) != strips.end()) kept[strip] = delay;
  }
  if (kept.empty()) {
    videoSync.cameraDelays.reset();
  } else {
    videoSync.cameraDelays = std::move(kept);
  }
  // The mark is dropped on every call, even when the delays come out the same as before.
  videoSync.cook.reset();
}

LiveSync LiveSync::make(const std::optional<LineUp>& lineUp, const std::vector<int>& strips, double trim) {
  const double M = lineUp ? lineUp->maxDelay(strips).value_or(0.0) : 0.0;
  const double d = trim + M;
  // The sum is clamped, not its parts: a trim of -0.05 with a delay of 0.12 gives 0.07. A NaN sum
  // fails the comparison and gives 0.
  return LiveSync{d > 0 ? d : 0.0};
}

}  // namespace corvel::core
