// One AudioRecorder per microphone strip: "mic-N.m4a" (N = strip index + 1),
// AAC, mono, at the input device's rate, 128,000 bit/s, written from the raw
// channel samples of the capture input. A write either goes to every file or
// to none, so the files stay the same length.
//
// Called from the capture side (write) and the main thread (make, close);
// each recorder has its own queue, and write never waits for the disk
// (AudioRecorder).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/capture/audio_recorder.h"

namespace corvel::capture {

class MicRecorders final {
 public:
  static constexpr int bitRate = 128000;

  // "mic-1.m4a" for strip 0.
  static std::string file(int strip);
  // The strip of a microphone file's name: 0 for "mic-1.m4a" and for a later
  // file of the same strip, "mic-1-2.m4a"; none for any other name.
  static std::optional<int> stripOfFile(const std::string& name);

  // Opens one file per strip, in the given order. Throws AudioRecorderError
  // (badFormat) for a rate that is not a positive finite number, or the
  // first recorder's error; then no file is left behind.
  MicRecorders(const std::filesystem::path& folder, std::span<const int> strips, double sampleRate);

  // One block per recorder, all of the first block's length, the first not
  // empty; anything else writes nothing.
  void write(std::span<const std::span<const float>> blocks);
  void close();

  std::vector<std::unique_ptr<AudioRecorder>> recorders;
  voxlet::AudioFormat format;
};

}  // namespace corvel::capture
