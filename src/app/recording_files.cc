#include "src/app/recording_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <map>
#include <thread>

#include "src/capture/mic_recorders.h"
#include "src/core/session/session_store.h"
#include "src/core/session/sidecars.h"

namespace corvel::app {
namespace {

// Shorter than these, a file's end is where encoding ends it (the last
// audio frame, a picture's length), not a stretch it lacks.
constexpr double kSoundSlack = 0.25;
constexpr double kPictureSlack = 0.5;

std::string tenths(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::max(seconds, 0.0));
  return text;
}

bool overlaps(const core::MediaGap& g, const std::string& file, double start, double end, double slack) {
  return g.file == file && start <= g.end + slack && end >= g.start - slack;
}

void merge(std::vector<core::MediaGap>& gaps, const std::string& file, double start, double end) {
  if (!(end > start)) return;
  for (auto& g : gaps) {
    if (overlaps(g, file, start, end, kSoundSlack)) {
      g.start = std::min(g.start, start);
      g.end = std::max(g.end, end);
      return;
    }
  }
  gaps.push_back({file, start, end});
}

}  // namespace

FilesJudgement judgeFiles(double duration, const std::vector<RecordedFile>& files,
                          std::vector<core::MediaGap> recorded,
                          const std::function<std::optional<double>(double)>& movieToSession) {
  FilesJudgement out;
  out.gaps = std::move(recorded);
  const auto known = out.gaps;
  for (const auto& f : files) {
    const auto& r = f.reading;
    // What the file lacks, in session time.
    std::vector<std::pair<double, double>> lacks;
    const auto at = [&](double fileTime) {
      if (f.video && movieToSession) {
        if (const auto t = movieToSession(fileTime)) return *t;
      }
      return f.start + fileTime;
    };
    if (!r.whole()) {
      out.complete = false;
      std::string line = f.file + " can't be read whole: " + (r.problem.empty() ? "it can't be opened" : r.problem);
      // Where its damage lies, so that the stretch is named and kept as lost.
      for (std::size_t i = 0; i < r.damaged.size(); ++i) {
        const auto [from, to] = r.damaged[i];
        lacks.emplace_back(at(from), at(to));
        line += std::string(i == 0 ? ", and it has nothing from " : " nor from ") + tenths(at(from)) + " to " +
                tenths(at(to));
      }
      if (!r.damaged.empty()) line += " of the " + tenths(duration) + " session";
      out.problems.push_back(line + ".");
    }
    for (const auto& [from, to] : r.holes) lacks.emplace_back(at(from), at(to));
    const double slack = f.video ? kPictureSlack : kSoundSlack;
    const double end = r.frames > 0 ? at(r.end) : f.start;
    if (end < duration - slack) lacks.emplace_back(std::max(end, 0.0), duration);
    for (auto [from, to] : lacks) {
      // A camera picks up before the sound and may run past its end: what
      // the movie lacks outside the session is no loss of the session's.
      from = std::max(from, 0.0);
      to = std::min(to, duration);
      if (!(to > from)) continue;
      const bool said = f.troubled || std::any_of(known.begin(), known.end(), [&](const core::MediaGap& g) {
                          return overlaps(g, f.file, from, to, slack);
                        });
      merge(out.gaps, f.file, from, to);
      if (!said && r.whole()) {
        out.complete = false;
        out.problems.push_back(f.file + " has nothing from " + tenths(from) + " to " + tenths(to) + " of the " +
                               tenths(duration) + " session.");
      }
    }
  }
  std::sort(out.gaps.begin(), out.gaps.end(), [](const auto& a, const auto& b) {
    return a.start != b.start ? a.start < b.start : a.file < b.file;
  });
  return out;
}

std::function<std::optional<double>(double)> movieToSessionTime(core::VideoSync sync) {
  return [sync = std::move(sync)](double movieTime) -> std::optional<double> {
    const double host = sync.firstFrameHost + movieTime;
    const auto zero = sync.map.hostTime(0);
    if (!zero) return std::nullopt;
    // The map is linear between anchors: a few steps find the session time
    // whose host time this is.
    double t = host - *zero;
    for (int i = 0; i < 3; ++i) t -= sync.map.hostTime(t).value_or(host) - host;
    return t;
  };
}

std::optional<std::string> filesProblemLine(const FilesJudgement& judgement, const std::optional<std::string>& session) {
  if (judgement.problems.empty()) return std::nullopt;
  std::string line = session ? "The recording " + *session + " isn't whole, so it is not marked complete:"
                             : "The recording isn't whole, so the session is not marked complete:";
  for (const auto& p : judgement.problems) line += " " + p;
  return line;
}

std::optional<std::string> keptAsWrittenLine(const std::vector<RecordedFile>& files) {
  std::vector<const RecordedFile*> kept;
  // One that ended short is told as such by the problem line.
  for (const auto& f : files) {
    if (f.kept && !f.endedShort) kept.push_back(&f);
  }
  if (kept.empty()) return std::nullopt;
  const bool one = kept.size() == 1;
  std::string names;
  std::vector<int> errors;
  bool whole = true;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == kept.size() ? " and " : ", ") + kept[i]->file;
    if (std::find(errors.begin(), errors.end(), kept[i]->kept->error) == errors.end()) {
      errors.push_back(kept[i]->kept->error);
    }
    whole = whole && kept[i]->reading.whole();
  }
  std::string why;
  for (const int error : errors) why += (why.empty() ? "" : "; ") + std::string(std::strerror(error));
  const bool full = errors.size() == 1 && errors.front() == ENOSPC;
  return names + (one ? " is kept as it was" : " are kept as they were") + " written while recording" +
         (whole ? ", whole," : "") + " and not in " + (one ? "its" : "their") + " final form: " +
         (full ? "the disk had no room for " + std::string(one ? "its" : "their") + " rewrite"
               : std::string(one ? "its" : "their") + " rewrite failed") +
         " (" + why + ").";
}

std::vector<RecordedFile> recordedFilesIn(const std::filesystem::path& folder) {
  std::vector<RecordedFile> out;
  // The programme is always there to be read: missing, it is a file that lacks everything.
  out.push_back({core::SessionStore::audioFile, false, 0, false, {}});
  std::vector<std::pair<int, std::string>> mics;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto name = entry.path().filename().string();
    if (const auto strip = capture::MicRecorders::stripOfFile(name)) mics.emplace_back(*strip, name);
  }
  std::sort(mics.begin(), mics.end());
  for (const auto& [_, name] : mics) out.push_back({name, false, 0, false, {}});
  if (std::filesystem::exists(folder / core::SessionStore::videoFile, ec)) {
    out.push_back({core::SessionStore::videoFile, true, 0, false, {}});
  }
  return out;
}

void readRecordedFiles(const std::filesystem::path& folder, std::vector<RecordedFile>& files,
                       const platform::MediaReadOptions& options) {
  std::map<std::string, double> starts;
  try {
    starts = core::Sidecars::micStarts(folder);
  } catch (const std::exception&) {
  }
  for (auto& f : files) {
    if (auto it = starts.find(f.file); it != starts.end()) f.start = it->second;
  }
  // Side by side: the check takes as long as its longest file, not the sum.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next++) < files.size();) {
      auto own = options;
      if (files[i].kept) own.written = &files[i].kept->sums;
      files[i].reading = platform::readMedia(folder / files[i].file, own);
    }
  };
  const std::size_t helpers =
      std::min<std::size_t>(files.size(), std::max(1u, std::thread::hardware_concurrency())) - (files.empty() ? 0 : 1);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

}  // namespace corvel::app
