/*
 * Presents a folder of WAV files as microphones, and two null outputs that record what is
 * scheduled on them. The state lives in one Shared object, which the backend, its streams and its
 * watches hold jointly, so it lasts as long as any of them. A capture stream's thread reads, paces
 * and delivers the file; a playback stream's thread only waits for the device to go. Taking a
 * device away flags its streams, wakes every waiter through the one condition variable and posts
 * the watchers' callbacks; the stream threads then report their own loss.
 */
#include "src/platform/audio/file_audio_backend.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "src/base/main_thread.h"
#include "src/platform/audio/device_ids.h"
#include "voxlet/shared/audio_file.h"

namespace corvel::platform {
namespace {

// Ignores case, so "Take.WAV" counts. The lambda takes unsigned char because tolower is undefined
// for negative values.
bool isWav(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".wav";
}

// What was learnt from opening a file, kept with the size and modification time that tell whether
// it still holds.
struct Probe {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  int channels = 0;
  double rate = 0;
};

// One open stream on a device, as vanish() sees it.
struct StreamControl : std::enable_shared_from_this<StreamControl> {
  std::string uid;
  // Set under the shared mutex by vanishDevice() and never cleared: restoring a device does not
  // revive its old streams.
  std::atomic<bool> lost{false};
  std::atomic<bool> stopping{false};
  std::function<void()> onStoppedByItself;
  std::atomic<bool> reported{false};

  // Posts the loss to the main thread once, unless the owner is stopping.
  void reportLoss() {
    // The exchange lets only the first caller through, so the loss is posted at most once.
    if (stopping.load() || reported.exchange(true) || !onStoppedByItself) return;
    // The task shares ownership of the control, because the stream may be destroyed before the
    // main thread gets to it. It looks at `stopping` again since stop() may have come in between.
    base::MainThread::post([self = shared_from_this()] {
      if (!self->stopping.load()) self->onStoppedByItself();
    });
  }
};

}  // namespace

// `folder` and `options` are set in the backend's constructor, before any stream exists, and are
// then read without the lock. The other members are guarded by `mutex`.
struct FileAudioBackend::Shared {
  std::filesystem::path folder;
  FileAudioOptions options;

  mutable std::mutex mutex;
  // Shared by streams of all devices and by the waitFor calls, so wake-ups use notify_all and each
  // waiter checks its own condition.
  mutable std::condition_variable changed;
  std::set<std::string> vanished;
  // Entries are never removed, so a device that vanishes and is restored keeps its id.
  std::map<std::string, std::uint32_t> ids;
  std::uint32_t nextId = 1;
  std::map<std::string, Probe> probes;
  std::map<std::string, std::int64_t> delivered;
  std::map<std::string, int> passes;
  std::map<std::string, std::deque<PlayedBlock>> played;
  std::map<std::string, std::size_t> playedSamples;
  // Weak, so the list does not keep the control of a closed stream alive.
  std::vector<std::weak_ptr<StreamControl>> streams;
  // By device: when it began to play (steady clock, host time), at the
  // first stream opened on it; from then on it plays whether heard or not.
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, double>> clocks;
  std::map<int, std::function<void()>> watchers;
  int nextWatcher = 0;

  // Needs the mutex held. Inputs and outputs draw from the same counter; list() adds the output
  // bit afterwards.
  std::uint32_t idFor(const std::string& uid) {
    auto [it, inserted] = ids.emplace(uid, nextId);
    if (inserted) ++nextId;
    return it->second;
  }

  // The file's shape, read again only when the file changed. Locked.
  std::optional<Probe> probe(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code forms turn a file deleted since the folder was listed into "no device"
    // instead of an exception.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    const std::string key = path.filename().string();
    auto it = probes.find(key);
    if (it != probes.end() && it->second.size == size && it->second.modified == modified) return it->second;
    try {
      voxlet::AudioFile file(path);
      Probe p{size, modified, static_cast<int>(file.processingFormat().channelCount),
              file.processingFormat().sampleRate};
      probes[key] = p;
      return p;
    } catch (const std::exception&) {
      probes.erase(key);
      return std::nullopt;
    }
  }

