/*
 * Moves audio from push() on the producer's thread to drain() on the consumer's without a lock,
 * using atomic counters that only grow and are reduced modulo the size on access. Samples, losses
 * and time stamps travel in three separate rings. Ring positions leave dropped frames out while
 * stream positions count them; take() brings the two together by filling in silence for each loss.
 */
#include "src/platform/audio/capture_ring.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace corvel::platform {

CaptureRing::CaptureRing(int channels, double rate, double seconds)
    : channels_(std::max(channels, 1)),
      rate_(rate),
      capacity_(static_cast<std::uint64_t>(std::max(std::ceil(seconds * rate), double{CaptureStream::kFramesPerBuffer}))),
      samples_(capacity_ * static_cast<std::uint64_t>(channels_)),
      estimator_(rate) {
  planes_.assign(static_cast<std::size_t>(channels_), std::vector<float>(CaptureStream::kFramesPerBuffer));
  for (auto& p : planes_) pointers_.push_back(p.data());
  sem_init(&ready_, 0, 0);
}

CaptureRing::~CaptureRing() { sem_destroy(&ready_); }

void CaptureRing::push(const float* interleaved, std::size_t frames, std::optional<double> host) {
  const auto first = streamFrames_;
  streamFrames_ += static_cast<std::int64_t>(frames);
  if (host) {
    const auto head = stampHead_.load(std::memory_order_relaxed);
    // A full list of stamps loses this one; the next ones keep the clock.
    if (head - stampTail_.load(std::memory_order_acquire) < kMarks) {
      stamps_[head % kMarks] = {first, *host};
      stampHead_.store(head + 1, std::memory_order_release);
    }
  }
  const auto at = written_.load(std::memory_order_relaxed);
  // The loss is marked at the current write position, before the new frames go in, so its silence
  // comes ahead of them. If the list is full, the count stays pending and grows until a later push
  // can mark it.
  if (pendingLoss_ > 0) {
    const auto head = lossHead_.load(std::memory_order_relaxed);
    if (head - lossTail_.load(std::memory_order_acquire) < kMarks) {
      losses_[head % kMarks] = {at, pendingLoss_};
      lossHead_.store(head + 1, std::memory_order_release);
      pendingLoss_ = 0;
    }
  }
  // With a capacity of 192000, 200000 written and 50000 read, 150000 frames are waiting and 42000
  // fit.
  const auto room = capacity_ - (at - read_.load(std::memory_order_acquire));
  const auto fits = std::min<std::uint64_t>(frames, room);
  const auto width = static_cast<std::uint64_t>(channels_);
  for (std::uint64_t f = 0; f < fits; ++f) {
    float* out = samples_.data() + ((at + f) % capacity_) * width;
    if (interleaved) {
      std::copy_n(interleaved + f * width, width, out);
    } else {
      std::fill_n(out, width, 0.0f);
    }
  }
  written_.store(at + fits, std::memory_order_release);
  if (fits < frames) {
    pendingLoss_ += frames - fits;
    dropped_.fetch_add(static_cast<std::int64_t>(frames - fits), std::memory_order_relaxed);
  }
  sem_post(&ready_);
}

void CaptureRing::wake() { sem_post(&ready_); }

bool CaptureRing::wait(double seconds) {
  timespec until{};
  // sem_timedwait takes an absolute time on this clock, and refuses a nanosecond part of a full
  // second or more, hence the carry below.
  clock_gettime(CLOCK_REALTIME, &until);
  const double whole = std::floor(seconds);
  until.tv_sec += static_cast<time_t>(whole);
  until.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(&ready_, &until) != 0) {
    if (errno != EINTR) return false;
  }
  // One wake-up is enough for everything already pushed.
  while (sem_trywait(&ready_) == 0) {
  }
  return true;
}

void CaptureRing::drain(const std::function<void(const CaptureBuffer&)>& deliver) {
  for (;;) {
    const auto read = read_.load(std::memory_order_relaxed);
    // Must be read before lossHead_. push() publishes a loss before the frames that follow it, so
    // whoever sees those frames here also sees the mark; in the other order they could be
    // delivered ahead of their silence.
    const auto written = written_.load(std::memory_order_acquire);
    const auto tail = lossTail_.load(std::memory_order_relaxed);
    const bool marked = tail != lossHead_.load(std::memory_order_acquire);
    if (marked && losses_[tail % kMarks].at <= read) {
      take(std::nullopt, losses_[tail % kMarks].frames, deliver);
      lossTail_.store(tail + 1, std::memory_order_release);
      continue;
    }
    auto upTo = written;
    // Stops at the next mark, so that the following round puts the silence exactly there.
    if (marked) upTo = std::min(upTo, losses_[tail % kMarks].at);
    if (upTo <= read) return;
    take(read, upTo - read, deliver);
  }
}

void CaptureRing::take(std::optional<std::uint64_t> from, std::uint64_t frames,
                       const std::function<void(const CaptureBuffer&)>& deliver) {
  const auto width = static_cast<std::uint64_t>(channels_);
  for (std::uint64_t f = 0; f < frames; ++f) {
    for (std::uint64_t c = 0; c < width; ++c) {
      planes_[c][filled_] = from ? samples_[((*from + f) % capacity_) * width + c] : 0.0f;
    }
    if (++filled_ < CaptureStream::kFramesPerBuffer) continue;
    // The ring's room is given back buffer by buffer, before the consumer runs.
    if (from) read_.store(*from + f + 1, std::memory_order_release);
    const std::int64_t first = delivered_;
    delivered_ += CaptureStream::kFramesPerBuffer;
    // Takes in the stamps up to the end of this buffer before its host time is asked for; later
    // ones wait for their own buffer.
    for (auto tail = stampTail_.load(std::memory_order_relaxed); tail != stampHead_.load(std::memory_order_acquire);
         ++tail) {
      const Stamp& s = stamps_[tail % kMarks];
      if (s.frame > delivered_) break;
      estimator_.observe(s.frame, s.host);
      stampTail_.store(tail + 1, std::memory_order_release);
    }
    filled_ = 0;
    deliver(CaptureBuffer{rate_, pointers_, CaptureStream::kFramesPerBuffer, estimator_.host(first)});
  }
  // Frames of an unfinished buffer are already copied into planes_, so their room can be given
  // back too.
  if (from) read_.store(*from + frames, std::memory_order_release);
}

}  // namespace corvel::platform
