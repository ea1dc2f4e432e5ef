#include "src/app/disk_alerts.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <sys/statvfs.h>


namespace corvel::app {
namespace {

// A disk that refused a write for want of space while it has this much
// left for bytes, and hardly a file, lacks files: the few it may show
// free are those its writers' renames and removals gave back since.
constexpr std::uintmax_t kBytesToSpare = 1'000'000;
constexpr std::uintmax_t kHardlyAFile = 16;

bool lacksFilesNotBytes(std::uintmax_t bytes, std::optional<std::uintmax_t> files) {
  return files && *files < kHardlyAFile && bytes >= kBytesToSpare;
}

// Held this long, a writer is behind (the line shows the figure from here).
constexpr double kHeldBehind = 1.5;
const char* const kBusy = "The studio fell behind writing the recording: ";

}  // namespace

void DiskAlerts::observe(double clock, const std::vector<MediaState>& states) {
  clock_ = clock;
  for (const auto& s : states) {
    auto& f = files_[s.file];
    f.video = s.video;
    if (s.stallError != 0) {
      // The writer knows where its silence begins; the tick that saw the
      // refusal may come seconds later on a busy machine.
      if (!f.stalledSince) f.stalledSince = s.refusedFrom ? std::min(*s.refusedFrom, clock) : clock;
      lastError_ = s.stallError;
    } else if (f.stalledSince) {
      addGap(s.file, *f.stalledSince, clock);
      f.stalledSince.reset();
    }
    f.stall = s.stallError;
    f.disk = s.diskBound;
    if (s.diskBound && (s.heldSeconds >= kHeldBehind || s.droppedSeconds > f.dropped)) diskSlow_ = true;
    f.lost = std::max(f.lost, s.lostSeconds);
    // A writer drops what it holds, up to a few seconds back; the span is
    // kept from the first tick that saw it to the last.
    if (s.droppedSeconds > f.dropped) {
      if (!f.droppingSince) f.droppingSince = std::max(clock - (s.droppedSeconds - f.dropped), 0.0);
    } else if (f.droppingSince) {
      addGap(s.file, *f.droppingSince, clock);
      f.droppingSince.reset();
    }
    f.dropped = std::max(f.dropped, s.droppedSeconds);
    f.held = s.heldSeconds;
  }
}

void DiskAlerts::addGap(const std::string& file, double start, double end) {
  if (!(end > start)) return;
  for (auto& g : gaps_) {
    // Ticks a moment apart are one stretch.
    if (g.file == file && start <= g.end + 0.25 && end >= g.start - 0.25) {
      g.start = std::min(g.start, start);
      g.end = std::max(g.end, end);
      return;
    }
  }
  gaps_.push_back({file, start, end});
}

bool DiskAlerts::videoStalled() const {
  return std::any_of(files_.begin(), files_.end(), [](const auto& f) { return f.second.video && f.second.stall != 0; });
}

void DiskAlerts::finish(double end) {
  clock_ = end;
  for (auto& [file, f] : files_) {
    if (f.stalledSince) addGap(file, *f.stalledSince, end);
    if (f.droppingSince) addGap(file, *f.droppingSince, end);
    f.stalledSince.reset();
    f.droppingSince.reset();
    f.stall = 0;
  }
}

void DiskAlerts::closedShort(const std::string& file, double soundEnd) {
  auto& f = files_[file];
  if (f.stalledSince) {
    f.stalledSince = std::min(*f.stalledSince, soundEnd);
  } else {
    addGap(file, soundEnd, clock_);
  }
  f.lost = std::max(f.lost, clock_ - soundEnd);
}

void DiskAlerts::setPlace(std::string mount, std::uintmax_t freeBytes, std::optional<std::uintmax_t> freeFiles) {
  mount_ = std::move(mount);
  free_ = freeBytes;
  freeFiles_ = freeFiles;
}

bool DiskAlerts::outOfFiles() const {
  return (lastError_ == ENOSPC || lastError_ == 0) && free_ && lacksFilesNotBytes(*free_, freeFiles_);
}

bool DiskAlerts::stalled() const {
  return std::any_of(files_.begin(), files_.end(), [](const auto& f) { return f.second.stall != 0; });
}

std::string DiskAlerts::kinds(bool stalledOnly) const {
  bool audio = false, video = false;
  for (const auto& [_, f] : files_) {
    if (stalledOnly ? f.stall == 0 : f.lost <= 0) continue;
    (f.video ? video : audio) = true;
  }
  if (audio && video) return "audio and video";
  return video ? "video" : "audio";
}

std::optional<std::string> DiskAlerts::standing() const {
  if (!stalled()) return std::nullopt;
  const std::string disk = mount_.empty() ? "The recording's disk" : "The disk at " + mount_;
  // Each cause in its own words: only a full disk comes back with room, a
  // read-only one only once it is made writable again.
  std::string what;
  std::string after;
  if (outOfFiles()) {
    what = " can't hold more files, though it has " + bytes(*free_) + " free";
    after = "Recording goes on, and saving resumes by itself when there is room.";
  } else if (lastError_ == ENOSPC || lastError_ == EDQUOT) {
    what = " is full";
    if (free_) what += " (" + bytes(*free_) + " free)";
    after = "Recording goes on, and saving resumes by itself when there is room.";
  } else if (lastError_ == EROFS) {
    what = " is read-only";
    after = "Recording goes on, and saving resumes only if the disk is made writable again.";
  } else {
    what = std::string(" refuses writes (") + std::strerror(lastError_) + ")";
    after = "Recording goes on, and saving resumes by itself if the disk takes writes again.";
  }
  const std::string kind = kinds(true);
  return disk + what + ": " + kind + (kind == "audio and video" ? " are" : " is") + " not being saved. " + after;
}

std::optional<std::string> DiskAlerts::summary() const {
  if (stalled()) return std::nullopt;
  double audio = 0, video = 0;
  for (const auto& [_, f] : files_) (f.video ? video : audio) = std::max(f.video ? video : audio, f.lost);
  if (audio <= 0 && video <= 0) return std::nullopt;
  std::string lost;
  if (audio > 0) lost = seconds(audio) + " of audio";
  if (video > 0) lost += (lost.empty() ? "" : " and ") + seconds(video) + " of video";
  const std::string disk = mount_.empty() ? "The recording's disk" : "The disk at " + mount_;
  const char* was = outOfFiles()                                ? " couldn't hold more files"
                   : lastError_ == ENOSPC || lastError_ == EDQUOT ? " was full"
                   : lastError_ == EROFS                        ? " was read-only"
                                                                : " refused writes";
  return disk + was + ": " + lost + " could not be saved.";
}

std::optional<std::string> DiskAlerts::summaryOf(const std::vector<core::MediaGap>& gaps) const {
  // Only a disk that was seen in trouble is named.
  const bool troubled = !gaps_.empty() || std::any_of(files_.begin(), files_.end(), [](const auto& f) {
    return f.second.lost > 0 || f.second.dropped > 0;
  });
  if (!troubled) return std::nullopt;
  // A stretch two gaps both name (the stretch the movie gave way, and the
  // same stretch as read back from the file) is lacked once.
  std::map<std::string, std::vector<std::pair<double, double>>> stretches;
  for (const auto& g : gaps) {
    if (g.end > g.start) stretches[g.file].emplace_back(g.start, g.end);
  }
  std::map<std::string, double> lacks;
  for (auto& [file, list] : stretches) {
    std::sort(list.begin(), list.end());
    double reached = list.front().first;
    for (const auto& [start, end] : list) {
      lacks[file] += std::max(0.0, end - std::max(start, reached));
      reached = std::max(reached, end);
    }
  }
  double audio = 0, video = 0;
  for (const auto& [file, seconds] : lacks) {
    double& kind = file == "video.mov" ? video : audio;
    kind = std::max(kind, seconds);
  }
  if (audio < 0.05 && video < 0.05) return std::nullopt;
  std::string lost;
  if (audio >= 0.05) lost = seconds(audio) + " of audio";
  if (video >= 0.05) lost += (lost.empty() ? "" : " and ") + seconds(video) + " of video";
  // A disk that refused writes, or held a writer back, is named; what was
  // lost while it kept up was the processor's doing.
  if (lastError_ == 0 && !diskSlow_) return kBusy + lost + " could not be saved.";
  const std::string disk = mount_.empty() ? "The recording's disk" : "The disk at " + mount_;
  std::string cause = " was too slow";
  if (lastError_ != 0) {
    cause = outOfFiles()                                  ? " couldn't hold more files"
            : lastError_ == ENOSPC || lastError_ == EDQUOT ? " was full"
                                                           : " refused writes";
  }
  return disk + cause + ": " + lost + " could not be saved.";
}

std::optional<std::string> DiskAlerts::slow() const {
  double audio = 0, held = 0;
  bool holding = false, disk = false;
  for (const auto& [_, f] : files_) {
    if (f.video) continue;
    audio = std::max(audio, f.dropped);
    held = std::max(held, f.held);
    if (f.held >= kHeldBehind) {
      holding = true;
      disk = disk || f.disk;
    }
  }
  // Whole seconds: the figure moves with every block written.
  const long waiting = std::lround(held);
  if (audio <= 0 && waiting < 2) return std::nullopt;
  // The cause of what is held now; of what was dropped alone, the cause
  // seen while it was.
  std::string line = (holding ? disk : diskSlow_) ? "The disk is too slow: " : kBusy;
  if (audio > 0) line += seconds(audio) + " of audio could not be saved";
  if (waiting >= 2) {
    line += (audio > 0 ? "; " : "") + std::string("about ") + std::to_string(waiting) +
            " s of audio is waiting to be written and would be lost if Corvel stopped now";
  }
  return line;
}

std::vector<core::MediaGap> DiskAlerts::gaps(std::optional<double> end) const {
  auto out = gaps_;
  const double until = end.value_or(clock_);
  for (const auto& [file, f] : files_) {
    for (const auto& since : {f.stalledSince, f.droppingSince}) {
      if (since && until > *since) out.push_back({file, *since, until});
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.start != b.start ? a.start < b.start : a.file < b.file;
  });
  return out;
}

DiskAlerts::FolderState DiskAlerts::keepFolder(const std::filesystem::path& folder, std::uint64_t device) {
  FolderState state;
  state.device = device;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    // A file in its place (a sync tool's placeholder) holds the name: no
    // folder can be made there, and nothing reaches the recording's files.
    if (!S_ISDIR(st.st_mode)) {
      state.takenByFile = true;
      state.error = EEXIST;
      if (state.device == 0) state.device = static_cast<std::uint64_t>(st.st_dev);
      return state;
    }
    state.present = true;
    if (state.device == 0) state.device = static_cast<std::uint64_t>(st.st_dev);
    return state;
  }
  if (state.device == 0) {
    state.error = errno;
    return state;
  }
  // The nearest place still there tells whose disk this is now.
  auto up = folder.parent_path();
  while (::stat(up.c_str(), &st) != 0 && up.has_parent_path() && up.parent_path() != up) up = up.parent_path();
  if (static_cast<std::uint64_t>(st.st_dev) != state.device) {
    state.diskGone = true;
    return state;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    state.error = ec.value();
    return state;
  }
  state.present = state.made = true;
  return state;
}

