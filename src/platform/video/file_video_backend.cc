/*
 * Presents movie files as video devices, with the file name as the device's uid, and plays them to
 * capture handlers in real time or at another speed. The backend, its streams and its watches hold
 * one Shared through shared_ptr, so a stream or watch can outlive the backend. Each stream reads
 * its file on a thread of its own and calls its handlers there. One mutex and one condition
 * variable link the parts: marking a device as vanished wakes its streams, and counting a frame
 * wakes waitForFrames.
 */
#include "src/platform/video/file_video_backend.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "src/base/main_thread.h"
#include "src/platform/audio/audio_backend.h"
#include "src/platform/video/video_file_reader.h"

namespace corvel::platform {
namespace {

// What is known of a file, together with the size and time stamp it had then; a difference in
// either makes Shared::probe open the file again.
struct Probe {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  VideoDeviceInfo info;
};

// Gives one frame's duration as a fraction, exact for the usual rates: 30 gives 1/30. 29.97 is too
// far from 30, but 29.97 * 1.001 = 29.99997 is within 0.001 of it, giving 1001/30000. Another rate
// such as 12.5 falls through to 1000000/12500000. The checks for a value above 0 keep a tiny rate
// from producing a zero denominator.
FrameDuration durationOf(double rate) {
  const double whole = std::round(rate);
  if (whole > 0 && std::fabs(rate - whole) < 1e-3) return {1, std::llround(whole)};
  const double ntsc = std::round(rate * 1.001);  // 29.97 is 30000/1001
  if (ntsc > 0 && std::fabs(rate * 1.001 - ntsc) < 1e-3) return {1001, std::llround(ntsc) * 1000};
  return {1000000, std::llround(rate * 1e6)};
}

}  // namespace

// The source and options are set before a stream can exist and are only read afterwards, without
// the lock. The mutex guards the containers and nextWatcher.
struct FileVideoBackend::Shared {
  std::filesystem::path source;
  FileVideoOptions options;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::set<std::string> vanished;
  std::map<std::string, Probe> probes;
  // Running totals by uid, over all streams and loop passes of a device.
  std::map<std::string, std::int64_t> delivered;
  std::map<int, std::function<void()>> watchers;
  int nextWatcher = 0;

  // Lists the folder itself, not its subfolders, and leaves out names that begin with a dot.
  // Directory order is unspecified, so sorting keeps the device order stable. A missing source
  // gives an empty list.
  std::vector<std::filesystem::path> files() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    if (std::filesystem::is_directory(source, ec)) {
      for (std::filesystem::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().filename().string().front() != '.') out.push_back(it->path());
      }
      std::sort(out.begin(), out.end());
    } else if (std::filesystem::is_regular_file(source, ec)) {
      out.push_back(source);
    }
    return out;
  }

  // The file's device, read again only when the file changed. Not locked:
  // opening a movie can take a while.
  std::optional<VideoDeviceInfo> probe(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    const std::string uid = path.filename().string();
    {
      std::lock_guard lock(mutex);
      auto it = probes.find(uid);
      if (it != probes.end() && it->second.size == size && it->second.modified == modified) return it->second.info;
    }
    try {
      VideoFileReader reader(path, true);
      // A file that states no usable rate is treated as 30 frames a second, as in the stream's
      // run().
      const double rate = reader.nominalFrameRate() > 0 ? reader.nominalFrameRate() : 30;
      VideoDeviceInfo info{uid, path.stem().string(), true,
                           {VideoFormat{reader.width(), reader.height(), {FrameRateRange{rate, rate, durationOf(rate)}}}},
                           reader.hasAudio()};
      std::lock_guard lock(mutex);
      probes[uid] = Probe{size, modified, info};
      return info;
    } catch (const VideoFileError&) {
      std::lock_guard lock(mutex);
      // Failures are not remembered, so an unreadable file is tried again at the next listing, for
      // instance once it has been copied completely.
      probes.erase(uid);
      return std::nullopt;
    }
  }

  // The callbacks are copied under the lock and posted after its release, because a callback may
  // well call devices() or drop its watch, and both take this mutex.
  void notifyWatchers() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard lock(mutex);
      for (auto& [_, w] : watchers) calls.push_back(w);
    }
    for (auto& call : calls) base::MainThread::post(call);
  }

  void vanish(const std::string& uid) {
    {
      std::lock_guard lock(mutex);
      // A second call for the same device stops here, so watchers hear of the loss once.
      if (!vanished.insert(uid).second) return;
    }
    changed.notify_all();
    notifyWatchers();
  }
};

