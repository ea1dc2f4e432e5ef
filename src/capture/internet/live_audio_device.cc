/*
 * Moves audio between the programme mix, WebRTC and a playout callback, with one detached thread
 * serving both directions. Pushed floats are resampled into a ring; each pass of the thread takes
 * a block from it for the delegate, then asks the delegate for a block to play, which goes on to a
 * queue. One mutex guards the flags, delegate, ring and callback, and is let go before the
 * delegate is called. Start, stop and terminate calls set their flags under that mutex, release
 * it, then let updateThread decide whether the thread should exist.
 */
#include "src/capture/internet/live_audio_device.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvel::capture {

namespace {
// 10 ms at 48 kHz.
constexpr std::size_t kBlock = 480;
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Scales to 16 bits and clamps, so 1.0 becomes 32767 rather than wrapping at 32768. When full, the
// oldest sample makes room for the new one.
void LiveAudioDevice::Ring::write(const std::vector<float>& samples) {
  for (float s : samples) {
    const double scaled = std::round(static_cast<double>(s) * 32768.0);
    const auto v = static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
    if (count == capacity) {
      start = (start + 1) % capacity;
      --count;
    }
    storage[(start + count) % capacity] = v;
    ++count;
  }
}

// Pads with silence when too little is held: with 300 samples for a block of 480, the last 180 are
// zeros.
void LiveAudioDevice::Ring::read(std::int16_t* buffer, std::size_t length) {
  const std::size_t n = std::min(length, count);
  for (std::size_t i = 0; i < n; ++i) buffer[i] = storage[(start + i) % capacity];
  std::fill(buffer + n, buffer + length, 0);
  start = (start + n) % capacity;
  count -= n;
}

void LiveAudioDevice::Ring::drop(std::size_t n) {
  n = std::min(n, count);
  start = (start + n) % capacity;
  count -= n;
}

// Needs a non-empty input, which pushMix ensures. The phase is the next output's position relative
// to the coming block. From 24 to 48 kHz the step is 0.5: a first block of 240 yields positions 0
// to 239, then leaves phase -0.5, so the next block starts halfway between the last sample and its
// own first.
std::vector<float> LiveAudioDevice::Resampler::run(const std::vector<float>& input, double from, double to) {
  if (from == to) return input;
  if (from != rate) {
    rate = from;
    phase = 0;
    last = input[0];
  }
  const double step = from / to;
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(input.size()) / step) + 2);
  double p = phase;
  const double lastIndex = static_cast<double>(input.size()) - 1;
  while (p <= lastIndex) {
    const double i = std::floor(p);
    const auto ii = static_cast<std::ptrdiff_t>(i);
    const float a = ii < 0 ? last : input[static_cast<std::size_t>(ii)];
    // At exactly the last index there is no next sample; the fraction is 0 there, so reusing the
    // last one changes nothing.
    const float b = input[static_cast<std::size_t>(std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(input.size()) - 1, ii + 1))];
    out.push_back(a + (b - a) * static_cast<float>(p - i));
    p += step;
  }
  phase = p - static_cast<double>(input.size());
  last = input.back();
  return out;
}

LiveAudioDevice& LiveAudioDevice::shared() {
  // Never deleted, so no destructor runs at process exit while the detached thread may still be
  // using it.
  static auto* device = new LiveAudioDevice();
  return *device;
}

LiveAudioDevice::~LiveAudioDevice() {
  {
    std::lock_guard lock(lock_);
    delegate_ = nullptr;
    playing_ = recording_ = false;
  }
  updateThread();
}

