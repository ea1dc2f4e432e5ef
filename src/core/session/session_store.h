// The folder that holds session folders, and the operations on it.
//
// A session folder lies directly inside the store's root and holds
// "session.json" (the SessionData), its sidecars and the recorded media. The
// store is a small immutable value of two paths: `root` and the shoot folder
// it belongs to, if any. Every call reads the disk afresh; nothing is cached.
// save() replaces "session.json" and then "markers.json", each atomically, so
// a crash mid-save leaves the old or the new whole file. The listings never
// fail: what cannot be read is left out.
//
// Errors: newSessionFolder(), save() and load() throw std::system_error (file
// system) or base::JsonError (encoding or decoding) unchanged. Blocking file
// I/O; callable from any thread; no locks. The listings decode the documents
// on up to four short-lived worker threads and return when all are done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/base/date.h"
#include "src/core/session/session_data.h"

namespace corvel::core {

class SessionStore {
 public:
  static constexpr const char* sessionFile = "session.json";
  static constexpr const char* audioFile = "audio.m4a";
  static constexpr const char* videoFile = "video.mov";
  // The sessions root inside a shoot folder.
  static constexpr const char* shootSessionsFolder = "04_Project Files/05_Corvel";
  // The default root's name inside the Documents folder.
  static constexpr const char* defaultRootName = "Podcast Transcripts";

  struct Summary {
    std::filesystem::path folder;
    std::string title;
    base::Date createdAt;
    double duration = 0;
    friend bool operator==(const Summary&, const Summary&) = default;
  };

  struct Recording {
    std::filesystem::path url;
    std::int64_t bytes = 0;
    friend bool operator==(const Recording&, const Recording&) = default;
  };

  explicit SessionStore(std::filesystem::path root);
  // root = shoot/"04_Project Files/05_Corvel"; nothing is created on disk.
  static SessionStore forShoot(const std::filesystem::path& shoot);
  // The user's Documents folder: XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents.
  static std::filesystem::path documentsFolder();
  // documentsFolder()/"Podcast Transcripts".
  static std::filesystem::path defaultRoot();

  const std::filesystem::path& root() const { return root_; }
  const std::optional<std::filesystem::path>& shoot() const { return shoot_; }

  // The shoot folder (or, without one, the root's parent) exists as a folder.
  bool isAvailable() const;

  // A new, empty folder named "yyyy-MM-dd HHmm" after `date` in local time,
  // with " (2)", " (3)"... on collision; makes the root when missing.
  std::filesystem::path newSessionFolder(base::Date date) const;

  // The empty hidden file a Stop leaves in its session's folder before it
  // answers, before any of the recording's files is closed or rewritten and
  // before the stop reaches "session.json": a session that holds it was
  // stopped, however little of its end reached the disk. save() removes it
  // once "session.json" says how far the recording's end got.
  static constexpr const char* stopMarkFile = ".stopped";
  // The same empty file made at Record start, under the name of a recording
  // under way; Stop renames it to the mark. A rename takes no new inode, so
  // a disk that can hold no more files still takes the mark.
  static constexpr const char* recordingMarkFile = ".recording";
  // Made once the recording's files and its first save are on the disk,
  // and only while the disk can still make the files a save makes beside
  // it: the mark never takes the last file a recording or its document
  // needs. False when it is not made (Stop then makes its mark as a new
  // file, on the same terms).
  static bool markRecording(const std::filesystem::path& folder) noexcept;
  // Puts the stop's mark in place: the Record start's file renamed, or a
  // new one. One call that writes no byte and flushes nothing, cheap enough
  // for the window's thread, and on the disk for any kill from then on.
  // False when the folder can't take it.
  static bool markStopped(const std::filesystem::path& folder) noexcept;
  // The disk holding `folder` can make `count` more files (inodes); true
  // where it cannot tell.
  static bool roomForFiles(const std::filesystem::path& folder, unsigned long count) noexcept;
  // A save makes its two documents' new files beside the old ones: a mark
  // leaves room for them and for itself.
  static constexpr unsigned long kFilesBesideAMark = 3;
  // The folder holds recording files (a sound or picture file with bytes
  // in it) and no "session.json": a recording whose document the disk
  // never took.
  static bool holdsRecordingWithoutDocument(const std::filesystem::path& folder) noexcept;
  // Flushes the mark and its name in the folder, for a machine that loses
  // its power; false without a mark. Slow on a slow disk: off the window.
  static bool flushStopMark(const std::filesystem::path& folder) noexcept;
  static bool stopMarked(const std::filesystem::path& folder) noexcept;

  // "session.json" was written and "markers.json" was not: the session is
  // saved, its editor markers are as the save before left them.
  class MarkersNotWritten : public std::system_error {
   public:
    using std::system_error::system_error;
  };

  // Writes "session.json" then "markers.json" into an existing folder.
  // Throws MarkersNotWritten when only the second fails.
  void save(const SessionData& data, const std::filesystem::path& folder) const;
  // Reads the folder's "session.json"; first removes the hidden temporary
  // files that killed writers of its documents left there (see
  // sweepTemporaries()). The listings load every session the same way.
  SessionData load(const std::filesystem::path& folder) const;
  // Removes the temporary files of "session.json", "markers.json" and
  // "alignment.json" in the folder that are older than its "session.json"
  // and whose writer no longer runs. Never throws.
  static void sweepTemporaries(const std::filesystem::path& folder);
  // At the program's start, before it writes any session: removes from
  // every session folder the half-written files of writers that were
  // killed, however recently (a save's temporary file, a media file's
  // finishing rewrite); the files they were replacing stay as they were.
  // Never throws.
  void sweepEndedWriters() const;

  // Every readable session of the root, latest createdAt first.
  std::vector<Summary> sessions() const;
  // Folders whose recording was cut off before its Stop (a session neither
  // complete nor stopped, or recording files without a session), latest
  // name first; a running number counts as a number, so "(10)" comes
  // before "(2)".
  std::vector<std::filesystem::path> unfinishedSessions() const;
  // Folders whose recording was stopped and whose files were not read back
  // yet, latest name first.
  std::vector<std::filesystem::path> uncheckedSessions() const;
  // "audio.m4a" then "video.mov" of every entry, entries by name.
  std::vector<Recording> recordings() const;

 private:
  SessionStore(std::filesystem::path root, std::optional<std::filesystem::path> shoot);
  std::vector<std::filesystem::path> entries() const;
  // Loads each folder's document and calls visit(index, data) for those that
  // decode; may run on several threads at once, one call per index.
  void forEachDocument(const std::vector<std::filesystem::path>& folders,
                       const std::function<void(std::size_t, const SessionData&)>& visit) const;

  std::filesystem::path root_;
  std::optional<std::filesystem::path> shoot_;
};

// Reads a whole file; throws std::system_error when it cannot.
std::string readWholeFile(const std::filesystem::path& path);

}  // namespace corvel::core
