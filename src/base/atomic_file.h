// Atomic replacement of a file's contents.
//
// writeFileAtomically() writes the bytes to a temporary file in the destination's
// own folder, flushes it to disk, and renames it over the destination in one
// step: a reader, or a process that crashes mid-write, sees either the whole old
// file or the whole new one, never a mix or a truncated file. The temporary file
// is removed when any step fails. Thread-safe; blocks on disk I/O; throws
// std::system_error with the failing call's errno on failure.
//
// PendingFile splits the same work in two, so that several files can be
// written and flushed side by side (the slow part) and then put in place in a
// chosen order: constructing one writes and flushes the temporary file;
// commit() renames it over the destination. A PendingFile destroyed without
// commit() removes its temporary file and leaves the destination untouched.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace corvel::base {

void writeFileAtomically(const std::filesystem::path& destination, std::string_view bytes);

// A writer killed between writing and renaming leaves its hidden temporary
// file behind (".<name>.tmp-<pid>-<n>" beside the destination). This removes,
// from `folder`, the temporary files of the destinations named `names` that
// were last written before `before` and whose writing process no longer runs
// (so a write in progress, in this process or another, is never touched).
// Files of any other naming are left alone. Returns how many it removed;
// never throws: a file it cannot inspect or remove is skipped.
std::size_t removeStaleTemporaries(const std::filesystem::path& folder, std::initializer_list<std::string_view> names,
                                   std::filesystem::file_time_type before);

// At a program's start, before it writes there itself: removes from
// `folder` the temporary files of every destination (named as above) whose
// writing process no longer runs, however recently they were written: a
// writer killed mid-write, its file half-written. A writer of this process
// is never touched; one under this process's own pid that none of its
// writers noted (an earlier start in a fresh pid namespace had the same pid)
// is left over and goes. Returns how many it removed; never throws.
std::size_t removeTemporariesOfEndedWriters(const std::filesystem::path& folder);

// A hidden temporary file's path beside `destination`, named as the writes
// above name theirs: a file written there and renamed over `destination`
// that a killed writer leaves behind is removed as theirs are.
std::filesystem::path temporaryPathFor(const std::filesystem::path& destination);

// The hidden temporary files this process is writing now (the atomic
// writes above, and any other file a writer notes with TemporaryFileNote),
// so that a program ending at once while the disk is slow leaves none
// behind. Thread-safe.
class TemporaryFileNote final {
 public:
  explicit TemporaryFileNote(std::filesystem::path path);
  ~TemporaryFileNote();
  TemporaryFileNote(const TemporaryFileNote&) = delete;
  TemporaryFileNote& operator=(const TemporaryFileNote&) = delete;

 private:
  std::filesystem::path path_;
};

// Removes every temporary file noted now, and keeps any new one from being
// made (its writer waits for good): for a program about to end at once,
// with writes still on their way. The destinations keep their last whole
// contents. Any thread; never throws.
void abandonTemporaryFiles();

class PendingFile final {
 public:
  // Writes and flushes the temporary file; throws std::system_error.
  PendingFile(std::filesystem::path destination, std::string_view bytes);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Puts the new contents in place and makes the rename durable; throws
  // std::system_error when the rename fails (the temporary file is removed).
  void commit();

 private:
  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  std::unique_ptr<TemporaryFileNote> note_;
  bool committed_ = false;
};

}  // namespace corvel::base