  std::vector<AudioDeviceInfo> list() {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec) && isWav(it->path())) files.push_back(it->path());
    }
    // Directory order is unspecified; sorting keeps the list, and with it the default input,
    // stable.
    std::sort(files.begin(), files.end());
    std::vector<AudioDeviceInfo> out;
    std::lock_guard lock(mutex);
    for (const auto& path : files) {
      const std::string uid = path.filename().string();
      if (vanished.count(uid)) continue;
      auto p = probe(path);
      // Written as a negation so that a NaN rate is refused as well.
      if (!p || p->channels <= 0 || !(p->rate > 0)) continue;
      out.push_back({idFor(uid), uid, path.stem().string(), p->channels, 0, p->rate, false});
    }
    for (const char* uid : {nullOutputUid, nullSpeakerUid}) {
      if (vanished.count(uid)) continue;
      const bool speaker = std::string(uid) == nullSpeakerUid;
      // With two WAV files first listed as 1 and 2, "Null Output" gets 3 and so the id 0x80000003.
      out.push_back({idFor(uid) | kOutputIdBit, uid, speaker ? "Null Speaker" : "Null Output", 0, 2, 48000, speaker});
    }
    return out;
  }

  void notifyWatchers() {
    // The callbacks are copied under the lock and posted after it is released.
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard lock(mutex);
      for (auto& [_, w] : watchers) calls.push_back(w);
    }
    for (auto& call : calls) base::MainThread::post(call);
  }

  std::shared_ptr<StreamControl> registerStream(const std::string& uid, std::function<void()> onLost) {
    auto control = std::make_shared<StreamControl>();
    control->uid = uid;
    control->onStoppedByItself = std::move(onLost);
    std::lock_guard lock(mutex);
    // Clears out closed streams, so the list does not grow with every stream ever opened.
    std::erase_if(streams, [](const auto& w) { return w.expired(); });
    streams.push_back(control);
    return control;
  }

  void addDelivered(const std::string& uid, std::int64_t frames, bool passDone) {
    {
      std::lock_guard lock(mutex);
      delivered[uid] += frames;
      if (passDone) ++passes[uid];
    }
    changed.notify_all();
  }
};

namespace {

class FileCaptureStream final : public CaptureStream {
 public:
  FileCaptureStream(std::shared_ptr<FileAudioBackend::Shared> shared, std::filesystem::path path,
                    std::unique_ptr<voxlet::AudioFile> file, CaptureHandlers handlers,
                    std::optional<std::pair<std::chrono::steady_clock::time_point, double>> clock,
                    std::chrono::steady_clock::time_point openedAt)
      : shared_(std::move(shared)),
        clock_(clock),
        openedAt_(openedAt),
        path_(std::move(path)),
        file_(std::move(file)),
        rate_(file_->processingFormat().sampleRate),
        channels_(static_cast<int>(file_->processingFormat().channelCount)),
        scratch_(file_->processingFormat(), kFramesPerBuffer),
        onBuffer_(std::move(handlers.onBuffer)) {
    // Registration comes before the thread starts, because run() uses control_ from its first
    // steps.
    control_ = shared_->registerStream(path_.filename().string(), std::move(handlers.onStoppedByItself));
    thread_ = std::thread([this] { run(); });
  }

  ~FileCaptureStream() override { stop(); }

  double sampleRate() const override { return rate_; }
  int channelCount() const override { return channels_; }
  // Speed 1 and slower count as live. Faster speeds do not, nor does 0, which means reading
  // without any pacing.
  bool isLive() const override { return shared_->options.speed > 0 && shared_->options.speed <= 1; }