namespace {

class FileVideoStream final : public VideoCaptureStream {
 public:
  FileVideoStream(std::shared_ptr<FileVideoBackend::Shared> shared, std::filesystem::path path,
                  std::unique_ptr<VideoFileReader> reader, VideoCaptureHandlers handlers)
      : shared_(std::move(shared)),
        path_(std::move(path)),
        uid_(path_.filename().string()),
        reader_(std::move(reader)),
        hasAudio_(reader_->hasAudio()),
        handlers_(std::move(handlers)) {
    // Started in the constructor's body, when the members that run() uses are set. The
    // initializers above depend on declaration order too: uid_ reads path_, and hasAudio_ reads
    // reader_.
    thread_ = std::thread([this] { run(); });
  }

  ~FileVideoStream() override { stop(); }

  bool hasAudio() const override { return hasAudio_; }

  // Once this returns, no handler runs any more. Handlers are called on the stream's thread and so
  // must not call it: the thread would be joining itself. A repeated call, such as the
  // destructor's, finds nothing to join.
  void stop() override {
    {
      std::lock_guard lock(shared_->mutex);
      // Set under the lock so that waitUntil cannot test its condition, miss the change and then
      // sleep through the notification.
      stopRequested_ = true;
    }
    shared_->changed.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  bool lost() const { return shared_->vanished.count(uid_) > 0; }  // locked

  // Sleeps until `due` or until the stream must end; true to go on.
  bool waitUntil(std::chrono::steady_clock::time_point due) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_until(lock, due, [&] { return stopRequested_ || lost(); });
    return !stopRequested_ && !lost();
  }

  // Items are timed from the stream's start, not from the item before, so a slow handler delays
  // some items without shifting the later ones. At speed 2, an item at 10 s is due 5 s after the
  // start. Its host time is still start + 10 s: time stamps follow the movie, not the playback
  // speed.
  void run() {
    const auto& options = shared_->options;
    const double startHost = hostTimeNow();
    const auto startSteady = std::chrono::steady_clock::now();
    double passStart = 0;  // movie seconds of earlier passes
    double passEnd = 0;    // end of the latest item of this pass
    std::string why;
    try {
      for (;;) {
        auto item = reader_->next();
        if (!item) {
          // passEnd stays 0 when a pass yielded nothing; without that test, an empty movie would
          // be reopened endlessly.
          if (options.atEnd == FileVideoOptions::AtEnd::loop && passEnd > 0) {
            reader_ = std::make_unique<VideoFileReader>(path_, true);
            // The next pass continues where this one ended, so time stamps keep rising: after a
            // pass of 10 s, an item at 0.04 s is placed at 10.04 s.
            passStart += passEnd;
            passEnd = 0;
            continue;
          }
          if (options.atEnd == FileVideoOptions::AtEnd::vanish) {
            // Marks the device as lost for everyone, which also makes the check after the loop
            // report the end to this stream's handler.
            shared_->vanish(uid_);
            break;
          }
          // Otherwise the device stays present but silent: the thread waits without a deadline for
          // stop() or a vanish.
          waitUntil(std::chrono::steady_clock::time_point::max());
          break;
        }
        const double at = passStart + item->time;
        if (options.speed > 0) {
          const auto due = startSteady + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, at) / options.speed));
          if (!waitUntil(due)) break;
        } else {
          // A speed of 0 or less delivers without waiting, so the end conditions are looked at
          // here instead of in waitUntil.
          std::lock_guard lock(shared_->mutex);
          if (stopRequested_ || lost()) break;
        }
        const double host = startHost + at;
        if (item->isVideo) {
          const double rate = reader_->nominalFrameRate() > 0 ? reader_->nominalFrameRate() : 30;
          // The pass ends when its last item has finished, not when it starts: at 25 frames a
          // second, a frame at 9.96 s ends at 10 s. The maximum is kept because sound and picture
          // can end at different times.
          passEnd = std::max(passEnd, item->time + 1 / rate);
          if (handlers_.onFrame) handlers_.onFrame(item->frame, host);
          {
            std::lock_guard lock(shared_->mutex);
            // Counted after the handler has returned, so a caller released by waitForFrames knows
            // that this many frames have been fully handled.
            ++shared_->delivered[uid_];
          }
          shared_->changed.notify_all();
        } else {
          // The samples of all channels are counted together: 2048 samples in 2 channels are 1024
          // frames.
          const auto frames = static_cast<std::uint32_t>(item->samples.size() / static_cast<std::size_t>(item->channels));
          passEnd = std::max(passEnd, item->time + frames / item->sampleRate);
          if (handlers_.onAudio) {
            // The block gets a pointer into the item's samples, so the handler has to use or copy
            // them during the call.
            handlers_.onAudio(VideoAudioBlock{item->samples.data(), frames, item->channels, item->sampleRate, host});
          }
        }
      }
    } catch (const VideoFileError& e) {
      why = e.what();
    }
    bool report = false;
    {
      std::lock_guard lock(shared_->mutex);
      // An end asked for by stop() is not reported, even if the device vanished as well. The
      // handler is called after the lock is released, so it may use the backend.
      report = !stopRequested_ && (lost() || !why.empty());
    }
    if (report && handlers_.onStoppedByItself) {
      handlers_.onStoppedByItself(why.empty() ? "The video device \"" + uid_ + "\" went away" : why);
    }
  }

  std::shared_ptr<FileVideoBackend::Shared> shared_;
  std::filesystem::path path_;
  std::string uid_;
  std::unique_ptr<VideoFileReader> reader_;  // the stream's thread only
  bool hasAudio_;
  VideoCaptureHandlers handlers_;
  bool stopRequested_ = false;  // guarded by shared_->mutex
  std::thread thread_;
};

