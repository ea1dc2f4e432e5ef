#include "src/app/restore_reading.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>
#include <sys/stat.h>

#include "src/app/disk_alerts.h"
#include "src/app/recording_files.h"
#include "src/core/export/time_format.h"
#include "src/core/session/session_store.h"
#include "src/platform/media/media_reading.h"

namespace corvel::app {
namespace {

// Short of this, the transcript as last saved is where the recording ended:
// a sound file's last frame may end that much past it. Any further, and the
// words of the seconds between may not be in it: the question then says
// what the disk holds rather than that all was saved.
constexpr double kSavedWithTheEnd = 0.25;

// A cut-off movie's pictures end where the cut came, and the sound's a
// frame or so from there: a movie that ends more than this before the
// recording lacks the pictures between, a stretch the session names.
constexpr double kMovieEnd = 0.1;

// How far behind the sound the live transcriber's last final words may end
// when it has not fallen behind: a word is final only once the speech after
// it has been heard for a moment.
constexpr double kWordsLag = 2.0;

std::vector<core::MediaGap> fileGaps(const std::vector<core::MediaGap>& gaps, const std::string& file) {
  std::vector<core::MediaGap> out;
  for (const auto& g : gaps) {
    if (g.file == file) out.push_back(g);
  }
  return out;
}

// "1:05.3": a stretch the disk lost may be shorter than a second.
std::string atTenths(double seconds) {
  const double tenths = std::floor(std::max(seconds, 0.0) * 10 + 1e-6);
  return core::formatElapsed(tenths / 10) + "." + std::to_string(static_cast<long long>(tenths) % 10);
}

std::string spansText(const std::vector<core::MediaGap>& gaps) {
  std::string out;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    if (i > 0) out += " and ";
    out += "from " + atTenths(gaps[i].start) + " to " + atTenths(gaps[i].end);
  }
  return out;
}

// How long a movie's last picture lasts in its reading: the movie's usual
// interval, what is left of its length once the stretches without a
// picture are taken out, shared by its pictures.
double pictureLength(const platform::MediaReading& r) {
  double missing = 0;
  for (const auto& [from, to] : r.holes) missing += to - from;
  return r.frames > 0 ? std::max(r.end - missing, 0.0) / static_cast<double>(r.frames) : 0.0;
}

// The session moment a movie's first picture shows: with the sync, the one
// whose picture playback looks for at the movie's start; else the saved
// offset.
double firstShown(const RecordedFile& movie, const core::SessionData& saved,
                  const std::function<std::optional<double>(double)>& movieToSession) {
  if (saved.videoSync && movieToSession) {
    const double delay = saved.videoSync->measuredDelay.value_or(0.0) + saved.videoSync->trim;
    if (const auto t = movieToSession(-delay)) return *t;
  }
  return movie.start;
}

bool within(const core::MediaGap& inner, const std::vector<core::MediaGap>& outer) {
  return std::any_of(outer.begin(), outer.end(), [&](const core::MediaGap& g) {
    return g.start <= inner.start && g.end >= inner.end;
  });
}

}  // namespace

