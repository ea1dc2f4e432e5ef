// Whether a stopped recording's files are whole, judged from the files
// themselves once they are written: each is read back (every packet read,
// the stretches in doubt decoded; several files at once) and measured
// against the session. Every stretch a file lacks (a short end,
// the pictures a movie does not have) goes into the session's media gaps; a
// file that does not read whole, or lacks a stretch its writer knew nothing
// of, keeps the session from being complete and is named to the operator.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/core/session/session_data.h"
#include "src/platform/media/media_reading.h"
#include "src/platform/media/written_sums.h"

namespace corvel::app {

struct RecordedFile {
  std::string file;     // "audio.m4a", "mic-1.m4a", "video.mov"
  bool video = false;
  double start = 0;     // where in the session the file begins
  // Its writer told of trouble while recording: audio dropped or refused,
  // pictures skipped or refused, a file cut short by the disk.
  bool troubled = false;
  platform::MediaReading reading;
  // The disk still refused it when it was closed: it ends early.
  bool endedShort = false;
  // Kept as written while recording, not rewritten in its final form: its
  // writer's record of what it handed the disk vouches for it at the
  // read-back (a file without one is screened packet by packet).
  std::shared_ptr<const platform::KeptAsWritten> kept = nullptr;
  // Ended short, where in session time its sound ends, as its writer read back
  // what the disk kept.
  std::optional<double> soundEnd = std::nullopt;
  // Found still as written while recording by a check that nothing the
  // stop noted speaks for: why its rewrite was not made is not known.
  bool foundAsWritten = false;
  // There and without a byte, or a header without a frame (made at Record,
  // its first sound never on the disk): whole, and holding nothing; not a
  // file that can't be opened.
  bool empty = false;
};

struct FilesJudgement {
  double duration = 0;  // the session's, in seconds
  bool complete = true;
  // The recording's gaps with every measured one merged in, in order.
  std::vector<core::MediaGap> gaps;
  // One sentence for each file that is not whole where no gap says so.
  std::vector<std::string> problems;
  // Each stretch a file lacks (session seconds) that its writer knew of
  // while recording but no gap of the session told: lost, and not yet said.
  struct Lost {
    std::string file;
    double from = 0;
    double to = 0;
  };
  std::vector<Lost> lost;
};

// `duration`: the session's length. `recorded`: the gaps the writers' reports
// gave while recording. `movieToSession`: a movie's time in session time
// (none without a movie sync, when a movie's holes count from its start).
FilesJudgement judgeFiles(double duration, const std::vector<RecordedFile>& files,
                          std::vector<core::MediaGap> recorded,
                          const std::function<std::optional<double>(double)>& movieToSession);

// A movie's time as session time through its video sync: the movie's time 0
// is its first picture, taken at the sync's first-frame host time. None
// where the sync's map has no anchors.
std::function<std::optional<double>(double)> movieToSessionTime(core::VideoSync sync);

// The operator's line for what judgeFiles found, when something is wrong;
// `session` names a recording that is no longer the one shown.
std::optional<std::string> filesProblemLine(const FilesJudgement& judgement,
                                            const std::optional<std::string>& session = std::nullopt);

// The operator's line for the stretches judgeFiles found lost and not yet
// told; `session` names a recording that is no longer the one shown.
std::optional<std::string> lostLine(const FilesJudgement& judgement,
                                    const std::optional<std::string>& session = std::nullopt);

// The operator's line for the files kept as written (their rewrite in the
// final form failed at Stop), with why, and for those a later check found
// still as written with nothing left to say why; none when every file was
// rewritten.
// A file that reads whole is said to be whole; one that does not is told by
// the problem line. `session` names a recording that is no longer the one
// shown.
std::optional<std::string> keptAsWrittenLine(const std::vector<RecordedFile>& files,
                                             const std::optional<std::string>& session = std::nullopt);

// Beside the recording's files, what the stop knew of each: its name, what
// its writer told (trouble while recording, an end the disk refused), its
// size and the time of its last change as it was closed, and for one kept
// as written, why and what its writer handed the disk. A check that a later
// start finishes (Quit came during the stop's) then judges the files as the
// stop would have: a kept file is compared in seconds rather than decoded
// whole, and the same is told. Some 4 bytes for every 64 KiB of a kept file.
inline constexpr const char* keptAsWrittenFile = "kept-as-written.sums";

// Writes the note for `files` into `folder` atomically (called once they
// are closed); removes an older one when none of them is there. Reads and
// writes the disk: never on the main thread. Throws std::system_error when
// the note cannot be written.
void saveKeptAsWritten(const std::filesystem::path& folder, const std::vector<RecordedFile>& files);

// Gives each of `files` what the folder's note says of it, when the file is
// still the size and of the time it was when noted. A file changed
// since, or a note that is missing or does not read, gets nothing: it is
// read as any file without sums is, every packet screened. Never fails.
void keptAsWrittenIn(const std::filesystem::path& folder, std::vector<RecordedFile>& files);

// The files of a stopped session whose check the program did not live to
// finish, read back as the next start reads them: those the folder holds,
// each kept as written vouched for by the folder's note. One the file
// itself shows still as written, which the note does not speak for (gone,
// damaged, or noting it as it no longer is), is screened packet by packet
// and found as written all the same. Reads the disk.
std::vector<RecordedFile> readStoppedFiles(const std::filesystem::path& folder);

// The recording files a session folder holds (the programme, each
// microphone's, the movie), as a check that starts from the folder alone
// (the next start's) finds them: nothing is known of what their writers
// told.
std::vector<RecordedFile> recordedFilesIn(const std::filesystem::path& folder);

// Reads each of `files` back from `folder`, several at once, each where it
// begins in the session (a microphone file made after the recording began
// starts where the folder's alignment sidecar says). Reads the disk: never
// on the main thread. `options`: how far each file is decoded. A file its
// writer never finished carries no sums (a kill, a folder without the stop's
// note): it is read to its end with every packet screened, and decoded only
// where in doubt, or hours of it would take minutes. A file its writer kept
// as written is compared with what was written.
void readRecordedFiles(const std::filesystem::path& folder, std::vector<RecordedFile>& files,
                       const platform::MediaReadOptions& options = {.decodeWholeWithoutSums = false});

}  // namespace corvel::app
