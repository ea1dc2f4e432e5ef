// Plays the host's sound on a viewer: blocks of 24 kHz mono samples from
// the link's queue (live microphones, or a streamed past session) on the
// audio layer's output stream.
//
// Playout starts only once `lead` seconds are queued and goes on while
// blocks arrive; when they stop it plays out what is queued and waits for a
// lead again. The output is handed at most `lead` seconds ahead; the rest
// waits in a backlog of at most lead + 1 s. A block that would pass that
// bound pushes the oldest waiting sound out, so a stalled or slow output
// costs a gap, never a growing delay or growing memory.
//
// Threads: play() and stop() on the link's queue; muting, closing, volume
// from the main thread; one lock serialises them (held for a copy and one
// schedule call).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace corvel::platform {
class PlaybackStream;
}

namespace corvel::app {

class ViewerSound final {
 public:
  static constexpr double sampleRate = 24'000.0;
  using OpenOutput = std::function<std::unique_ptr<platform::PlaybackStream>()>;
  using Clock = std::function<double()>;

  // `open` makes the output at the first block (none: the audio backend's
  // default output); a failure drops that block and the next one tries again.
  ViewerSound(double lead, OpenOutput open = nullptr, Clock clock = nullptr);
  ~ViewerSound();
  ViewerSound(const ViewerSound&) = delete;
  ViewerSound& operator=(const ViewerSound&) = delete;

  void play(const std::vector<float>& samples);
  void stop();
  void setMuted(bool muted);
  void close();
  void reopen();
  void setVolume(double volume);

  double lead() const { return lead_; }
  double maxAhead() const { return lead_ + 1; }
  // Seconds waiting to be heard: the backlog plus what the output still holds.
  double queued() const;
  bool isRunning() const;
  bool isPlaying() const;
  double volume() const;

 private:
  void stopLocked();
  void feedLocked(double now);
  double heldLocked() const;

  const double lead_;
  OpenOutput open_;
  Clock clock_;
  mutable std::mutex lock_;
  std::unique_ptr<platform::PlaybackStream> output_;
  bool muted_ = true;
  bool closed_ = false;
  bool playing_ = false;
  double volume_ = 1;
  std::deque<std::vector<float>> held_;
  std::size_t heldSamples_ = 0;
  double playsUntil_ = 0;  // clock time at which the output runs dry
};

}  // namespace corvel::app