std::string DiskAlerts::filesNotWrittenAgainLine(const std::vector<std::string>& files, int error) {
  std::string names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + files[i];
  }
  const bool one = files.size() == 1;
  // A copy is tried only once the disk has room for it: a full disk is
  // waited out, not filled again at every try.
  const bool full = error == ENOSPC || error == EDQUOT;
  return names + (one ? " was" : " were") + " deleted or moved out of the session folder, and could not be written " +
         "again (" + std::strerror(error) + "): " + (one ? "it is" : "they are") + " not being saved. Recording goes " +
         "on, and Corvel " +
         (full ? std::string("writes ") + (one ? "it" : "them") + " again once the disk has room for " +
                     (one ? "it." : "them.")
               : std::string("tries again every second."));
}

std::string DiskAlerts::folderNotMadeLine(const std::string& folder, const FolderState& state) {
  return "The session folder " + folder +
         (state.takenByFile ? " was deleted and a file has taken its name, so it could not be made again"
                            : " was deleted, and could not be made again (" + std::string(std::strerror(state.error)) +
                                  ")") +
         ": nothing of the recording is being saved. Recording goes on, and Corvel tries again every second.";
}

std::string DiskAlerts::folderLostLine(const std::string& folder, bool takenByFile, bool camera) {
  return "The session folder " + folder +
         (takenByFile ? " was deleted and a file has taken its name, so it could not be made again"
                      : " was deleted, and could not be made again") +
         ": none of the recording's files is on the disk, and " +
         (camera ? "its sound and the camera's recording are lost." : "its sound is lost.");
}


