// Keeps a playing video in step with the audio player: a small error is
// corrected by nudging the video's rate by at most 20 %, a large one by a
// seek. A namespace of pure functions; any thread.
#pragma once

namespace corvel::core {

namespace PlaybackSync {

struct Correction {
  enum class Kind { rate, seek };
  Kind kind = Kind::rate;
  float rate = 1.0f;  // for Kind::rate

  static Correction seek() { return {Kind::seek, 0.0f}; }
  static Correction playAt(float r) { return {Kind::rate, r}; }

  friend bool operator==(const Correction& a, const Correction& b) {
    return a.kind == b.kind && (a.kind == Kind::seek || a.rate == b.rate);
  }
};

// `error` is the video position minus where it belongs (positive when the
// video is ahead), `frame` a frame's duration and `rate` the base rate.
Correction correction(double error, double frame, double rate);

}  // namespace PlaybackSync

}  // namespace corvel::core
