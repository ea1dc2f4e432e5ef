// What a recording cut off before its Stop (a crash, a kill, a Quit that left
// its files behind) left in its folder, read back from every file there, the
// movie included: how far the recording went, what each file holds of it in
// seconds, what the saved transcript holds in words, and every stretch a file
// lacks. The restore question is told from this and Restore writes it; the
// session is complete only when every file was read back whole, so that all
// it lacks is named in its gaps.
//
// How far the recording went comes from the session as saved, the files, and
// what the studio noted off the session's disk while it recorded (a disk
// that turned read-only or could not keep up holds less than was recorded).
//
// A plain value; read() reads the disk and decodes: never on the main thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/core/session/session_data.h"

namespace corvel::app {

// How far a recording had gone at its last save, noted off its disk.
struct RecordingReach {
  double duration = 0;
  std::size_t words = 0;

  friend bool operator==(const RecordingReach&, const RecordingReach&) = default;
};

struct RestoreReading {
  struct File {
    std::string file;      // "audio.m4a", "mic-1.m4a", "video.mov"
    bool video = false;
    double holds = 0;      // seconds of sound or picture it holds
    std::string problem;   // why it does not read whole; empty when it does
    bool empty = false;    // there, and not one byte of it reached the disk
  };

  double reach = 0;        // how far the recording went, in session seconds
  double savedUntil = 0;   // the transcript and notes, as last saved
  std::size_t words = 0;   // the words of the saved transcript
  std::optional<double> lastWord;   // where its last word ends
  std::optional<std::size_t> heard; // words the studio had, when more than were saved
  std::vector<File> files;
  std::vector<core::MediaGap> gaps;
  bool complete = false;   // every file read back whole, as far as the read could see
  // Every file's bytes were vouched for by its sums, screened packet by
  // packet or decoded whole: only then can `complete` have seen damage in
  // the middle of a file.
  bool vouched = false;
  // The same, for every sound file: what the question's sentence of the
  // audio needs before it may say all was saved.
  bool soundVouched = false;
  // Stop was pressed before the app closed: its end, not the recording, was
  // under way (the folder holds the stop's mark).
  bool stopped = false;
  // `saved` is the folder's own "session.json" (set by the caller; false
  // when it stands in for one the disk never took).
  bool documentSaved = true;
  // The movie holds pictures and no save took where they fall against the
  // sound: it cannot be played in step, so the session is not complete.
  bool syncLost = false;
  static constexpr const char* syncNotSaved = "Where the picture falls against the sound was not saved.";

  // `saved`: the folder's session.json; `noted`: what the studio noted of
  // this recording off its disk, when it did.
  static RestoreReading read(const std::filesystem::path& folder, const core::SessionData& saved,
                             std::optional<RecordingReach> noted);
  // What stands for "session.json" in a folder that has recording files and
  // never got one: made when its folder was (by the folder's name), with
  // microphone files when the folder holds some, and nothing else. Reads
  // the folder.
  static core::SessionData withoutDocument(const std::filesystem::path& folder);

  // The question's informative text: the system's own sentence when the
  // disk holds the whole recording, else what it holds and what it lacks.
  std::string told() const;
  // The saved transcript holds the words of the recording's last seconds:
  // its last word ends within the live transcriber's lag of where the
  // recording went. Words still on their way when the program ended never
  // reach it, and a restore does not transcribe them.
  bool transcriptReachesTheEnd() const;
  // "Not saved: the audio from 0:09 to 0:15; video.mov from 0:12 to 0:15.";
  // none when no file lacks anything.
  std::optional<std::string> notSaved() const;
  // What Restore leaves lacking, for the window's line: notSaved(), and
  // the picture's place against the sound when it was not saved.
  std::optional<std::string> lacking() const;
};

}  // namespace corvel::app
