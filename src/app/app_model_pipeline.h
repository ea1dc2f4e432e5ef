// What the model's source files share: what a recording start builds
// before it is made current, the recording's files being closed and its
// folder checked, calling a companion that may be unset, and an error's
// words as the messages quote them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/app/app_model.h"
#include "src/app/app_model_companions.h"
#include "src/app/recording_files.h"
#include "src/capture/audio_device.h"

namespace corvel::app {

// Calls an optional hook without arguments; an unset one does nothing.
template <class T>
void call(const std::function<T>& f) {
  if (f) f();
}

inline std::string describe(const std::exception& e) { return e.what(); }

struct AppModel::Pipeline {
  std::shared_ptr<core::Session> session;
  std::filesystem::path folder;
  capture::AudioDevice device;
  std::shared_ptr<capture::AudioRecorder> recorder;
  std::shared_ptr<capture::Transcriber> transcriber;
  std::shared_ptr<capture::SpeakerTracker> tracker;
};

// The recording's files being made whole at Stop (closed, and rewritten in
// their final form) on the closing work: the stop waits for them only a
// short while.
struct AppModel::FilesClosing {
  // The files are written. True when the stop had stopped waiting: the
  // model is told separately.
  bool markWritten(std::vector<RecordedFile> made) {
    std::lock_guard lock(mutex);
    written = true;
    files = std::move(made);
    changed.notify_all();
    return gaveUp;
  }
  bool waitWritten(std::chrono::milliseconds most) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, most, [&] { return written; })) gaveUp = true;
    return written;
  }
  bool isWritten() {
    std::lock_guard lock(mutex);
    return written;
  }
  std::vector<RecordedFile> takeFiles() {
    std::lock_guard lock(mutex);
    return std::move(files);
  }
  std::vector<RecordedFile> writtenFiles() {
    std::lock_guard lock(mutex);
    return files;
  }

  // The movie's finishing, once its last pictures are in, waits for the
  // sound files to close: its rewrite is many writes, and on a slow disk
  // each of them would come before the sound's last ones. Returns the job
  // when the sound files are closed already (it goes on now), else keeps it
  // for soundClosed().
  std::function<void()> afterSound(std::function<void()> movie) {
    std::lock_guard lock(mutex);
    if (soundDone) return movie;
    heldMovie = std::move(movie);
    return {};
  }
  // The sound files are closed: the movie's finishing, when it waits.
  std::function<void()> soundClosed() {
    std::lock_guard lock(mutex);
    soundDone = true;
    return std::move(heldMovie);
  }

  // The sound files as their closing left them, and the movie's end, for
  // the files written after them; on the closing work only.
  std::vector<RecordedFile> sound;
  std::optional<capture::MovieFinished> movie;

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool written = false;
  bool gaveUp = false;
  std::vector<RecordedFile> files;
  bool soundDone = false;
  std::function<void()> heldMovie;
};

// The read-back of a stopped recording's written files, on the checking
// work, and what it is judged against: the session it was recorded for
// (none until a check begun at the next start has loaded it), its folder,
// and what its writers told while it stopped.
struct AppModel::RecordingCheck {
  std::shared_ptr<core::Session> session;
  std::optional<std::filesystem::path> folder;
  std::vector<RecordedFile> files;
  bool stoppedShort = false;
  bool movieLost = false;  // taken out with its folder and not written again
  std::unique_ptr<DiskAlerts> alerts;
  // The folder as the files were read, when it was not there (deleted, or
  // a file in its place): nothing of the recording is on the disk.
  std::optional<DiskAlerts::FolderState> folderGone;
};

// What a check of the recording's folder found, beside the main thread.
struct AppModel::FolderCheck {
  bool atStop = false;  // the last check, as the recording stops
  DiskAlerts::FolderState folder;
  std::string mount;
  std::vector<std::string> rewritten;
  std::vector<std::pair<std::string, int>> failed;  // file, errno
};

}  // namespace corvel::app
