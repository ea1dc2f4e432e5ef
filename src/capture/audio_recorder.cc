#include "src/capture/audio_recorder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "src/platform/media/aac_file_writer.h"
#include "src/platform/media/sound_first.h"
#include "voxlet/shared/app_logger.h"

namespace corvel::capture {

AudioRecorder::AudioRecorder(const std::filesystem::path& url, const voxlet::AudioFormat& format, int bitRate,
                             double mostHeldSeconds)
    : url_(url),
      format_{voxlet::CommonFormat::pcmFloat32, format.sampleRate, format.channelCount, false},
      file_(std::make_unique<platform::AacFileWriter>(url, format.sampleRate, static_cast<int>(format.channelCount),
                                                      bitRate)),
      mostHeld_(static_cast<std::int64_t>(std::max(mostHeldSeconds, 0.0) * format.sampleRate)) {
  // Opened on the writer's thread, the file counts that thread, whoever reads it.
  queue_.sync([this] {
    statFd_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    hasCpuClock_ = pthread_getcpuclockid(pthread_self(), &cpuClock_) == 0;
    std::lock_guard lock(timesLock_);
    since_ = times();
  });
}

AudioRecorder::~AudioRecorder() {
  close();
  if (statFd_ >= 0) ::close(statFd_);
}

AudioRecorder::Times AudioRecorder::times() const {
  Times t;
  t.wall = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count();
  if (statFd_ >= 0) {
    char text[128];
    const ssize_t n = ::pread(statFd_, text, sizeof text - 1, 0);
    long long ran = 0, waited = 0;
    if (n > 0) {
      text[n] = 0;
      if (std::sscanf(text, "%lld %lld", &ran, &waited) == 2) {
        t.busy = ran + waited;
        return t;
      }
    }
  }
  // Without the scheduler's counts, the time waiting for a processor is
  // not known, and is taken for the disk's.
  timespec cpu{};
  if (hasCpuClock_ && ::clock_gettime(cpuClock_, &cpu) == 0) {
    t.busy = static_cast<std::int64_t>(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec;
  }
  return t;
}

bool AudioRecorder::diskHeldBack(const Times& now) const {
  std::int64_t blocked = blocked_;
  if (pushing_) blocked += std::max<std::int64_t>(0, (now.wall - pushing_->wall) - (now.busy - pushing_->busy));
  return blocked > 0 && blocked > now.busy - since_.busy;
}

bool AudioRecorder::diskHoldsBack() const {
  const Times now = times();
  std::lock_guard lock(timesLock_);
  return diskHeldBack(now);
}

void AudioRecorder::write(const voxlet::AudioPCMBuffer& buffer) {
  if (closed_.load()) return;
  const auto& f = buffer.format();
  if (f.commonFormat != voxlet::CommonFormat::pcmFloat32 || f.interleaved || f.sampleRate != format_.sampleRate ||
      f.channelCount != format_.channelCount) {
    fail("a buffer " + f.description() + " does not fit " + format_.description());
    return;
  }
  std::vector<std::vector<float>> channels(f.channelCount);
  for (std::uint32_t c = 0; c < f.channelCount; ++c) {
    const float* samples = buffer.floatChannel(c);
    channels[c].assign(samples, samples + buffer.frameLength());
  }
  append(std::move(channels));
}

void AudioRecorder::write(std::vector<float> mono) {
  if (closed_.load()) return;
  if (format_.channelCount != 1) {
    fail("a mono block does not fit " + format_.description());
    return;
  }
  std::vector<std::vector<float>> channels(1);
  channels[0] = std::move(mono);
  append(std::move(channels));
}

void AudioRecorder::writeSilence(std::int64_t frames) {
  if (frames <= 0) return;
  const auto gap = take(0, frames);
  if (!gap) return;
  queue_.async([this, gap = *gap] {
    putSilence(gap, false);
    if (pushNow()) push();
  });
}

void AudioRecorder::append(std::vector<std::vector<float>> channels) {
  if (channels.empty() || channels[0].empty()) return;
  const auto frames = static_cast<std::int64_t>(channels[0].size());
  const auto gap = take(frames, 0);
  if (!gap) return;
  queue_.async([this, frames, gap = *gap, channels = std::move(channels)] {
    putSilence(gap, false);
    std::vector<const float*> planes;
    for (const auto& c : channels) planes.push_back(c.data());
    const bool appended = put(planes, frames, true);
    {
      // Audio the disk refused is counted as lost: it is held no longer.
      std::lock_guard lock(heldLock_);
      if (appended) {
        appended_ += frames;
      } else {
        unwritten_ -= frames;
        noteHeld();
      }
    }
    if (!appended) settled_.notify_all();
    if (pushNow()) push();
  });
}

std::optional<std::int64_t> AudioRecorder::take(std::int64_t frames, std::int64_t silence) {
  std::unique_lock lock(heldLock_);
  if (paced_ && frames > 0) {
    const auto most = static_cast<std::int64_t>(pacedSeconds * format_.sampleRate);
    settled_.wait(lock, [&] { return closed_.load() || !paced_ || unwritten_ == 0 || unwritten_ + frames <= most; });
  }
  if (closed_.load()) return std::nullopt;
  owed_ += silence;
  auto drop = [&] {
    owed_ += frames;
    dropped_ += frames;
    return std::nullopt;
  };
  // Past the bound, the writer takes audio again only once it holds a good
  // deal less, so what it keeps comes in good stretches, not a buffer now
  // and then.
  if (behind_ && unwritten_ > mostHeld_ - mostHeld_ / 10) return frames > 0 ? drop() : std::nullopt;
  // A hand-over larger than the bound alone still goes, once nothing is held.
  if (frames > 0 && unwritten_ > 0 && unwritten_ + frames > mostHeld_) {
    behind_ = true;
    return drop();
  }
  behind_ = false;
  const auto gap = std::exchange(owed_, 0);
  if (frames == 0 && gap == 0) return std::nullopt;
  unwritten_ += frames;
  noteHeld();
  return gap;
}

double AudioRecorder::heldSeconds() const {
  return static_cast<double>(unwritten_) / std::max(format_.sampleRate, 1.0) - (paced_ ? pacedSeconds : 0.0);
}

void AudioRecorder::noteHeld() {
  const double held = heldSeconds();
  // Behind a busy processor, not its disk, the writer leaves the picture
  // alone: the disk has time for it, and giving way would lose pictures
  // and save the sound nothing.
  const bool behind = !closed_.load() && diskBound_.load() &&
                      (givingWay_ ? held >= caughtUpSeconds : held > behindSeconds);
  if (behind != givingWay_) {
    givingWay_ = behind;
    platform::SoundFirst::fellBehind(behind);
  }
}

void AudioRecorder::settle() {
  unpushed_ = 0;
  bool caughtUp = false;
  {
    std::lock_guard lock(heldLock_);
    unwritten_ -= std::exchange(appended_, 0);
    caughtUp = heldSeconds() < caughtUpSeconds;
  }
  {
    // What held the writer back is judged from when it last caught up.
    const Times now = times();
    std::lock_guard lock(timesLock_);
    if (caughtUp) {
      since_ = now;
      blocked_ = 0;
    }
    diskBound_ = diskHeldBack(now);
  }
  {
    std::lock_guard lock(heldLock_);
    noteHeld();
  }
  settled_.notify_all();
}

bool AudioRecorder::pushNow() {
  std::int64_t waiting = 0;
  {
    std::lock_guard lock(heldLock_);
    waiting = unwritten_ - appended_;
  }
  if (waiting <= 0) return true;
  // More audio waits on the queue: it goes to the disk with this, unless
  // what waits to be pushed already covers what one push takes.
  const double pushSeconds = std::chrono::duration<double>(lastPush_).count();
  return static_cast<double>(unpushed_) >= std::max(1.0, 2 * pushSeconds) * format_.sampleRate;
}

void AudioRecorder::push() {
  if (!file_) return;
  const auto began = std::chrono::steady_clock::now();
  const Times before = times();
  {
    std::lock_guard lock(timesLock_);
    pushing_ = before;
  }
  try {
    file_->flush();
  } catch (const std::exception& e) {
    fail(e.what());
  }
  lastPush_ = std::chrono::steady_clock::now() - began;
  {
    // The push's time off any processor, neither running nor waiting for
    // one, is the time its writes and syncs waited on the disk.
    const Times after = times();
    std::lock_guard lock(timesLock_);
    pushing_.reset();
    blocked_ += std::max<std::int64_t>(0, (after.wall - before.wall) - (after.busy - before.busy));
  }
  if (file_->stalled()) {
    // What was appended waits in the writer and reaches the file with the
    // next retry; the file's silence for what the disk refuses begins after it.
    if (stall_.load() == 0) refusedFrom_ = written_.load();
    stall_ = file_->stallError();
    fail(std::string("the disk refused it (") + std::strerror(stall_.load()) + "); retrying");
  }
  settle();
}

void AudioRecorder::setPaced(bool paced) {
  {
    std::lock_guard lock(heldLock_);
    paced_ = paced;
  }
  settled_.notify_all();
}

std::int64_t AudioRecorder::unwrittenFrames() const {
  std::lock_guard lock(heldLock_);
  return unwritten_;
}

bool AudioRecorder::resume() {
  if (file_->stalled() && !file_->retry()) {
    stall_ = file_->stallError();
    return false;
  }
  const auto second = static_cast<std::int64_t>(std::max(format_.sampleRate, 1.0));
  if (gap_ > 0 && zeros_.empty()) zeros_.assign(static_cast<std::size_t>(second), 0.0f);
  const std::vector<const float*> planes(format_.channelCount, zeros_.data());
  while (gap_ > 0) {
    const auto part = std::min(gap_, second);
    try {
      file_->write(planes, static_cast<std::uint32_t>(part));
    } catch (const std::exception& e) {
      fail(e.what());
    }
    gap_ -= part;
    written_ += part;
    if (file_->stalled()) {
      stall_ = file_->stallError();
      return false;
    }
  }
  stall_ = 0;
  return true;
}

bool AudioRecorder::put(std::span<const float* const> planes, std::int64_t frames, bool audio) {
  if (!file_ || frames <= 0) return false;
  if ((gap_ > 0 || file_->stalled()) && !resume()) {
    gap_ += frames;
    if (audio) lost_ += frames;
    ++failures_;
    return false;
  }
  try {
    file_->write(planes, static_cast<std::uint32_t>(frames), false);
    written_ += frames;
    unpushed_ += frames;
  } catch (const std::exception& e) {
    fail(e.what());
  }
  return true;
}

void AudioRecorder::putSilence(std::int64_t frames, bool audio) {
  const auto second = static_cast<std::int64_t>(std::max(format_.sampleRate, 1.0));
  if (frames > 0 && zeros_.empty()) zeros_.assign(static_cast<std::size_t>(second), 0.0f);
  const std::vector<const float*> planes(format_.channelCount, zeros_.data());
  for (std::int64_t left = frames; left > 0; left -= second) put(planes, std::min(left, second), audio);
}

AudioRecorder::Place AudioRecorder::keepInPlace() {
  // A recorder being closed is finishing its file, which on a slow disk
  // takes long: a check of its folder does not wait behind that.
  if (closed_.load()) return {};
  return queue_.sync([this] {
    Place place;
    if (file_) place.error = file_->keepInPlace(place.rewritten);
    return place;
  });
}

void AudioRecorder::fail(const std::string& why) {
  ++failures_;
  if (!logged_.exchange(true)) {
    voxlet::componentLogger<"Corvel", "AudioRecorder">().error(
        "Writing " + url_.filename().string() + " failed: " + why +
        " (later failures of this file are counted, not logged)");
  }
}

void AudioRecorder::close() {
  std::int64_t owed = 0;
  {
    std::lock_guard lock(heldLock_);
    if (closed_.exchange(true)) return;
    owed = std::exchange(owed_, 0);
    // A closed writer holds the picture back no longer: the movie too is
    // finishing, and what it still holds is owed to its file.
    noteHeld();
  }
  settled_.notify_all();
  queue_.sync([this, owed] {
    if (!file_) return;
    // The file ends where the audio handed over does, dropped stretches included.
    putSilence(owed, false);
    // What was gathered goes to the disk; the disk may have room again by
    // now, and what it refused goes in first.
    push();
    if ((gap_ > 0 || file_->stalled()) && !resume()) endedShort_ = true;
    // The refusal seen last is this one's start only while it lasts.
    const bool refusing = stall_.load() != 0;
    try {
      file_->close();
    } catch (const std::exception& e) {
      fail(e.what());
    }
    kept_ = file_->keptAsWritten();
    // Cut back to its whole fragments (the disk refused what was left,
    // its last fragment perhaps), the file lacks what the encoder and its
    // last fragments held: its silence begins where its sound ends, before
    // any refusal seen, and what it lacks is lost.
    if (const std::int64_t kept = file_->framesInFile(); kept < file_->framesWritten()) {
      endedShort_ = true;
      const std::int64_t from = refusedFrom_.load();
      refusedFrom_ = refusing && from >= 0 ? std::min(from, kept) : kept;
      lost_ += file_->framesWritten() - kept;
    }
    file_.reset();
    stall_ = 0;
  });
  if (const int failed = failures_.load(); failed > 0) {
    voxlet::componentLogger<"Corvel", "AudioRecorder">().error(url_.filename().string() + " closed after " +
                                                               std::to_string(failed) + " failed writes");
  }
}

std::shared_ptr<const platform::KeptAsWritten> AudioRecorder::keptAsWritten() const {
  return kept_;
}

}  // namespace corvel::capture
