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

// The recording's files being made whole at Stop, and read back, on the
// closing work: the stop waits for them only a short while.
struct AppModel::FilesClosing {
  // The files are written and read back. True when the stop had stopped
  // waiting: the model is told separately.
  bool markClosed(std::vector<RecordedFile> read) {
    std::lock_guard lock(mutex);
    closed = true;
    files = std::move(read);
    changed.notify_all();
    return gaveUp;
  }
  bool waitClosed(std::chrono::milliseconds most) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, most, [&] { return closed; })) gaveUp = true;
    return closed;
  }
  bool isClosed() {
    std::lock_guard lock(mutex);
    return closed;
  }
  std::vector<RecordedFile> takeFiles() {
    std::lock_guard lock(mutex);
    return std::move(files);
  }

  // The sound files as their closing left them, and the movie's end, for
  // the read-back after them; on the closing work only.
  std::vector<RecordedFile> sound;
  std::optional<capture::MovieFinished> movie;

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  bool gaveUp = false;
  std::vector<RecordedFile> files;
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