  void stop() override {
    // Set first, so that a loss already posted to the main thread is not reported once stop() has
    // begun.
    control_->stopping = true;
    {
      std::lock_guard lock(shared_->mutex);
      // Changed under the mutex the waiters use; otherwise a thread that had just checked its
      // condition could miss the notification and sleep on. A second stop() finds the thread
      // already joined.
      stopRequested_ = true;
    }
    shared_->changed.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Sleeps until `due` (steady clock) or until the stream must end; true to go on.
  bool waitUntil(std::chrono::steady_clock::time_point due) {
    std::unique_lock lock(shared_->mutex);
    // A time already past returns at once, but the condition is still checked, so a late stream
    // notices a stop.
    shared_->changed.wait_until(lock, due, [&] { return stopRequested_ || control_->lost.load(); });
    return !stopRequested_ && !control_->lost.load();
  }

  bool shouldEnd() {
    std::lock_guard lock(shared_->mutex);
    return stopRequested_ || control_->lost.load();
  }

  // Reads file frames into the buffer from frame `at` until it is full or the
  // file ends; returns the frames read.
  std::uint32_t readInto(voxlet::AudioPCMBuffer& buffer, std::uint32_t at) {
    std::uint32_t got = 0;
    while (at + got < kFramesPerBuffer) {
      file_->read(scratch_, kFramesPerBuffer - at - got);
      const std::uint32_t n = scratch_.frameLength();
      // Only a read of zero frames counts as the end; a short read is followed by another.
      if (n == 0) break;
      for (int c = 0; c < channels_; ++c) {
        const auto ch = static_cast<std::uint32_t>(c);
        std::copy_n(scratch_.floatChannel(ch), n, buffer.floatChannel(ch) + at + got);
      }
      got += n;
    }
    return got;
  }

  // Reads past `frames` file frames, the file starting again at its end
  // when it loops; false when it ended first (or cannot be read).
  bool skip(std::int64_t frames) {
    const bool loop = shared_->options.atEnd == FileAudioOptions::AtEnd::loop;
    // Whole passes change nothing in a loop: skipping 25000 frames of a 10000-frame file comes to
    // skipping 5000.
    if (loop && file_->length() > 0) frames %= file_->length();
    try {
      while (frames > 0) {
        file_->read(scratch_, static_cast<std::uint32_t>(std::min<std::int64_t>(frames, kFramesPerBuffer)));
        const std::uint32_t n = scratch_.frameLength();
        if (n > 0) {
          frames -= n;
          continue;
        }
        // At the end of the file, the position is the number of frames the pass really gave, and
        // the rest is reduced by that. A pass of zero frames would never get further, so it counts
        // as failure.
        const std::int64_t pass = file_->framePosition();
        if (!loop || pass <= 0) return false;
        frames %= pass;
        file_ = std::make_unique<voxlet::AudioFile>(path_);
      }
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  void run() {
    const auto& options = shared_->options;
    const std::string uid = path_.filename().string();
    voxlet::AudioPCMBuffer buffer(file_->processingFormat(), kFramesPerBuffer);
    buffer.setFrameLength(kFramesPerBuffer);
    std::vector<const float*> planes(static_cast<std::size_t>(channels_));
    // The pointers stay good for the whole run because the one buffer is refilled in place.
    // Consumers must therefore copy what they want to keep.
    for (int c = 0; c < channels_; ++c) planes[static_cast<std::size_t>(c)] = buffer.floatChannel(static_cast<std::uint32_t>(c));

    // On the wall clock the stream begins where the device has got to by
    // now, as a microphone that was never stopped would: frame `frames` of
    // the device's time line is due at startSteady + frames / rate / speed
    // and carries the host time startHost + frames / rate.
    double startHost = hostTimeNow();
    auto startSteady = std::chrono::steady_clock::now();
    std::int64_t frames = 0;
    bool holding = false;
    if (clock_) {
      std::tie(startSteady, startHost) = *clock_;
      // Measured to the moment of opening, not to now, so a slow thread start skips nothing. At
      // double speed, 3 seconds after the device's clock began, 6 seconds have played: frame
      // 288000 at 48000 Hz. The stream that started the clock gets 0.
      const double played = std::chrono::duration<double>(openedAt_ - startSteady).count() * options.speed;
      frames = static_cast<std::int64_t>(std::max(0.0, played) * rate_);
      if (frames > 0 && !skip(frames)) {
        if (options.atEnd == FileAudioOptions::AtEnd::vanish) {
          // The file had run out before this stream was opened, so the device goes away now. This
          // flags the present stream too, and its loss is reported before the thread ends.
          vanishSelf(uid);
          if (control_->lost.load()) control_->reportLoss();
          return;
        }
        holding = true;
      }
    }
    while (!shouldEnd()) {
      if (holding) {
        // With no due time, this sleeps until the stream is stopped or lost; a held stream
        // delivers nothing more.
        if (!waitUntil(std::chrono::steady_clock::time_point::max())) break;
        continue;
      }
      std::uint32_t got = 0;
      bool passDone = false;
      try {
        got = readInto(buffer, 0);
        if (got < kFramesPerBuffer) {
          passDone = true;
          if (options.atEnd == FileAudioOptions::AtEnd::loop) {
            // Opening the file anew rewinds it, and the same buffer is filled up from the start. A
            // 10000-frame file gives two full buffers, then its last 1808 frames followed by its
            // first 2288.
            file_ = std::make_unique<voxlet::AudioFile>(path_);
            got += readInto(buffer, got);
          }
        }
      } catch (const std::exception&) {
        passDone = true;  // an unreadable file ends like a finished one
      }
      const std::uint32_t fileFrames = got;
      for (int c = 0; c < channels_; ++c) {
        // Silence after the last frame read; it also overwrites what the previous buffer left
        // there.
        std::fill(buffer.floatChannel(static_cast<std::uint32_t>(c)) + got,
                  buffer.floatChannel(static_cast<std::uint32_t>(c)) + kFramesPerBuffer, 0.0f);
      }
      if (options.speed > 0) {
        // A buffer is due when its last frame would have been captured: at 48000 Hz the first
        // comes after about 85 ms, or 43 ms at double speed. Counting from the start of the clock
        // keeps late wake-ups from adding up.
        const double wallSeconds = static_cast<double>(frames + kFramesPerBuffer) / rate_ / options.speed;
        const auto due = startSteady + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(wallSeconds));
        if (!waitUntil(due)) break;
      }
      // A vanishing file whose length is an exact multiple of the buffer ends on an empty read; no
      // buffer of pure silence is handed out for it.
      if (fileFrames > 0 || options.atEnd != FileAudioOptions::AtEnd::vanish) {
        // The host time is not divided by the speed, so stamps advance with the recording's own
        // time even when it plays faster.
        CaptureBuffer out{rate_, planes, kFramesPerBuffer, startHost + static_cast<double>(frames) / rate_};
        if (onBuffer_) onBuffer_(out);
        frames += kFramesPerBuffer;
      }
      // Counted after onBuffer_ has returned, so whoever waits for these frames knows the consumer
      // has had them. Silence used as padding is not counted.
      shared_->addDelivered(uid, std::min<std::int64_t>(fileFrames, kFramesPerBuffer), passDone);
      if (passDone && options.atEnd == FileAudioOptions::AtEnd::hold) holding = true;
      if (passDone && options.atEnd == FileAudioOptions::AtEnd::vanish) {
        vanishSelf(uid);
        break;
      }
    }
    if (control_->lost.load()) control_->reportLoss();
  }

  // Defined further down, after vanishDevice(), which it calls.
  void vanishSelf(const std::string& uid);

  std::shared_ptr<FileAudioBackend::Shared> shared_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, double>> clock_;  // none: as fast as it reads
  std::chrono::steady_clock::time_point openedAt_;
  std::filesystem::path path_;
  std::unique_ptr<voxlet::AudioFile> file_;
  double rate_;
  int channels_;
  voxlet::AudioPCMBuffer scratch_;
  std::function<void(const CaptureBuffer&)> onBuffer_;
  std::shared_ptr<StreamControl> control_;
  bool stopRequested_ = false;  // guarded by shared_->mutex
  std::thread thread_;
};

// Takes a device away: marks it, flags its streams as lost and tells the watchers.
void vanishDevice(const std::shared_ptr<FileAudioBackend::Shared>& shared, const std::string& uid) {
  std::vector<std::shared_ptr<StreamControl>> lost;
  {
    std::lock_guard lock(shared->mutex);
    // A device that is already gone is left alone: its streams are flagged and its watchers told
    // once per disappearance.
    if (!shared->vanished.insert(uid).second) return;
    for (auto& w : shared->streams) {
      if (auto s = w.lock(); s && s->uid == uid) lost.push_back(s);
    }
    // Done under the mutex, so that a stream thread cannot check the flag, miss the change and
    // then sleep through the notification.
    for (auto& s : lost) s->lost = true;
  }
  shared->changed.notify_all();
  shared->notifyWatchers();
}

void FileCaptureStream::vanishSelf(const std::string& uid) { vanishDevice(shared_, uid); }

class NullPlaybackStream final : public PlaybackStream {
 public:
  NullPlaybackStream(std::shared_ptr<FileAudioBackend::Shared> shared, std::string uid, double rate,
                     PlaybackHandlers handlers)
      : shared_(std::move(shared)), uid_(std::move(uid)), rate_(rate) {
    control_ = shared_->registerStream(uid_, std::move(handlers.onStoppedByItself));
    watch_ = std::thread([this] { watchLoss(); });
  }
  ~NullPlaybackStream() override { stop(); }

  double sampleRate() const override { return rate_; }
  double presentationLatency() const override { return shared_->options.outputLatency; }

  void schedule(std::span<const float> samples, std::optional<double> startHost) override {
    // The samples are copied before the lock is taken, which keeps the time under it short.
    FileAudioBackend::PlayedBlock block{std::vector<float>(samples.begin(), samples.end()), startHost, hostTimeNow()};
    std::lock_guard lock(shared_->mutex);
    if (stopped_ || control_->lost.load()) return;
    auto& blocks = shared_->played[uid_];
    auto& count = shared_->playedSamples[uid_];
    count += block.samples.size();
    blocks.push_back(std::move(block));
    const auto keep = static_cast<std::size_t>(shared_->options.keepPlayedSeconds * rate_);
    // Drops the oldest block only while the others still hold enough. With 1000 samples to keep
    // and four blocks of 400, one goes and 1200 remain; dropping another would leave 800. The
    // newest block always stays.
    while (blocks.size() > 1 && count - blocks.front().samples.size() >= keep) {
      count -= blocks.front().samples.size();
      blocks.pop_front();
    }
  }

  void stop() override {
    control_->stopping = true;
    {
      std::lock_guard lock(shared_->mutex);
      stopped_ = true;
    }
    shared_->changed.notify_all();
    if (watch_.joinable()) watch_.join();
  }

 private:
  void watchLoss() {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return stopped_ || control_->lost.load(); });
    // When both a stop and a loss are seen, the stop wins and nothing is reported.
    const bool lost = !stopped_;
    lock.unlock();
    if (lost) control_->reportLoss();
  }