namespace {

// The room left on the disk that holds `folder` (or the nearest place of
// it still there): bytes, and new files where the disk counts them.
std::pair<std::uintmax_t, std::optional<std::uintmax_t>> roomAt(const std::filesystem::path& folder) {
  struct statvfs vfs {};
  auto at = folder;
  while (::statvfs(at.c_str(), &vfs) != 0) {
    if (!at.has_parent_path() || at.parent_path() == at) return {0, std::nullopt};
    at = at.parent_path();
  }
  const auto bytes = static_cast<std::uintmax_t>(vfs.f_bavail) * static_cast<std::uintmax_t>(vfs.f_frsize);
  // A disk that makes files as it needs them says it has none at all.
  if (vfs.f_files == 0) return {bytes, std::nullopt};
  return {bytes, static_cast<std::uintmax_t>(vfs.f_favail)};
}

}  // namespace

DiskAlerts::Place DiskAlerts::placeOf(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto space = std::filesystem::space(folder, ec);
  Place place{folder.string(), ec ? 0 : space.available, roomAt(folder).second};
  struct stat st {};
  // Through any link on the way: the mount point is where the folder really is.
  auto at = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
  if (::stat(at.c_str(), &st) != 0) return place;
  const auto device = st.st_dev;
  while (at.has_parent_path() && at.parent_path() != at) {
    struct stat up {};
    if (::stat(at.parent_path().c_str(), &up) != 0 || up.st_dev != device) break;
    at = at.parent_path();
  }
  place.mount = at.string();
  return place;
}

