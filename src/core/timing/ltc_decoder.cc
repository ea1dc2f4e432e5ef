/*
 * Turns audio samples into level crossings, crossings into bits and bits into timecode frames.
 * feed compares each gap between crossings with a tracked bit period and hands finished bits to
 * push, which looks for the sync word at the end of 80 bits. push also stores the spacing between
 * sync words, and the two rate functions work from that. All state carries over between calls, so
 * a block may end at any sample, but blocks must be fed in order.
 */
#include "src/core/timing/ltc_decoder.h"

#include <algorithm>
#include <cmath>

namespace corvel::core {

namespace {
// Bits 64 to 79 of a frame, 0011 1111 1111 1101, oldest bit most significant.
constexpr std::uint32_t kSyncWord = 0x3FFD;
}  // namespace

// 2400 is 80 bits times 30 frames per second, or 20 samples per bit at 48 kHz. At 24 fps a bit
// lasts 25 samples, still under 1.5 x 20, so tracking can start from here.
LTCDecoder::LTCDecoder(double sampleRate) : sampleRate_(sampleRate), bitPeriod_(sampleRate / 2400.0) {}

std::vector<LTCDecoder::Frame> LTCDecoder::feed(std::span<const float> samples) {
  std::vector<Frame> out;
  for (float x : samples) {
    const bool next = level_ ? (x > -0.02f) : (x > 0.02f);
    if (next != level_) {
      level_ = next;
      const auto g = static_cast<double>(sample_ - lastCrossing_);
      const double p = bitPeriod_;
      lastCrossing_ = sample_;
      // A whole period without a crossing in the middle is a 0; two half periods make a 1. With p
      // = 20, gaps above 15 and below 30 are whole, and those above 5 up to 15 are halves.
      if (g > 0.75 * p && g < 1.5 * p) {
        bitPeriod_ = 0.95 * p + 0.05 * g;
        halfPending_ = false;
        push(0, out);
      } else if (g > 0.25 * p && g <= 0.75 * p) {
        bitPeriod_ = 0.95 * p + 0.05 * (2 * g);
        if (halfPending_) {
          halfPending_ = false;
          push(1, out);
        } else {
          halfPending_ = true;
        }
      } else {
        // Dropping the collected bits keeps a frame from being pieced together across a break in
        // the signal.
        halfPending_ = false;
        bitCount_ = 0;
        recent_ = 0;
        // After a long gap the period restarts within 16 to 26.7 samples at 48 kHz, so a silence
        // of 9600 samples cannot become the bit length.
        if (g > 1.5 * p) bitPeriod_ = std::max(sampleRate_ / 3000.0, std::min(g, sampleRate_ / 1800.0));
      }
    }
    ++sample_;
  }
  return out;
}

std::uint8_t LTCDecoder::bitAt(int position) const {
  // With 80 bits held the oldest sits where the next bit will go.
  return bits_[static_cast<std::size_t>((bitHead_ + position) % 80)];
}

void LTCDecoder::push(std::uint8_t bit, std::vector<Frame>& out) {
  bits_[static_cast<std::size_t>(bitHead_)] = bit;
  bitHead_ = (bitHead_ + 1) % 80;
  bitCount_ = std::min(bitCount_ + 1, 80);
  recent_ = ((recent_ << 1) | bit) & 0xFFFF;
  if (bitCount_ < 80 || recent_ != kSyncWord) return;

  auto group = [&](int from, int count) {
    int v = 0;
    // Digits arrive lowest bit first. Frame 29 is 1,0,0,1 from bit 0 and 0,1 from bit 8: 9 + 10 x
    // 2.
    for (int i = 0; i < count; ++i) v |= bitAt(from + i) << i;
    return v;
  };
  Timecode tc;
  tc.frames = group(0, 4) + 10 * group(8, 2);
  tc.seconds = group(16, 4) + 10 * group(24, 3);
  tc.minutes = group(32, 4) + 10 * group(40, 3);
  tc.hours = group(48, 4) + 10 * group(56, 2);
  tc.dropFrame = bitAt(10) == 1;

  // feed updates lastCrossing_ before it calls push, so this is the crossing that completed the
  // last sync bit.
  const long long e = lastCrossing_;
  if (lastFrameEnd_) {
    // Spacing is stored before the range check below, so frames with an impossible time still
    // count towards the rate.
    intervals_[static_cast<std::size_t>(intervalHead_)] = e - *lastFrameEnd_;
    intervalHead_ = (intervalHead_ + 1) % 60;
    intervalCount_ = std::min(intervalCount_ + 1, 60);
  }
  lastFrameEnd_ = e;
  bitCount_ = 0;
  recent_ = 0;
  if (tc.hours <= 23 && tc.minutes <= 59 && tc.seconds <= 59 && tc.frames <= 29) out.push_back({tc, e});
}

std::optional<double> LTCDecoder::measuredRate() const {
  if (intervalCount_ < 8) return std::nullopt;
  std::array<long long, 60> sorted{};
  std::copy_n(intervals_.begin(), intervalCount_, sorted.begin());
  auto mid = sorted.begin() + intervalCount_ / 2;
  std::nth_element(sorted.begin(), mid, sorted.begin() + intervalCount_);
  // The ring fills from index 0, so the first intervalCount_ entries are valid. At 25 fps and 48
  // kHz the median is 1920 and the limit 2880; one lost frame gives 3840 and is left out. The
  // median always passes, so count is never 0.
  const double limit = 1.5 * static_cast<double>(*mid);
  double sum = 0;
  int count = 0;
  for (int i = 0; i < intervalCount_; ++i) {
    const auto v = static_cast<double>(intervals_[static_cast<std::size_t>(i)]);
    if (v <= limit) {
      sum += v;
      ++count;
    }
  }
  return sampleRate_ / (sum / count);
}

std::optional<double> LTCDecoder::standardRate(bool dropFrame) const {
  const auto r = measuredRate();
  if (!r) return std::nullopt;
  if (dropFrame) return 30000.0 / 1001.0;
  double choice = std::fabs(24.0 - *r) < std::fabs(24000.0 / 1001.0 - *r) ? 24.0 : 24000.0 / 1001.0;
  for (double c : {25.0, 30000.0 / 1001.0, 30.0}) {
    if (std::fabs(c - *r) < std::fabs(choice - *r)) choice = c;
  }
  return choice;
}

}  // namespace corvel::core