  std::shared_ptr<FileAudioBackend::Shared> shared_;
  std::string uid_;
  double rate_;
  std::shared_ptr<StreamControl> control_;
  bool stopped_ = false;  // guarded by shared_->mutex
  std::thread watch_;
};

// Ends the registration when destroyed. It holds the shared state itself, so it may outlive the
// backend.
class FileDeviceWatch final : public DeviceWatch {
 public:
  FileDeviceWatch(std::shared_ptr<FileAudioBackend::Shared> shared, int key) : shared_(std::move(shared)), key_(key) {}
  ~FileDeviceWatch() override {
    std::lock_guard lock(shared_->mutex);
    shared_->watchers.erase(key_);
  }

 private:
  std::shared_ptr<FileAudioBackend::Shared> shared_;
  int key_;
};

}  // namespace

FileAudioBackend::FileAudioBackend(std::filesystem::path folder, FileAudioOptions options)
    : shared_(std::make_shared<Shared>()) {
  shared_->folder = std::move(folder);
  shared_->options = options;
}

FileAudioBackend::~FileAudioBackend() = default;

const std::filesystem::path& FileAudioBackend::folder() const { return shared_->folder; }
const FileAudioOptions& FileAudioBackend::options() const { return shared_->options; }

std::vector<AudioDeviceInfo> FileAudioBackend::devices() { return shared_->list(); }

