// How a recognizer that decodes one utterance at a time cuts a continuous
// stream into utterances: the pure rules, apart from any recognizer.
//
// UtteranceSegmenter judges 10 ms frames by their level against a noise
// floor it follows (falling at once, rising slowly), and says when an
// utterance begins (a few loud frames in a row) and ends (half a second
// without speech). restartCut decides, when an utterance grew too long and
// the recognizer must restart in the middle of speech, which words are final
// and from which frame the audio is decoded again, so that the words around
// the restart point are neither lost nor heard twice.
//
// Plain values; no allocation per frame.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace corvel::platform {

struct UtteranceSegmenterOptions {
  double aboveFloorDb = 15;       // a speech frame is this much louder than the floor...
  double minimumSpeechDb = -55;   // ...and at least this loud (dB relative to full scale)
  double floorRiseDbPerFrame = 0.02;
  int beginFrames = 3;            // loud frames in a row that begin an utterance
  int endFrames = 50;             // quiet frames in a row that end one
};

class UtteranceSegmenter {
 public:
  enum class Event { none, begin, end };

  explicit UtteranceSegmenter(UtteranceSegmenterOptions options = {}) : options_(options) {}

  // One frame of samples (any length); the event it causes.
  Event push(std::span<const float> frame);
  bool inUtterance() const { return inUtterance_; }
  // Ends an utterance from outside (a forced restart keeps it open instead).
  void reset();

  static double levelDb(std::span<const float> frame);

 private:
  UtteranceSegmenterOptions options_;
  double floor_ = 0;
  bool hasFloor_ = false;
  bool inUtterance_ = false;
  int loudRun_ = 0;
  int quietRun_ = 0;
};

// One segment of a recognizer's best path: a word or a filler (silence,
// noise, sentence marks), frames inclusive, counted from the utterance start.
struct HeardSegment {
  std::string word;
  int startFrame = 0;
  int endFrame = 0;
  bool filler = false;
  float confidence = 1;
};

struct RestartCut {
  std::size_t finalSegments = 0;  // segments [0, finalSegments) are final
  int cutFrame = 0;               // decoding starts again at this frame
};

// The cut for an utterance of `frames` frames: the last word, and every word
// that ends within `guardFrames` of the end, may have been cut off by the
// restart and are decoded again from just after the last word that stays.
// When that would replay more than `frames - minimumCutFrame` frames (the
// restart would make no headway), everything is final and nothing replays.
RestartCut restartCut(const std::vector<HeardSegment>& segments, int frames, int guardFrames, int minimumCutFrame);

}  // namespace corvel::platform