bool DiskAlerts::holdsNoMoreFiles(const std::filesystem::path& folder) {
  const auto [bytes, files] = roomAt(folder);
  return lacksFilesNotBytes(bytes, files);
}

int DiskAlerts::errnoOf(std::exception_ptr error) {
  if (!error) return 0;
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    if (e.code().category() == std::generic_category() || e.code().category() == std::system_category()) {
      return e.code().value();
    }
  } catch (...) {
  }
  return 0;
}

std::string DiskAlerts::seconds(double value) {
  char text[64];
  if (value < 60) {
    std::snprintf(text, sizeof text, "%.1f s", std::floor(value * 10 + 0.5) / 10);
  } else if (value < 3600) {
    const auto whole = static_cast<long>(std::lround(value));
    std::snprintf(text, sizeof text, "%ld min %ld s", whole / 60, whole % 60);
  } else {
    const auto minutes = static_cast<long>(std::lround(value / 60));
    std::snprintf(text, sizeof text, "%ld h %ld min", minutes / 60, minutes % 60);
  }
  return text;
}

std::string DiskAlerts::bytes(std::uintmax_t value) {
  char text[64];
  const double v = static_cast<double>(value);
  if (v < 1e6) {
    std::snprintf(text, sizeof text, "%.0f KB", v / 1e3);
  } else if (v < 1e9) {
    std::snprintf(text, sizeof text, "%.1f MB", v / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f GB", v / 1e9);
  }
  return text;
}

}  // namespace corvel::app
