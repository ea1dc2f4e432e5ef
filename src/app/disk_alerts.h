// What the operator is told about the recording's disk, from how each media
// file's writer is doing (sampled by the model's ticker while recording):
//
//   - while the disk refuses a file's writes (full, or failing): a standing
//     alert naming the disk, what is not being saved and the free space;
//   - once it takes them again, if anything was lost, a summary of it;
//   - when a writer fell behind and dropped or holds audio, one line that
//     keeps the figures up to date and names the cause: the disk only when
//     the writer was held back by it, the studio falling behind (a busy
//     processor) when the disk kept up.
//
// It also keeps, in session time, the stretches each file does not hold,
// for session.json. A plain value owned by the main thread.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <utility>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/core/session/session_data.h"

namespace corvel::app {

struct MediaState {
  std::string file;  // "audio.m4a", "mic-1.m4a", "video.mov"
  bool video = false;
  int stallError = 0;        // errno while the disk refuses the file's writes
  double lostSeconds = 0;    // refused by the disk so far
  double droppedSeconds = 0; // dropped behind a slow disk so far
  double heldSeconds = 0;    // handed over and not yet written: what a kill would take
  // Session time where the stretch the disk refused began, as the file's
  // writer counts it; none when it does not know.
  std::optional<double> refusedFrom;
  // What holds the file's writer back is its disk (time spent waiting on
  // its writes), not a busy processor.
  bool diskBound = false;
};

class DiskAlerts {
 public:
  // The file states at session time `clock`.
  void observe(double clock, const std::vector<MediaState>& states);
  // Where the session is written and how much room is left there: bytes,
  // and new files when known (a disk may have room for bytes and none for
  // another file).
  void setPlace(std::string mount, std::uintmax_t freeBytes, std::optional<std::uintmax_t> freeFiles = std::nullopt);
  // The disk refuses for want of room for another file, not of bytes: it
  // has bytes to spare and hardly a file.
  bool outOfFiles() const;

  bool stalled() const;
  // While some file's disk refuses writes.
  std::optional<std::string> standing() const;
  // After the disk took writes again, when something was lost.
  std::optional<std::string> summary() const;
  // "The disk is too slow: 3.2 s of audio could not be saved", and while a
  // writer holds more than the second it holds on a disk that keeps up, how
  // much is waiting (what a kill would take). When the writers holding it
  // are held back by the processor, not the disk, the same figures begin
  // "The studio fell behind writing the recording: ".
  std::optional<std::string> slow() const;
  // At the end, the summary counted from what the files lack, read back
  // from them (`gaps`): the most any sound file lacks, and the movie's.
  std::optional<std::string> summaryOf(const std::vector<core::MediaGap>& gaps) const;
  // The stretches each file does not hold; one still open runs to `end`
  // (or to the last time observed).
  std::vector<core::MediaGap> gaps(std::optional<double> end = std::nullopt) const;
  // The video file's disk refused it at the last observation.
  bool videoStalled() const;
  // The recording ended at `end`: stretches still open end there.
  void finish(double end);
  // `file` closed while its disk refused it and holds nothing from
  // `soundEnd` on (session time): its stretch begins there, and all it
  // lacks to the last time observed was lost.
  void closedShort(const std::string& file, double soundEnd);

  // Where the recording's folder stands. When it is gone and the place it
  // was in is still on its disk (`device`; 0 takes the disk it is on now),
  // it is made again; when that place is on another disk now, its disk went
  // away (unplugged, unmounted) and nothing is made off it. Reads the disk:
  // never on the main thread.
  struct FolderState {
    bool present = false;
    bool made = false;      // it was gone and is made again
    bool diskGone = false;
    int error = 0;          // why it could not be made again (errno)
    bool takenByFile = false;  // something that is not a folder has its name
    std::uint64_t device = 0;
  };
  static FolderState keepFolder(const std::filesystem::path& folder, std::uint64_t device);

  // The band's lines for a session folder taken away: files of it that
  // could not be written there again (`error`, errno), and while a later
  // try may still bring them back; the folder itself not made again while
  // recording; and the folder missing once the recording has stopped,
  // which leaves none of its files on the disk (`camera`: a movie was
  // recorded too).
  static std::string filesNotWrittenAgainLine(const std::vector<std::string>& files, int error);
  static std::string folderNotMadeLine(const std::string& folder, const FolderState& state);
  static std::string folderLostLine(const std::string& folder, bool takenByFile, bool camera);

  // The mount point that holds `folder` and the room left there. Reads the
  // disk: never on the main thread.
  struct Place {
    std::string mount;
    std::uintmax_t freeBytes = 0;
    std::optional<std::uintmax_t> freeFiles;  // none when the disk does not count them
  };
  static Place placeOf(const std::filesystem::path& folder);
  // The disk that holds `folder` has bytes to spare and hardly room for
  // another file (a write it refused for want of space lacked a file, not
  // bytes). Reads the disk: never on the main thread.
  static bool holdsNoMoreFiles(const std::filesystem::path& folder);

  // The cause of a write refused for want of room for another file.
  static constexpr const char* noMoreFiles = "The disk can't hold more files.";
  // The errno a failed write's error carries; 0 when it carries none.
  static int errnoOf(std::exception_ptr error);

  // "12.4 s", "1 min 5 s", "1 h 2 min".
  static std::string seconds(double value);
  // "512 KB", "3.2 MB", "1.5 GB".
  static std::string bytes(std::uintmax_t value);

 private:
  struct File {
    bool video = false;
    int stall = 0;
    bool disk = false;  // held back by its disk at the last observation
    double lost = 0;
    double dropped = 0;
    double held = 0;
    std::optional<double> stalledSince;
    std::optional<double> droppingSince;
  };
  std::string kinds(bool stalledOnly) const;
  void addGap(const std::string& file, double start, double end);

  std::map<std::string, File> files_;
  std::vector<core::MediaGap> gaps_;
  double clock_ = 0;
  std::string mount_;
  std::optional<std::uintmax_t> free_;
  std::optional<std::uintmax_t> freeFiles_;
  int lastError_ = 0;
  // Some writer fell behind its disk, or lost pictures to it.
  bool diskSlow_ = false;
};

}  // namespace corvel::app