RestoreReading RestoreReading::read(const std::filesystem::path& folder, const core::SessionData& saved,
                                    std::optional<RecordingReach> noted) {
  RestoreReading out;
  out.stopped = core::SessionStore::stopMarked(folder);
  out.savedUntil = saved.duration;
  out.words = saved.words.size();
  for (const auto& w : saved.words) out.lastWord = std::max(out.lastWord.value_or(w.end), w.end);
  if (noted && noted->words > out.words) out.heard = noted->words;

  // The programme always, each microphone file there, and the movie when it
  // is there or the session says one was recorded. Nothing is known of what
  // their writers told: any stretch a file lacks is the cut's.
  auto files = recordedFilesIn(folder);
  const bool movie = std::any_of(files.begin(), files.end(), [](const RecordedFile& f) { return f.video; });
  if (!movie && (saved.videoSync || saved.videoTiles)) files.push_back({core::SessionStore::videoFile, true, 0, true, {}});
  for (auto& f : files) {
    f.troubled = true;
    if (f.video) f.start = saved.videoOffset.value_or(0);
  }
  // A recording cut off never had its files finished, so none carries the
  // sums that vouch for its bytes. Decoding hours of them would take
  // minutes: each is read to its end with every packet's bytes screened,
  // decoding only where there is doubt (its ends, a jump, a packet the
  // screen fails), its length and stretches exact.
  readRecordedFiles(folder, files, {.decodeWholeWithoutSums = false});

  std::function<std::optional<double>(double)> movieToSession;
  if (saved.videoSync) movieToSession = movieToSessionTime(*saved.videoSync);
  const auto sessionTime = [&](const RecordedFile& f, double fileTime) {
    if (f.video && movieToSession) {
      if (const auto t = movieToSession(fileTime)) return *t;
    }
    return f.start + fileTime;
  };
  const auto endOf = [&](const RecordedFile& f) {
    const auto& r = f.reading;
    if (r.frames == 0) return f.start;
    return sessionTime(f, r.end);
  };
  out.reach = std::max(saved.duration, noted ? noted->duration : 0.0);
  for (const auto& f : files) {
    // A movie's last picture was taken where it begins: the length the file
    // gives it (its usual interval, half a second at two a second) is no
    // sound the recording had, and would leave whole sound files short.
    const double end = f.video && f.reading.frames > 0 ? sessionTime(f, f.reading.end - pictureLength(f.reading)) : endOf(f);
    out.reach = std::max(out.reach, end);
  }

  // Every stretch the session's gaps already name, within the recording.
  std::vector<core::MediaGap> known;
  for (const auto& g : saved.mediaGaps.value_or(std::vector<core::MediaGap>{})) {
    if (g.start < out.reach) known.push_back({g.file, g.start, std::min(g.end, out.reach)});
  }
  const auto judged = judgeFiles(out.reach, files, known, movieToSession);
  out.gaps = judged.gaps;
  for (const auto& f : files) {
    if (!f.video || f.reading.frames == 0) continue;
    const double end = std::max(endOf(f), 0.0);
    if (!(end < out.reach - kMovieEnd)) continue;
    const auto reaching = std::find_if(out.gaps.begin(), out.gaps.end(), [&](const core::MediaGap& g) {
      return g.file == f.file && g.start <= end + kMovieEnd && g.end >= end;
    });
    if (reaching != out.gaps.end()) {
      reaching->start = std::min(reaching->start, end);
      reaching->end = std::max(reaching->end, out.reach);
    } else {
      out.gaps.push_back({f.file, end, out.reach});
    }
  }
  // Before its first picture the movie shows nothing of the sound: where
  // that picture falls is the moment it shows (its camera's delay and the
  // trim taken off the time it came), as playback places it.
  for (const auto& f : files) {
    if (!f.video) continue;
    // A movie without a picture shows nothing of the recording, from its start.
    const double shows = f.reading.frames == 0 ? out.reach : firstShown(f, saved, movieToSession);
    if (!(shows > kMovieEnd)) continue;
    const double to = std::min(shows, out.reach);
    const auto reaching = std::find_if(out.gaps.begin(), out.gaps.end(), [&](const core::MediaGap& g) {
      return g.file == f.file && g.start <= to + kMovieEnd;
    });
    if (reaching != out.gaps.end()) {
      reaching->start = 0;
      reaching->end = std::max(reaching->end, to);
    } else {
      out.gaps.push_back({f.file, 0, to});
    }
  }
  std::sort(out.gaps.begin(), out.gaps.end(), [](const auto& a, const auto& b) {
    return a.start != b.start ? a.start < b.start : a.file < b.file;
  });
  out.syncLost = !saved.videoSync && std::any_of(files.begin(), files.end(), [](const RecordedFile& f) {
    return f.video && f.reading.frames > 0;
  });
  out.complete = judged.complete && !out.syncLost;
  // A file that is not there holds nothing damage could hide in: what it
  // lacks is already told as not saved.
  const auto vouchedFor = [&](const RecordedFile& f) {
    std::error_code absent;
    return f.reading.summed || (f.reading.frames > 0 && (f.reading.decodedWhole || f.reading.screened)) ||
           f.empty || !std::filesystem::exists(folder / f.file, absent);
  };
  out.vouched = std::all_of(files.begin(), files.end(), vouchedFor);
  out.soundVouched = std::all_of(files.begin(), files.end(), [&](const RecordedFile& f) { return f.video || vouchedFor(f); });
  for (const auto& f : files) {
    const auto& r = f.reading;
    // A file whose last frames the cut left half-written holds whole what
    // it is told to hold; what it lacks after that is told as not saved.
    File held{f.file, f.video, 0,
              r.whole() || r.brokenTail || f.empty ? "" : (r.problem.empty() ? "it can't be opened" : r.problem),
              f.empty};
    if (r.frames > 0) {
      // A stretch the reader found both missing and undecodable (a spoiled
      // fragment's header) is lost once.
      std::vector<std::pair<double, double>> lost(r.holes.begin(), r.holes.end());
      lost.insert(lost.end(), r.damaged.begin(), r.damaged.end());
      std::sort(lost.begin(), lost.end());
      held.holds = r.end;
      double counted = -std::numeric_limits<double>::infinity();
      for (const auto& [from, to] : lost) {
        const double a = std::max(from, counted);
        if (to > a) held.holds -= to - a;
        counted = std::max(counted, to);
      }
    }
    out.files.push_back(std::move(held));
  }
  return out;
}