std::optional<std::string> FileAudioBackend::defaultInputUid() {
  // The first input by file name. When that one vanishes, the next takes its place.
  for (const auto& d : devices()) {
    if (d.inputChannels > 0) return d.uid;
  }
  return std::nullopt;
}

std::unique_ptr<DeviceWatch> FileAudioBackend::watchDevices(std::function<void()> onChange) {
  std::lock_guard lock(shared_->mutex);
  // Keys are not reused, so destroying an old watch cannot remove a newer one.
  const int key = shared_->nextWatcher++;
  shared_->watchers[key] = std::move(onChange);
  return std::make_unique<FileDeviceWatch>(shared_, key);
}

std::unique_ptr<CaptureStream> FileAudioBackend::openCapture(const std::string& uid, CaptureHandlers handlers) {
  auto noDevice = [&] {
    return AudioDeviceError(AudioDeviceError::Kind::noSuchDevice, AudioDeviceError::kNoEntity,
                            "No input device \"" + uid + "\"");
  };
  const std::filesystem::path path = shared_->folder / uid;
  // A uid is a bare file name as given by devices(); with a slash it would name a path outside the
  // folder's own files.
  if (uid.empty() || uid.find('/') != std::string::npos || !isWav(path)) throw noDevice();
  {
    std::lock_guard lock(shared_->mutex);
    // A vanished device's file may still be on disk, so the check for the file below would not
    // catch it.
    if (shared_->vanished.count(uid)) throw noDevice();
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw noDevice();
  std::unique_ptr<voxlet::AudioFile> file;
  try {
    file = std::make_unique<voxlet::AudioFile>(path);
  } catch (const std::exception& e) {
    // A file that exists but cannot be opened as audio is reported as a device without channels,
    // not as a missing one.
    throw AudioDeviceError(AudioDeviceError::Kind::noChannels, 0, e.what());
  }
  if (file->processingFormat().channelCount == 0 || !(file->processingFormat().sampleRate > 0)) {
    throw AudioDeviceError(AudioDeviceError::Kind::noChannels, 0, "The file has no channels");
  }
  // The opening that starts a device's clock is the clock's first instant,
  // so that stream begins at the file's first frame however slowly it opens.
  const auto openedAt = std::chrono::steady_clock::now();
  std::optional<std::pair<std::chrono::steady_clock::time_point, double>> clock;
  if (shared_->options.speed > 0) {
    std::lock_guard lock(shared_->mutex);
    // try_emplace keeps the clock already there, so a stream opened two seconds after the first
    // joins the device two seconds in, at normal speed. Vanishing and restoring do not reset it.
    clock = shared_->clocks.try_emplace(uid, openedAt, hostTimeNow()).first->second;
  }
  return std::make_unique<FileCaptureStream>(shared_, path, std::move(file), std::move(handlers), clock, openedAt);
}

std::unique_ptr<PlaybackStream> FileAudioBackend::openPlayback(const std::string& uid, double sampleRate,
                                                               PlaybackHandlers handlers) {
  {
    std::lock_guard lock(shared_->mutex);
    if ((uid != nullOutputUid && uid != nullSpeakerUid) || shared_->vanished.count(uid)) {
      throw AudioDeviceError(AudioDeviceError::Kind::noSuchDevice, AudioDeviceError::kNoEntity,
                             "No output device \"" + uid + "\"");
    }
  }
  if (!(sampleRate > 0)) throw AudioDeviceError(AudioDeviceError::Kind::noChannels, 0, "No sample rate");
  return std::make_unique<NullPlaybackStream>(shared_, uid, sampleRate, std::move(handlers));
}

void FileAudioBackend::vanish(const std::string& uid) { vanishDevice(shared_, uid); }

void FileAudioBackend::restore(const std::string& uid) {
  {
    std::lock_guard lock(shared_->mutex);
    // Does nothing unless the device was gone, so the watchers hear only of real changes.
    if (shared_->vanished.erase(uid) == 0) return;
  }
  shared_->notifyWatchers();
}

// A total for the device over all its streams, so two open at once both add to it.
std::int64_t FileAudioBackend::deliveredFrames(const std::string& uid) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->delivered.find(uid);
  return it == shared_->delivered.end() ? 0 : it->second;
}

int FileAudioBackend::deliveredPasses(const std::string& uid) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->passes.find(uid);
  return it == shared_->passes.end() ? 0 : it->second;
}

bool FileAudioBackend::waitForDelivered(const std::string& uid, std::int64_t frames,
                                        std::chrono::duration<double> timeout) const {
  std::unique_lock lock(shared_->mutex);
  // The lookup creates a zero entry for a uid that has delivered nothing yet, so waiting may begin
  // before any stream is opened.
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->delivered[uid] >= frames; });
}

bool FileAudioBackend::waitForPass(const std::string& uid, std::chrono::duration<double> timeout) const {
  std::unique_lock lock(shared_->mutex);
  // Passes are never reset, so this returns at once if the file has ever been played to its end.
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->passes[uid] > 0; });
}

std::vector<FileAudioBackend::PlayedBlock> FileAudioBackend::played(const std::string& uid) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->played.find(uid);
  if (it == shared_->played.end()) return {};
  // Returns copies, since a later schedule() may drop the stored blocks.
  return {it->second.begin(), it->second.end()};
}

}  // namespace corvel::platform
