// A PastOutput that keeps what a player hands it, and the player's states,
// for tests to wait on. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "src/capture/link/past_streams.h"
#include "src/core/link/past_playback.h"

namespace corvel::capture::testing {

inline double monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
    }
    changed_.notify_all();
  }
  void state(const core::PlayState& s) {
    std::lock_guard lock(mutex_);
    events.push_back({Event::Kind::state, states.size()});
    states.push_back(s);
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
  std::vector<core::PlayState> states;
  std::vector<Event> events;
  int failures = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace corvel::capture::testing
