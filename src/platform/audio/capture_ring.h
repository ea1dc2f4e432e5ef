// Carries captured frames from the sound server's callback to a thread of the
// capture stream's own, which cuts them into device buffers and calls the
// stream's consumers. The callback runs under the server's lock (stopping
// the stream waits on that lock), so it only copies into this ring and
// returns: nothing on its side allocates, locks or waits.
//
// The ring holds a few seconds, allocated up front. When the consumer falls
// that far behind, the frames that do not fit are dropped and counted; the
// consumer gets silence in their place, where they were, so every buffer
// stays on the stream's clock and host times stay true.
//
// One producer (the callback) and one consumer (the delivery thread).
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "src/platform/audio/audio_backend.h"
#include "src/platform/audio/host_clock_estimator.h"

namespace corvel::platform {

class CaptureRing {
 public:
  static constexpr double kSeconds = 4.0;

  CaptureRing(int channels, double rate, double seconds = kSeconds);
  ~CaptureRing();
  CaptureRing(const CaptureRing&) = delete;
  CaptureRing& operator=(const CaptureRing&) = delete;

  // Producer: `frames` interleaved frames (null: silence), the first of which
  // was captured at `host` when known, and wakes the consumer.
  void push(const float* interleaved, std::size_t frames, std::optional<double> host);

  // Consumer: waits for frames up to `seconds`; false on time-out.
  bool wait(double seconds);
  // Consumer: hands every whole buffer now in the ring to `deliver`.
  void drain(const std::function<void(const CaptureBuffer&)>& deliver);
  // Wakes the consumer without frames (to stop it).
  void wake();

  // Frames dropped so far because the consumer was behind.
  std::int64_t droppedFrames() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Loss {
    std::uint64_t at = 0;  // in frames pushed into the ring
    std::uint64_t frames = 0;
  };
  struct Stamp {
    std::int64_t frame = 0;  // in frames of the stream, lost ones included
    double host = 0;
  };
  static constexpr std::size_t kMarks = 256;

  // Consumer: appends `frames` frames (from the ring at `from`, or silence).
  void take(std::optional<std::uint64_t> from, std::uint64_t frames,
            const std::function<void(const CaptureBuffer&)>& deliver);

  const int channels_;
  const double rate_;
  const std::uint64_t capacity_;  // frames
  std::vector<float> samples_;    // interleaved, capacity_ frames

  // Producer side.
  std::atomic<std::uint64_t> written_{0};  // frames pushed into the ring
  std::int64_t streamFrames_ = 0;          // frames the server gave, dropped ones included
  std::uint64_t pendingLoss_ = 0;          // dropped, not yet marked
  std::atomic<std::int64_t> dropped_{0};

  // Marks, producer to consumer (single-producer single-consumer).
  std::vector<Loss> losses_ = std::vector<Loss>(kMarks);
  std::atomic<std::size_t> lossHead_{0}, lossTail_{0};
  std::vector<Stamp> stamps_ = std::vector<Stamp>(kMarks);
  std::atomic<std::size_t> stampHead_{0}, stampTail_{0};

  // Consumer side.
  std::atomic<std::uint64_t> read_{0};
  std::int64_t delivered_ = 0;  // stream frames handed on, in buffers or still in planes_
  HostClockEstimator estimator_;
  std::vector<std::vector<float>> planes_;
  std::vector<const float*> pointers_;
  std::uint32_t filled_ = 0;

  sem_t ready_;
};

}  // namespace corvel::platform
