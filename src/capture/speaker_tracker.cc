/*
 * Turns recorded audio into live speaker spans. feed() passes the first channel of each buffer to
 * a streaming diarizer, and an update that comes back is converted and handed to onSpans on the
 * calling thread. The diarizer keeps its state between calls, so buffers must come in recording
 * order, with finish() last to bring out what it still holds.
 */
#include "src/capture/speaker_tracker.h"

#include <algorithm>
#include <span>

namespace corvel::capture {

const voxlet::SortformerConfig& SpeakerTracker::config() {
  // Loading the models and building the diarizer both take this one configuration, so the two
  // cannot drift apart.
  static const voxlet::SortformerConfig config = voxlet::SortformerConfig::balancedV2_1();
  return config;
}

voxlet::SortformerModels SpeakerTracker::loadModels(const std::function<void(double)>& progress) {
  return voxlet::SortformerModels::loadFromHuggingFace(config(), std::nullopt, std::nullopt,
                                                       [progress](const voxlet::download::DownloadProgress& p) {
                                                         if (progress) progress(p.fractionCompleted);
                                                       });
}

SpeakerTracker::SpeakerTracker(const voxlet::SortformerModels& models)
    : diarizer_(config(), voxlet::DiarizerTimelineConfig::sortformerDefault()) {
  diarizer_.initialize(models);
}

void SpeakerTracker::feed(const voxlet::AudioPCMBuffer& buffer) {
  const float* samples = buffer.floatChannel(0);
  if (!samples) return;
  std::optional<voxlet::DiarizerTimelineUpdate> update;
  try {
    update = diarizer_.process(std::span<const float>(samples, buffer.frameLength()), buffer.format().sampleRate);
  } catch (const std::exception&) {
    // An error costs one buffer's spans and does not reach the recording pipeline.
    return;  // this buffer gives no spans; tracking goes on with the next
  }
  if (update) emit(*update);
}

void SpeakerTracker::finish() {
  std::optional<voxlet::DiarizerTimelineUpdate> update;
  try {
    update = diarizer_.finalizeSession();
  } catch (const std::exception&) {
    return;
  }
  if (update) emit(*update);
}

std::vector<SpeakerSpan> SpeakerTracker::spans(const voxlet::DiarizerTimelineUpdate& update) {
  std::vector<voxlet::DiarizerSegment> segments = update.finalizedSegments;
  segments.insert(segments.end(), update.tentativeSegments.begin(), update.tentativeSegments.end());
  auto startOf = [](const voxlet::DiarizerSegment& s) {
    // Frame 25 at 0.08 s a frame starts at 2.0 s.
    return static_cast<float>(s.startFrame) * s.frameDurationSeconds;
  };
  // Stable, so a finalized segment stays ahead of a tentative one with the same start.
  std::stable_sort(segments.begin(), segments.end(),
                   [&](const auto& a, const auto& b) { return startOf(a) < startOf(b); });
  std::vector<SpeakerSpan> out;
  out.reserve(segments.size());
  for (const auto& s : segments) {
    out.push_back({static_cast<int>(s.speakerIndex), static_cast<double>(startOf(s)),
                   static_cast<double>(static_cast<float>(s.endFrame) * s.frameDurationSeconds)});
  }
  return out;
}

void SpeakerTracker::emit(const voxlet::DiarizerTimelineUpdate& update) {
  auto list = spans(update);
  // An update without segments is not passed on, so listeners never get an empty list.
  if (!list.empty() && onSpans) onSpans(list);
}

}  // namespace corvel::capture