std::optional<std::string> RestoreReading::notSaved() const {
  const auto audio = fileGaps(gaps, core::SessionStore::audioFile);
  std::string text;
  if (!audio.empty()) text = "the audio " + spansText(audio);
  // Any other file is named where it lacks more than the programme does.
  std::map<std::string, std::vector<core::MediaGap>> others;
  for (const auto& g : gaps) {
    if (g.file != core::SessionStore::audioFile) others[g.file].push_back(g);
  }
  for (const auto& [file, own] : others) {
    const bool inAudio = std::all_of(own.begin(), own.end(), [&](const auto& g) { return within(g, audio); });
    if (file == core::SessionStore::videoFile || !inAudio) text += (text.empty() ? "" : "; ") + file + " " + spansText(own);
  }
  if (text.empty()) return std::nullopt;
  return "Not saved: " + text + ".";
}

bool RestoreReading::transcriptReachesTheEnd() const { return lastWord && *lastWord >= reach - kWordsLag; }

std::string RestoreReading::told() const {
  const std::string closed =
      stopped ? "The app closed while the recording was being stopped" : "The app closed while recording";
  const auto missing = notSaved();
  // The sentence vouches for the audio and the words: only where every byte
  // of the sound was seen, and the words reach where it went, can it be said.
  if (documentSaved && !missing && complete && soundVouched && !heard && savedUntil >= reach - kSavedWithTheEnd &&
      transcriptReachesTheEnd()) {
    return closed + ". The transcript, notes and audio up to that point were saved.";
  }
  // How far it went in the files' own figures, rounded as each file's is:
  // never less than a file is said to hold.
  std::string text = closed + ", " + DiskAlerts::seconds(reach) + " in. ";
  if (!documentSaved) {
    text += "The session's own file never reached the disk, so no transcript or notes were kept. The disk holds ";
  } else if (words == 0 && heard) {
    // The last save came before the first word: the disk holds none of them.
    text += "The disk holds the notes as saved at " + core::formatElapsed(savedUntil) + " and none of the " +
            std::to_string(*heard) + " words of the transcript (that save came before the first)";
  } else {
    text += "The disk holds the transcript and notes as saved at " + core::formatElapsed(savedUntil) + " (";
    if (heard) {
      text += std::to_string(words) + " of the " + std::to_string(*heard) + " words";
    } else {
      text += std::to_string(words) + (words == 1 ? " word" : " words");
    }
    if (lastWord) text += ", the last ending at " + core::formatElapsed(*lastWord);
    text += ")";
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    if (documentSaved || i > 0) text += i + 1 == files.size() ? " and " : ", ";
    text += f.file + " " + DiskAlerts::seconds(f.holds);
    if (f.empty) text += " (nothing of it reached the disk)";
    if (!f.problem.empty()) text += " (it can't be read whole: " + f.problem + ")";
  }
  text += ".";
  if (const auto lacks = lacking()) text += " " + *lacks;
  return text;
}

std::optional<std::string> RestoreReading::lacking() const {
  auto text = notSaved();
  if (!syncLost) return text;
  return (text ? *text + " " : std::string()) + syncNotSaved;
}

core::SessionData RestoreReading::withoutDocument(const std::filesystem::path& folder) {
  core::SessionData data;
  // "yyyy-MM-dd HHmm", with " (2)" after it when the minute had another:
  // the local time the folder was made at Record.
  const auto name = folder.filename().string();
  std::tm local{};
  local.tm_isdst = -1;
  const char* end = ::strptime(name.c_str(), "%Y-%m-%d %H%M", &local);
  if (end != nullptr && (*end == '\0' || *end == ' ')) {
    const std::time_t t = std::mktime(&local);
    if (t != static_cast<std::time_t>(-1)) data.createdAt = base::Date::fromUnixSeconds(static_cast<double>(t));
  } else {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) data.createdAt = base::Date::fromUnixSeconds(static_cast<double>(st.st_mtime));
  }
  const auto files = recordedFilesIn(folder);
  data.usesMics = std::any_of(files.begin(), files.end(), [](const RecordedFile& f) {
    return !f.video && f.file != core::SessionStore::audioFile;
  });
  return data;
}

}  // namespace corvel::app