void LiveAudioDevice::pushMix(const std::vector<float>& samples, double sampleRate) {
  if (samples.empty() || !(sampleRate > 0)) return;
  std::lock_guard lock(lock_);
  held_.write(resampler_.run(samples, sampleRate, 48'000));
  // Caps the delay: past 190 ms held, only the newest 50 ms stay. With 9,200 samples, 6,800 are
  // dropped and 2,400 remain.
  if (held_.count > 9'120) held_.drop(held_.count - 2'400);
}

// The latest claim wins. The previous owner's id stops matching, so its late releasePlayout leaves
// the new callback alone.
base::Uuid LiveAudioDevice::claimPlayout(std::function<void(std::vector<float>)> onPlayout) {
  const auto id = base::Uuid::random();
  std::lock_guard lock(lock_);
  onPlayout_ = std::move(onPlayout);
  playoutOwner_ = id;
  return id;
}

void LiveAudioDevice::releasePlayout(const base::Uuid& id) {
  std::lock_guard lock(lock_);
  if (playoutOwner_ && *playoutOwner_ == id) {
    onPlayout_ = nullptr;
    playoutOwner_.reset();
  }
}

std::function<void(std::vector<float>)> LiveAudioDevice::onPlayout() {
  std::lock_guard lock(lock_);
  return onPlayout_;
}

void LiveAudioDevice::setOnPlayout(std::function<void(std::vector<float>)> onPlayout) {
  std::lock_guard lock(lock_);
  onPlayout_ = std::move(onPlayout);
  playoutOwner_.reset();
}

bool LiveAudioDevice::initializeWithDelegate(platform::RtcAudioDeviceDelegate* delegate) {
  std::lock_guard lock(lock_);
  // Starts nothing yet: updateThread needs both a delegate and a playing or recording flag.
  delegate_ = delegate;
  return true;
}

bool LiveAudioDevice::terminateDevice() {
  {
    std::lock_guard lock(lock_);
    delegate_ = nullptr;
    playing_ = recording_ = playoutReady_ = recordingReady_ = false;
  }
  updateThread();
  return true;
}

bool LiveAudioDevice::initializePlayout() {
  std::lock_guard lock(lock_);
  playoutReady_ = true;
  return true;
}

bool LiveAudioDevice::startPlayout() {
  {
    std::lock_guard lock(lock_);
    playing_ = true;
  }
  updateThread();
  return true;
}

bool LiveAudioDevice::stopPlayout() {
  {
    std::lock_guard lock(lock_);
    playing_ = false;
    playoutReady_ = false;
  }
  updateThread();
  return true;
}

bool LiveAudioDevice::initializeRecording() {
  std::lock_guard lock(lock_);
  recordingReady_ = true;
  return true;
}

bool LiveAudioDevice::startRecording() {
  {
    std::lock_guard lock(lock_);
    recording_ = true;
  }
  updateThread();
  return true;
}

bool LiveAudioDevice::stopRecording() {
  {
    std::lock_guard lock(lock_);
    recording_ = false;
    recordingReady_ = false;
    // Clears what was held at the stop; pushMix still fills the ring while nothing records.
    held_.drop(held_.count);
  }
  updateThread();
  return true;
}

bool LiveAudioDevice::isPlaying() {
  std::lock_guard lock(lock_);
  return playing_;
}
bool LiveAudioDevice::isRecording() {
  std::lock_guard lock(lock_);
  return recording_;
}
bool LiveAudioDevice::hasThread() {
  std::lock_guard lock(lock_);
  return thread_ != nullptr;
}
std::size_t LiveAudioDevice::heldCount() {
  std::lock_guard lock(lock_);
  return held_.count;
}

// Takes lock_ itself, so callers must have released it. If the other direction already keeps the
// thread running, nothing changes here and the loop picks up the new flag on its next pass.
void LiveAudioDevice::updateThread() {
  std::unique_lock lock(lock_);
  const bool wanted = (playing_ || recording_) && delegate_ != nullptr;
  const bool present = thread_ != nullptr;
  if (wanted == present) return;
  // Retires the running loop, which compares this with the number it was started with. A slow old
  // thread therefore stops even if a new one has begun.
  ++generation_;
  if (wanted) {
    auto exited = std::make_shared<Exited>();
    thread_ = exited;
    const int g = generation_;
    lock.unlock();
    std::thread([this, g, exited] {
      pthread_setname_np(pthread_self(), "live-audio-dev");
      run(g);
      {
        std::lock_guard l(exited->mutex);
        exited->done = true;
      }
      exited->cv.notify_all();
    }).detach();
    return;
  }
  auto exited = std::move(thread_);
  thread_.reset();
  // The loop needs lock_ to notice the new generation, so waiting with it held would only run into
  // the timeout. The thread shares ownership of the exit state, which stays valid if the wait
  // gives up after a second.
  lock.unlock();
  std::unique_lock wait(exited->mutex);
  exited->cv.wait_for(wait, std::chrono::seconds(1), [&] { return exited->done; });
}

void LiveAudioDevice::run(int generation) {
  std::int64_t t0 = nowNs();
  std::int64_t k = 0;
  std::vector<std::int16_t> recorded(kBlock, 0);
  std::vector<std::int16_t> played(kBlock, 0);
  std::unique_lock lock(lock_);
  while (generation_ == generation) {
    if (recording_) held_.read(recorded.data(), kBlock);
    const bool recording = recording_;
    const bool playing = playing_;
    auto* delegate = delegate_;
    // The delegate is called unlocked, so it can call back into this device without deadlock.
    lock.unlock();
    if (delegate == nullptr) return;
    if (recording) delegate->deliverRecordedData(recorded.data(), kBlock);
    if (playing && delegate->getPlayoutData(played.data(), kBlock)) playout(played.data());
    ++k;
    // Deadlines count from t0, not from the previous pass, so sleep errors don't add up. A pass
    // that is 60 ms late is followed by others without sleep until it catches up; more than 100 ms
    // late, the clock restarts instead of sending a burst.
    const std::int64_t deadline = t0 + k * 10'000'000;
    const std::int64_t now = nowNs();
    if (now < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds((deadline - now) / 1000));
    } else if (now - deadline > 100'000'000) {
      t0 = now;
      k = 0;
    }
    lock.lock();
  }
}

void LiveAudioDevice::playout(std::int16_t* buffer) {
  std::function<void(std::vector<float>)> callback;
  {
    std::lock_guard lock(lock_);
    callback = onPlayout_;
  }
  if (!callback) return;
  std::vector<float> out(kBlock / 2);
  for (std::size_t j = 0; j < out.size(); ++j) {
    // Averages each pair and scales to floats in one division, halving 48 kHz to 24 kHz: 16384 and
    // 16384 give 0.5.
    out[j] = static_cast<float>(static_cast<int>(buffer[2 * j]) + static_cast<int>(buffer[2 * j + 1])) / 65536.0f;
  }
  // The queued block carries its own copy of the callback, so a change of owner applies from the
  // next block on.
  playoutQueue_.async([callback = std::move(callback), out = std::move(out)] { callback(out); });
}

}  // namespace corvel::capture
