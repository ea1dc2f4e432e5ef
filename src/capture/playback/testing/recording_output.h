// A PastOutput that keeps what a player hands it, and the player's states,
// for tests to wait on. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include "src/capture/link/past_streams.h"
#include "src/core/link/past_playback.h"

namespace corvel::capture::testing {

inline double monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How long, in seconds, the calling thread has waited for a processor while
// it was ready to run, since it started (the scheduler's own account in
// /proc/thread-self/schedstat); negative where the kernel keeps none.
inline double waitedForAProcessor() {
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long ran = 0, waited = 0;
  if (!(in >> ran >> waited)) return -1;
  return static_cast<double>(waited) * 1e-9;
}

class RecordingOutput final : public PastOutput {
 public:
  struct Picture {
    SharedPixelBuffer buffer;
    std::int64_t timeNs = 0;
    double at = 0;  // monotonic seconds when it arrived
  };
  struct Event {
    enum class Kind { picture, state } kind;
    std::size_t index = 0;
  };

  void push(SharedPixelBuffer picture, std::int64_t timeNs) override {
    std::lock_guard lock(mutex_);
    events.push_back({Event::Kind::picture, pictures.size()});
    pictures.push_back({std::move(picture), timeNs, monotonic()});
    changed_.notify_all();
  }
  void sendAudio(core::Bytes frame) override {
    std::lock_guard lock(mutex_);
    if (auto f = core::PastAudioFrame::decode(frame)) {
      audio.push_back(std::move(*f));
      audioAt.push_back(monotonic());
      audioWaited.push_back(waitedForAProcessor());
    }
    changed_.notify_all();
  }
  void state(const core::PlayState& s) {
    std::lock_guard lock(mutex_);
    events.push_back({Event::Kind::state, states.size()});
    states.push_back(s);
    statesAt.push_back(monotonic());
    statesWaited.push_back(waitedForAProcessor());
    changed_.notify_all();
  }
  void failed() {
    std::lock_guard lock(mutex_);
    ++failures;
    changed_.notify_all();
  }

  // Waits (up to 20 s) until `done` holds, reading under the lock.
  bool waitFor(const std::function<bool(const RecordingOutput&)>& done, double seconds = 20) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done(*this); });
  }
  template <class F>
  auto read(F f) {
    std::lock_guard lock(mutex_);
    return f(*this);
  }

  std::vector<Picture> pictures;
  std::vector<core::PastAudioFrame> audio;
  std::vector<double> audioAt;  // monotonic seconds when each frame of `audio` arrived
  // How long the thread that sent each frame of `audio` (the player's own)
  // had waited for a processor by then (waitedForAProcessor).
  std::vector<double> audioWaited;
  std::vector<core::PlayState> states;
  std::vector<double> statesAt;      // as audioAt, for `states`
  std::vector<double> statesWaited;  // as audioWaited, for `states` (sent by the player's thread)
  std::vector<Event> events;
  int failures = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace corvel::capture::testing
