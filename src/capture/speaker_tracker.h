// Tells speakers apart live while a recording runs, from the programme audio
// alone, with the speech package's streaming Sortformer diarizer. Every
// diarizer update becomes one list of speaker spans (the diarizer's slot,
// start and end in seconds from the first sample fed), handed to the owner
// through onSpans; the owner maps slots to the session's speakers.
//
// The models are loaded once (loadModels, or the readiness sequence with the
// same preset) and shared by the trackers of every recording; a tracker lives
// for one recording: made at start, fed while recording, finished at stop.
//
// Threads: feed() and finish() run on the owner's serial "pipeline" queue,
// one at a time, finish() queued behind the last buffer; onSpans runs there,
// inside them, and the owner hops to the main thread (through the session's
// ResultRoute) before touching the session. Errors of the diarizer are
// swallowed: that buffer, or the final flush, contributes no spans.
#pragma once

#include <functional>
#include <vector>

#include "voxlet/diarizer/diarizer_timeline_types.h"
#include "voxlet/diarizer/sortformer/sortformer_diarizer.h"
#include "voxlet/shared/audio_buffer.h"

namespace corvel::capture {

struct SpeakerSpan {
  int slot = 0;
  double start = 0;
  double end = 0;
  friend bool operator==(const SpeakerSpan&, const SpeakerSpan&) = default;
};

class SpeakerTracker final {
 public:
  // The diarizer's configuration, and the one whose models are loaded.
  static const voxlet::SortformerConfig& config();
  // Downloads when missing and loads the models for config() from the speech
  // package's model cache; passes each download fraction to `progress`.
  // Throws the package's download and load errors.
  static voxlet::SortformerModels loadModels(const std::function<void(double)>& progress);

  explicit SpeakerTracker(const voxlet::SortformerModels& models);
  SpeakerTracker(const SpeakerTracker&) = delete;
  SpeakerTracker& operator=(const SpeakerTracker&) = delete;

  // Receives every non-empty list, ordered by start.
  std::function<void(const std::vector<SpeakerSpan>&)> onSpans;

  // Diarizes the buffer's first channel at the buffer's rate.
  void feed(const voxlet::AudioPCMBuffer& buffer);
  // Finalizes the diarizer's session and emits the last spans.
  void finish();

  // An update's finalized then tentative segments as spans, stably sorted by
  // start (computed in single precision, as the diarizer's frames are).
  static std::vector<SpeakerSpan> spans(const voxlet::DiarizerTimelineUpdate& update);

 private:
  void emit(const voxlet::DiarizerTimelineUpdate& update);

  voxlet::SortformerDiarizer diarizer_;
};

}  // namespace corvel::capture
