/*
 * Turns window probabilities into speech boundaries, for a whole recording or for a stream. For a
 * recording, the configured durations become sample limits and a fresh Decider steps through the
 * windows in order, collecting raw ranges that are padded only once all of them are known. For a
 * stream, the caller's state carries the open speech and the pending silence from one window to
 * the next, and each boundary is padded as it is reported. The stream applies neither the minimum
 * nor the maximum speech duration.
 */
#include "voxlet/vad/vad_segmentation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace voxlet {

namespace {

constexpr int64_t kSegmentationWindow = 4096;
constexpr double kRate = 16000.0;

// Negative and NaN products both fail the first test and give 0. Huge or infinite ones become a
// quarter of the int64_t range, so that a saturated padding can still be doubled.
int64_t segmentSamples(double seconds) {
  const double product = seconds * kRate;
  if (!(product > 0)) return 0;
  if (product >= 9.2e18) return std::numeric_limits<int64_t>::max() / 4;
  return static_cast<int64_t>(product);
}

// Saturating, so that limits near the int64_t range cannot wrap.
int64_t add(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<int64_t>::max() : 0;
  return out;
}

// One run of the window decision.
class Decider {
 public:
  Decider(const VadSampleLimits& limits, float speech, float silence, float splitThreshold, bool useLongest,
          int64_t length)
      : limits_(limits), speech_(speech), silence_(silence), split_(splitThreshold), useLongest_(useLongest),
        length_(length) {}

  std::vector<VadSampleRange> run(std::span<const float> probabilities) {
    const size_t n = probabilities.size();
    Outcome outcome = Outcome::next;
    for (size_t i = 0; i < n && outcome == Outcome::next; ++i) {
      outcome = window(static_cast<int64_t>(i) * kSegmentationWindow, probabilities[i], i + 1 == n);
    }
    // The last window left speech open, so it runs to the end of the audio. With a minimum of
    // 2400, speech from 8192 is dropped if the audio ends at 10000 (1808 samples) and kept if it
    // ends at 12288.
    if (outcome == Outcome::endOfInput && speechStart_ < length_ && length_ - speechStart_ >= limits_.minSpeech)
      ranges_.push_back({speechStart_, length_});
    pad();
    return ranges_;
  }

 private:
  enum class Outcome { next, endOfInput, stop };

  Outcome after(bool last, Outcome atEnd) const { return last ? atEnd : Outcome::next; }

  void closeSpeechAt(int64_t end) {
    if (end > speechStart_ && end - speechStart_ >= limits_.minSpeech)
      ranges_.push_back({speechStart_, std::min(end, length_)});
    // Cleared even when the speech was too short to keep: the candidates lie inside it and must
    // not split a later one.
    candidates_.clear();
  }

  Outcome window(int64_t cur, float p, bool last) {
    if (p >= speech_) {
      if (tempEnd_ && cur - *tempEnd_ > limits_.minCandidateSilence)
        candidates_.push_back({*tempEnd_, cur - *tempEnd_, minProbability_});
      tempEnd_.reset();
      if (!triggered_) {
        speechStart_ = cur;
        if (last) return Outcome::endOfInput;
        triggered_ = true;
        return Outcome::next;
      }
    } else if (!triggered_) {
      return after(last, Outcome::stop);
    }

    // With a limit of 8704 and speech from 0, the window at 8192 passes and the one at 12288
    // forces a cut.
    if (limits_.maxSpeech && cur - speechStart_ > *limits_.maxSpeech) {
      // A copy, because closeSpeechAt clears the candidates and the chosen one is still read
      // afterwards.
      const std::optional<CandidateSilence> chosen = chooseSplit();
      closeSpeechAt(chosen ? chosen->start : cur);
      // Speech resumed before this window, so it stays open from the end of the silence. A silence
      // of 4096 samples from 4096, chosen at 12288, closes the speech at 4096 and reopens it at
      // 8192.
      if (chosen && chosen->start + chosen->duration < cur) {
        speechStart_ = chosen->start + chosen->duration;
        if (p >= silence_) {
          tempEnd_.reset();
          return after(last, Outcome::endOfInput);
        }
        tempEnd_ = cur;
        minProbability_ = p;
        if (limits_.minSilence > 0) return after(last, Outcome::endOfInput);
        closeSpeechAt(cur);
        triggered_ = false;
        tempEnd_.reset();
        return after(last, Outcome::stop);
      }
      triggered_ = false;
      tempEnd_.reset();
      return after(last, Outcome::stop);
    }

    if (p < silence_) {
      if (!tempEnd_) {
        tempEnd_ = cur;
        minProbability_ = p;
      } else {
        minProbability_ = std::min(minProbability_, p);
      }
      // Silence is measured by position, so windows between the two thresholds add to it but
      // cannot end the speech themselves. With a minimum of 12000 and silence from 8192, a silent
      // window at 20480 closes the speech at 8192.
      if (cur - *tempEnd_ < limits_.minSilence) return after(last, Outcome::endOfInput);
      closeSpeechAt(*tempEnd_);
      triggered_ = false;
      tempEnd_.reset();
      return after(last, Outcome::stop);
    }
    return after(last, Outcome::endOfInput);
  }

  // The longest qualifying candidate (earliest of equals); failing that the
  // longest of all or the most recent one.
  std::optional<CandidateSilence> chooseSplit() const {
    const CandidateSilence* best = nullptr;
    for (const auto& c : candidates_)
      if (c.minProbability <= split_ && (!best || c.duration > best->duration)) best = &c;
    if (best) return *best;
    if (candidates_.empty()) return std::nullopt;
    if (!useLongest_) return candidates_.back();
    for (const auto& c : candidates_)
      if (!best || c.duration > best->duration) best = &c;
    return *best;
  }

