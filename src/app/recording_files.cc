#include "src/app/recording_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include "src/base/atomic_file.h"
#include "src/capture/mic_recorders.h"
#include "src/core/session/session_store.h"
#include "src/core/session/sidecars.h"
#include "src/platform/media/packet_sums.h"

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
  out.duration = duration;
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
    const double slack = f.video ? kPictureSlack : kSoundSlack;
    const double end = r.frames > 0 ? at(r.end) : f.start;
    // Broken only in its last frames, as a writer cut off in the middle of
    // one leaves them: what it lacks from its last whole frame on is a
    // stretch like any other, and no damage of its own where the session
    // already tells of that stretch.
    const bool cutAtItsEnd =
        !r.whole() && r.brokenTail && r.damaged.empty() && r.frames > 0 &&
        std::any_of(known.begin(), known.end(), [&](const core::MediaGap& g) {
          return overlaps(g, f.file, std::max(end, 0.0), std::max(duration, end), slack);
        });
    const bool readsWhole = r.whole() || cutAtItsEnd || f.empty;
    if (!readsWhole) {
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
    if (end < duration - slack) lacks.emplace_back(std::max(end, 0.0), duration);
    for (auto [from, to] : lacks) {
      // A camera picks up before the sound and may run past its end: what
      // the movie lacks outside the session is no loss of the session's.
      from = std::max(from, 0.0);
      to = std::min(to, duration);
      if (!(to > from)) continue;
      merge(out.gaps, f.file, from, to);
      const bool told = std::any_of(known.begin(), known.end(), [&](const core::MediaGap& g) {
        return overlaps(g, f.file, from, to, slack);
      });
      const bool said = f.troubled || told;
      if (!said && readsWhole) {
        out.complete = false;
        out.problems.push_back(f.file + " has nothing from " + tenths(from) + " to " + tenths(to) + " of the " +
                               tenths(duration) + " session.");
      } else if (!told && readsWhole) {
        // Its writer knew of trouble, but no gap the operator was told of
        // covers this stretch (pictures skipped as the recording ended).
        out.lost.push_back({f.file, from, to});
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

std::optional<std::string> lostLine(const FilesJudgement& judgement, const std::optional<std::string>& session) {
  // A busy machine can skip a little many times over: a file's first few
  // stretches are named, and the rest summed, so the line stays one to read.
  constexpr std::size_t kNamed = 3;
  std::string line;
  for (std::size_t i = 0; i < judgement.lost.size();) {
    const auto& file = judgement.lost[i].file;
    std::size_t end = i;
    while (end < judgement.lost.size() && judgement.lost[end].file == file) ++end;
    line += " " + file + " has nothing";
    for (std::size_t k = i; k < end && k < i + kNamed; ++k) {
      line += std::string(k == i ? "" : k + 1 == end ? " nor" : ",") + " from " + tenths(judgement.lost[k].from) +
              " to " + tenths(judgement.lost[k].to);
    }
    if (end - i > kNamed) {
      double rest = 0;
      for (std::size_t k = i + kNamed; k < end; ++k) rest += judgement.lost[k].to - judgement.lost[k].from;
      line += " and " + std::to_string(end - i - kNamed) + " more stretches, " + tenths(rest) + " in all,";
    }
    line += " of the " + tenths(judgement.duration) + " session.";
    i = end;
  }
  if (line.empty()) return std::nullopt;
  return (session ? "Part of the recording " + *session + " wasn't saved:" : std::string("Part of the recording wasn't saved:")) +
         line;
}

std::optional<std::string> keptAsWrittenLine(const std::vector<RecordedFile>& files,
                                             const std::optional<std::string>& session) {
  // Those whose writer said why, and those found so with nothing noted of why.
  std::vector<const RecordedFile*> kept, found;
  // One that ended short is told as such by the problem line.
  for (const auto& f : files) {
    if (f.endedShort) continue;
    if (f.kept) kept.push_back(&f);
    else if (f.foundAsWritten) found.push_back(&f);
  }
  if (kept.empty() && found.empty()) return std::nullopt;
  const auto sentence = [](const std::vector<const RecordedFile*>& group, const std::string& because) {
    const bool one = group.size() == 1;
    std::string names;
    bool whole = true;
    for (std::size_t i = 0; i < group.size(); ++i) {
      names += (i == 0 ? "" : i + 1 == group.size() ? " and " : ", ") + group[i]->file;
      whole = whole && group[i]->reading.whole();
    }
    auto replace = [&](std::string text) {
      for (std::size_t at; (at = text.find("{its}")) != std::string::npos;) text.replace(at, 5, one ? "its" : "their");
      return text;
    };
    return names + (one ? " is kept as it was" : " are kept as they were") + " written while recording" +
           (whole ? ", whole," : "") + " and not in " + (one ? "its" : "their") + " final form: " + replace(because);
  };
  std::string line = session ? "In the recording " + *session + ", " : std::string();
  if (!kept.empty()) {
    std::vector<int> errors;
    for (const auto* f : kept) {
      if (std::find(errors.begin(), errors.end(), f->kept->error) == errors.end()) errors.push_back(f->kept->error);
    }
    std::string why;
    for (const int error : errors) why += (why.empty() ? "" : "; ") + std::string(std::strerror(error));
    const bool full = errors.size() == 1 && errors.front() == ENOSPC;
    line += sentence(kept, (full ? "the disk had no room for {its} rewrite" : "{its} rewrite failed") + (" (" + why + ")"));
  }
  if (!found.empty()) {
    line += std::string(kept.empty() ? "" : "; ") +
            sentence(found, "{its} rewrite was not made, and nothing left by the stop says why");
  }
  return line + ".";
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

namespace {

// The note's form: a tag, the number of files (4 bytes), then for each its
// name (2 bytes of length, then the name), the errno it was kept for (4; 0
// when it was not), what its writer told (1: ended short 1, troubled 2,
// kept as written 4), its size, the seconds and nanoseconds of its
// last change (8 each), its sums' bytes (8 bytes of length, then the
// bytes); last the CRC-32C of all before it. Numbers little-endian.
constexpr std::string_view kKeptTag = "CORVEL-KEPT-AS-WRITTEN-1\n";

void putKeptNumber(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Reads the note as it goes; once anything is missing, it stays failed.
struct KeptReader {
  std::string_view in;
  std::size_t at = 0;
  bool failed = false;

  std::uint64_t number(int bytes) {
    if (failed || in.size() - at < static_cast<std::size_t>(bytes)) {
      failed = true;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at++])) << (8 * i);
    return value;
  }
  std::string_view take(std::uint64_t size) {
    if (failed || in.size() - at < size) {
      failed = true;
      return {};
    }
    const auto out = in.substr(at, static_cast<std::size_t>(size));
    at += static_cast<std::size_t>(size);
    return out;
  }
};

// A file's size and the time of its last change, as the disk says now.
struct FileMark {
  std::int64_t size = -1;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const FileMark&, const FileMark&) = default;
};

std::optional<FileMark> markOf(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileMark{static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                  static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

void saveKeptAsWritten(const std::filesystem::path& folder, const std::vector<RecordedFile>& files) {
  std::string out(kKeptTag);
  std::uint32_t count = 0;
  std::string entries;
  for (const auto& f : files) {
    // A file its writer finished in its final form, untroubled, carries its
    // own sums: only the others need the note, so an ordinary session's
    // folder holds nothing more than it always has.
    if (!f.kept && !f.troubled && !f.endedShort) continue;
    const auto mark = markOf(folder / f.file);
    // Gone already: nothing is there to vouch for.
    if (!mark) continue;
    ++count;
    putKeptNumber(entries, f.file.size(), 2);
    entries += f.file;
    putKeptNumber(entries, static_cast<std::uint32_t>(f.kept ? f.kept->error : 0), 4);
    putKeptNumber(entries, (f.endedShort ? 1u : 0u) | (f.troubled ? 2u : 0u) | (f.kept ? 4u : 0u), 1);
    putKeptNumber(entries, static_cast<std::uint64_t>(mark->size), 8);
    putKeptNumber(entries, static_cast<std::uint64_t>(mark->seconds), 8);
    putKeptNumber(entries, static_cast<std::uint64_t>(mark->nanoseconds), 8);
    const auto sums = f.kept ? f.kept->sums.bytes() : std::string();
    putKeptNumber(entries, sums.size(), 8);
    entries += sums;
  }
  const auto path = folder / keptAsWrittenFile;
  if (count == 0) {
    // One left by an earlier stop in this folder no longer speaks for its files.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return;
  }
  putKeptNumber(out, count, 4);
  out += entries;
  putKeptNumber(out, platform::crc32c(0, out.data(), out.size()), 4);
  base::writeFileAtomically(path, out);
}

void keptAsWrittenIn(const std::filesystem::path& folder, std::vector<RecordedFile>& files) {
  std::string bytes;
  {
    std::ifstream in(folder / keptAsWrittenFile, std::ios::binary);
    if (!in) return;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return;
  }
  if (bytes.size() < kKeptTag.size() + 8 || std::string_view(bytes).substr(0, kKeptTag.size()) != kKeptTag) return;
  const auto body = bytes.size() - 4;
  KeptReader check{std::string_view(bytes), body};
  if (check.number(4) != platform::crc32c(0, bytes.data(), body)) return;
  KeptReader in{std::string_view(bytes).substr(0, body), kKeptTag.size()};
  const auto count = in.number(4);
  for (std::uint64_t i = 0; i < count && !in.failed; ++i) {
    const std::string name(in.take(in.number(2)));
    const int error = static_cast<int>(static_cast<std::int32_t>(in.number(4)));
    const auto told = in.number(1);
    FileMark noted;
    noted.size = static_cast<std::int64_t>(in.number(8));
    noted.seconds = static_cast<std::int64_t>(in.number(8));
    noted.nanoseconds = static_cast<std::int64_t>(in.number(8));
    const auto sums = in.take(in.number(8));
    if (in.failed) return;
    const auto f = std::find_if(files.begin(), files.end(), [&](const RecordedFile& r) { return r.file == name; });
    if (f == files.end()) continue;
    // Changed since it was noted: what was handed to it no longer says what it holds.
    if (markOf(folder / f->file) != noted) continue;
    // What its writer told at the stop counts as it did then.
    f->endedShort = (told & 1u) != 0;
    f->troubled = (told & 2u) != 0;
    if ((told & 4u) == 0) continue;
    auto read = platform::WrittenSums::fromBytes(sums);
    if (!read) continue;
    f->kept = std::make_shared<const platform::KeptAsWritten>(platform::KeptAsWritten{error, std::move(*read)});
  }
}

std::vector<RecordedFile> readStoppedFiles(const std::filesystem::path& folder) {
  auto files = recordedFilesIn(folder);
  keptAsWrittenIn(folder, files);
  readRecordedFiles(folder, files);
  // Whether a file is still as written is the file's to say, not the note's.
  for (auto& f : files) f.foundAsWritten = !f.kept && f.reading.fragmented;
  return files;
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
      struct stat st {};
      const auto path = folder / files[i].file;
      files[i].empty = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
      files[i].reading = files[i].empty ? platform::MediaReading{} : platform::readMedia(path, own);
      // Its header and no frame: a writer cut off before its first fragment
      // reached the disk left nothing of the recording in it either.
      const auto& r = files[i].reading;
      if (r.opened && r.frames == 0 && r.problem == "it holds no frame") files[i].empty = true;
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