// Destroying the watch takes its callback out of the list, so later changes no longer reach it.
class FileVideoWatch final : public VideoDeviceWatch {
 public:
  FileVideoWatch(std::shared_ptr<FileVideoBackend::Shared> shared, int key) : shared_(std::move(shared)), key_(key) {}
  ~FileVideoWatch() override {
    std::lock_guard lock(shared_->mutex);
    shared_->watchers.erase(key_);
  }

 private:
  std::shared_ptr<FileVideoBackend::Shared> shared_;
  int key_;
};

}  // namespace

FileVideoBackend::FileVideoBackend(std::filesystem::path source, FileVideoOptions options)
    : shared_(std::make_shared<Shared>()) {
  shared_->source = std::move(source);
  shared_->options = options;
}

FileVideoBackend::~FileVideoBackend() = default;

// The lock is held for the lookup alone, since probe() takes the same mutex. Vanished devices are
// skipped before their files are opened.
std::vector<VideoDeviceInfo> FileVideoBackend::devices() {
  std::vector<VideoDeviceInfo> out;
  for (const auto& path : shared_->files()) {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->vanished.count(path.filename().string())) continue;
    }
    if (auto info = shared_->probe(path)) out.push_back(std::move(*info));
  }
  return out;
}

// The caller must keep the returned watch for as long as it wants to be told. Keys are not reused,
// so a watch cannot remove another's callback.
std::unique_ptr<VideoDeviceWatch> FileVideoBackend::watchDevices(std::function<void()> onChange) {
  std::lock_guard lock(shared_->mutex);
  const int key = shared_->nextWatcher++;
  shared_->watchers[key] = std::move(onChange);
  return std::make_unique<FileVideoWatch>(shared_, key);
}

// The configuration is ignored; the file decides the format. Opening the reader here, before the
// thread exists, lets a bad file reach the caller as an exception instead of through the handlers.
std::unique_ptr<VideoCaptureStream> FileVideoBackend::openCapture(const std::string& uid, const VideoCaptureConfig&,
                                                                  VideoCaptureHandlers handlers) {
  std::optional<std::filesystem::path> path;
  for (const auto& p : shared_->files()) {
    if (p.filename().string() == uid) path = p;
  }
  {
    std::lock_guard lock(shared_->mutex);
    if (!path || shared_->vanished.count(uid)) {
      throw VideoDeviceError(VideoDeviceError::Kind::noSuchDevice, "No video device \"" + uid + "\"");
    }
  }
  std::unique_ptr<VideoFileReader> reader;
  try {
    reader = std::make_unique<VideoFileReader>(*path, true);
  } catch (const VideoFileError& e) {
    throw VideoDeviceError(VideoDeviceError::Kind::startFailed, e.what());
  }
  return std::make_unique<FileVideoStream>(shared_, *path, std::move(reader), std::move(handlers));
}

void FileVideoBackend::vanish(const std::string& uid) { shared_->vanish(uid); }

// Makes the device listable and openable again. A stream that ended when it vanished does not
// resume; it takes a new openCapture.
void FileVideoBackend::restore(const std::string& uid) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->vanished.erase(uid) == 0) return;
  }
  shared_->notifyWatchers();
}

std::int64_t FileVideoBackend::deliveredFrames(const std::string& uid) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->delivered.find(uid);
  return it == shared_->delivered.end() ? 0 : it->second;
}

// `frames` is compared with the running total, not with frames from now on: after 90 frames, pass
// 100 to wait for ten more. Returns false when the time runs out first.
bool FileVideoBackend::waitForFrames(const std::string& uid, std::int64_t frames,
                                     std::chrono::duration<double> timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] {
    auto it = shared_->delivered.find(uid);
    return it != shared_->delivered.end() && it->second >= frames;
  });
}

}  // namespace corvel::platform