  void pad() {
    const int64_t padding = limits_.padding;
    if (ranges_.empty()) return;
    ranges_.front().start = std::max<int64_t>(0, ranges_.front().start - padding);
    for (size_t i = 0; i + 1 < ranges_.size(); ++i) {
      auto& current = ranges_[i];
      auto& next = ranges_[i + 1];
      const int64_t gap = next.start - current.end;
      // A gap too narrow for both paddings is shared, so that neighbours do not overlap: a gap of
      // 4096 with a padding of 3200 moves each side by 2048.
      const int64_t shift = gap < 2 * padding ? gap / 2 : padding;
      current.end = std::min(add(current.end, shift), length_);
      next.start = std::max<int64_t>(0, next.start - shift);
    }
    ranges_.back().end = std::min(add(ranges_.back().end, padding), length_);
    std::vector<VadSampleRange> kept;
    for (auto r : ranges_) {
      r.start = std::clamp<int64_t>(r.start, 0, length_);
      r.end = std::clamp<int64_t>(r.end, r.start, length_);
      if (r.start < r.end) kept.push_back(r);
    }
    ranges_ = std::move(kept);
  }

  VadSampleLimits limits_;
  float speech_, silence_, split_;
  bool useLongest_;
  int64_t length_;
  bool triggered_ = false;
  int64_t speechStart_ = 0;
  // Start of the first window of the pending silence; empty while none is pending.
  std::optional<int64_t> tempEnd_;
  float minProbability_ = 0;
  std::vector<CandidateSilence> candidates_;
  std::vector<VadSampleRange> ranges_;
};

}  // namespace

VadSampleLimits VadSampleLimits::of(const VadSegmentationConfig& config) {
  VadSampleLimits l;
  l.minSpeech = segmentSamples(config.minSpeechDuration);
  l.minSilence = segmentSamples(config.minSilenceDuration);
  l.padding = segmentSamples(config.speechPadding);
  l.minCandidateSilence = segmentSamples(config.minSilenceAtMaxSpeech);
  // Leaves room for the window that passes the limit and for padding on both sides: 1 s gives
  // 16000 - 4096 - 3200 = 8704. A maximum too short for that gives 0, which still limits, unlike
  // an empty value.
  if (!std::isinf(config.maxSpeechDuration))
    l.maxSpeech = std::max<int64_t>(0, segmentSamples(config.maxSpeechDuration) - kSegmentationWindow - 2 * l.padding);
  return l;
}

std::vector<VadSampleRange> speechSampleRanges(std::span<const float> probabilities, int64_t totalSamples,
                                               const VadSegmentationConfig& config, float baseThreshold) {
  if (probabilities.empty() || totalSamples <= 0) return {};
  const auto [speech, silence] = config.thresholds(baseThreshold);
  Decider decider(VadSampleLimits::of(config), speech, silence, config.silenceThresholdForSplit,
                  config.useMaxPossibleSilenceAtMaxSpeech, totalSamples);
  return decider.run(probabilities);
}

std::vector<VadSegment> speechSegments(std::span<const float> probabilities, int64_t totalSamples,
                                       const VadSegmentationConfig& config, float baseThreshold) {
  std::vector<VadSegment> out;
  for (const auto& r : speechSampleRanges(probabilities, totalSamples, config, baseThreshold))
    out.push_back({static_cast<double>(r.start) / kRate, static_cast<double>(r.end) / kRate});
  return out;
}

double roundedSeconds(int64_t sampleIndex, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(static_cast<double>(sampleIndex) / kRate * scale) / scale;
}

std::optional<VadStreamEvent> advanceStream(VadStreamState& state, float probability, int64_t windowEnd,
                                            int64_t length, const VadSegmentationConfig& config, float baseThreshold,
                                            bool returnSeconds, int timeResolution) {
  const auto [speech, silence] = config.thresholds(baseThreshold);
  const int64_t padding = segmentSamples(config.speechPadding);
  const int64_t minSilence = segmentSamples(config.minSilenceDuration);
  auto event = [&](VadStreamEvent::Kind kind, int64_t sample) {
    VadStreamEvent e{kind, sample, std::nullopt};
    if (returnSeconds) e.time = roundedSeconds(sample, timeResolution);
    return e;
  };
  std::optional<VadStreamEvent> found;
  if (probability >= speech) {
    if (!state.triggered) {
      // The start of this window less the padding, but not before the stream begins: a window
      // ending at 8192 gives 8192 - 4096 - 1600 = 2496.
      found = event(VadStreamEvent::Kind::speechStart, std::max<int64_t>(0, windowEnd - padding - length));
      state.triggered = true;
    }
    state.tempEndSample.reset();
  } else if (probability < silence && state.triggered) {
    // Holds the end of the first silent window, so that window itself counts as 0 samples of
    // silence.
    if (!state.tempEndSample) state.tempEndSample = windowEnd;
    if (windowEnd - *state.tempEndSample >= minSilence) {
      // Subtracting the length turns the stored end back into that window's start, which relies on
      // windows of equal length.
      found = event(VadStreamEvent::Kind::speechEnd, std::max<int64_t>(0, *state.tempEndSample + padding - length));
      state.triggered = false;
      state.tempEndSample.reset();
    }
  }
  return found;
}

}  // namespace voxlet
