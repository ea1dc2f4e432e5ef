/*
 * Turns the microphone files of a session folder into one list of words in session time. The
 * folder is listed and filtered by file name, each file gets its start from the sidecar, and the
 * files are then recognized one by one while their level envelopes are collected. The merge
 * finally asks back, through a callback, how loud a strip was over a given span. Both directions
 * use the same offset: words are moved forward by their file's start, and level lookups are moved
 * back by it. Nothing is kept between calls.
 */
#include "src/capture/transcript_improver.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "src/capture/audio_file_reader.h"
#include "src/capture/mic_recorders.h"
#include "src/core/session/sidecars.h"

namespace corvel::capture::TranscriptImprover {

namespace {

// A session has three strips.
constexpr int kStrips = 3;
// A word heard in a file's first moments may be placed a little before it.
constexpr double kBeganSlack = 0.05;

// Every microphone file in the folder, unordered.
std::vector<MicFile> allMicFiles(const std::filesystem::path& folder) {
  // The error_code forms keep this from throwing: a missing folder gives an empty list, and a
  // listing that fails part way keeps what was found so far. The start stays 0 here; micFiles
  // fills it in.
  std::vector<MicFile> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    const auto strip = MicRecorders::stripOfFile(it->path().filename().string());
    if (strip && *strip < kStrips) out.push_back({*strip, it->path(), 0});
  }
  return out;
}

// A strip's recorded stretch: the file's start and its level envelope.
struct Stretch {
  // In seconds of session time, while the envelope counts from the file's own first sample.
  double start = 0;
  std::vector<float> envelope;
};

}  // namespace

std::vector<int> micStrips(const std::filesystem::path& folder) {
  // The set both sorts and removes repeats: "mic-1.m4a" and "mic-1-2.m4a" give strip 0 once.
  std::set<int> strips;
  for (const auto& f : allMicFiles(folder)) strips.insert(f.strip);
  return {strips.begin(), strips.end()};
}

std::vector<MicFile> micFiles(const std::filesystem::path& folder, const std::vector<int>& strips) {
  std::map<int, std::size_t> rank;  // a strip's place in `strips`
  // emplace keeps the first place of a strip named twice, so {1, 0, 1} ranks strip 1 before strip
  // 0 and no file is taken twice.
  for (std::size_t i = 0; i < strips.size(); ++i) rank.emplace(strips[i], i);
  std::vector<MicFile> out;
  for (auto& f : allMicFiles(folder)) {
    if (rank.count(f.strip)) out.push_back(std::move(f));
  }
  if (out.empty()) return out;
  const auto starts = core::Sidecars::micStarts(folder);
  for (auto& f : out) {
    const auto found = starts.find(f.url.filename().string());
    // A start that is not finite would break the ordering below, as NaN compares false with
    // everything. Such values, and any that are not positive, leave the file at 0.
    if (found != starts.end() && std::isfinite(found->second) && found->second > 0) f.start = found->second;
  }
  std::sort(out.begin(), out.end(), [&rank](const MicFile& a, const MicFile& b) {
    // Each strip here passed the count check above, so operator[] finds its entry and adds none.
    if (a.strip != b.strip) return rank[a.strip] < rank[b.strip];
    if (a.start != b.start) return a.start < b.start;
    // The folder is listed in no fixed order, so the name settles equal starts and makes the
    // result repeatable.
    return a.url.filename().string() < b.url.filename().string();
  });
  return out;
}

std::vector<core::MicWord> improve(const std::filesystem::path& folder, const std::vector<int>& strips,
                                   WordRecognizer& recognizer, const std::function<void(double)>& progress,
                                   std::stop_token stop) {
  auto report = [&](double fraction) {
    if (progress) progress(fraction);
  };
  const auto work = micFiles(folder, strips);
  std::map<int, std::vector<core::MicWord>> words;
  std::map<int, std::vector<Stretch>> stretches;  // by strip, in order of start
  // The loop below reports nothing without files, so the caller is told here that the work is
  // done.
  if (work.empty()) report(1.0);
  for (std::size_t k = 0; k < work.size(); ++k) {
    // Looked at only before a file, so a recognizer call that has begun runs to its end. Stopping
    // throws, and the words gathered so far are dropped with it.
    if (stop.stop_requested()) throw ImprovementCancelled();
    const auto& file = work[k];
    Stretch stretch{file.start, {}};
    // Only the envelope may fail quietly: it stays empty and level() then answers -120. An
    // exception from the recognizer below is let through.
    try {
      stretch.envelope = AudioFileReader::envelope(file.url);
    } catch (const std::exception&) {
    }
    // The files of a strip arrive by start, so its list is in time order too; the lookup in the
    // merge callback depends on that.
    stretches[file.strip].push_back(std::move(stretch));
    auto& list = words[file.strip];
    for (const TimedWord& w : recognizer.words(file.url)) {
      list.push_back({w.text, file.start + w.start, file.start + w.end, file.strip});
    }
    report(static_cast<double>(k + 1) / static_cast<double>(work.size()));
  }
  // A strip's files do not overlap in time: a word is judged on the last
  // one that began by then (a strip not yet recording heard nothing).
  return core::MicTranscript::merge(words, [&stretches](int strip, double start, double end) {
    // The last stretch that matches wins. With files at 0 and 3 s, a word at 3.25 s is looked up
    // in the second at 0.25 s. One at 2.97 s also falls to the second, thanks to the slack, and
    // its start of -0.03 s is taken as the first value.
    const auto found = stretches.find(strip);
    const Stretch* on = nullptr;
    if (found != stretches.end()) {
      for (const auto& s : found->second) {
        if (s.start <= start + kBeganSlack) on = &s;
      }
    }
    if (!on) return level({}, start, end);
    return level(on->envelope, start - on->start, end - on->start);
  });
}

double level(std::span<const float> envelope, double start, double end) {
  constexpr double floor = -120;
  // Converting NaN to an integer is undefined, so it has to be caught before the index arithmetic.
  if (!std::isfinite(start) || !std::isfinite(end)) return floor;
  const auto count = static_cast<double>(envelope.size());
  // Clamped before the conversion so that a far-off time cannot overflow it.
  const double first = std::clamp(std::floor(start * 100), -1.0, count + 1);
  const double last = std::clamp(std::ceil(end * 100), -1.0, count + 1);
  const auto from = static_cast<std::int64_t>(std::max(first, 0.0));
  // Taking at least from + 1 gives a span of no length one value; the envelope's size is applied
  // last, so a span beyond the end comes out empty.
  const auto to = std::min(std::max(static_cast<std::int64_t>(last), from + 1), static_cast<std::int64_t>(envelope.size()));
  if (from >= to) return floor;
  float sum = 0;
  for (auto i = from; i < to; ++i) sum += envelope[static_cast<std::size_t>(i)];
  const float mean = sum / static_cast<float>(to - from);
  // Written this way round so that NaN is turned away along with zero, whose logarithm is minus
  // infinity.
  if (!(mean > 0)) return floor;
  return std::max(20 * std::log10(static_cast<double>(mean)), floor);
}

}  // namespace corvel::capture::TranscriptImprover
