// Lines the cameras up against the sync pattern before rolling: while a
// line-up runs, `LineUpCapture` keeps, for every live frame of the video
// input, the mean luma of the 48 flash cells of each camera region with the
// frame's host time, a snapshot of the picture every 2 s, and the monitoring
// input's mono mix and per-channel audio with the host time of their first
// kept sample (at most 120 s of each, trimmed 30 s at a time). `measure()`
// reads the pattern from the pops and solves each camera's delay from the
// flashes in its cells (`LineUpMeasure`); `saveEvidence` writes what was
// collected into a folder ("picture.png", "audio.wav", "luma.csv",
// "info.json") for a person to look at later.
//
// `TileLuma::measure` is the per-cell luma, also used on recorded movies by
// sync from the cook; `CookSync::Camera` is the per-camera outcome of both.
//
// Threads: every operation may be called from any thread: `addAudio` and
// `addChannels` from the audio input's stream thread, `addFrame` from the
// video capture queue, the rest from the main thread. One mutex guards the
// state and is held for copies, appends and trims only; measuring a frame's
// cells and copying its snapshot happen outside it.
#pragma once

#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "src/core/timing/video_region.h"
#include "src/platform/video/video_frame.h"
#include "src/pop_pattern/pop_reader.h"

namespace corvel::capture {

namespace CookSync {
// One camera's measured outcome.
struct Camera {
  int strip = 0;
  std::optional<double> delay;  // seconds the picture follows the sound; none when no cell gave one
  int flashes = 0;              // flashes found in the chosen cell
  int matched = 0;              // flashes matched to pops

  friend bool operator==(const Camera&, const Camera&) = default;
};
}  // namespace CookSync

namespace TileLuma {
// The mean luma (0...1, Rec. 709 weights) of each region of a BGRA frame,
// sampled on a grid of about `samples` points along the region's shorter
// side; 0 for a region outside the frame, zeros for an empty frame.
std::vector<double> measure(const platform::VideoFrame& frame, std::span<const core::VideoRegion> regions, int samples);
}  // namespace TileLuma

namespace LineUpMeasure {
struct Result {
  pop::Cook cook;                          // pop0: seconds from the start of the measured audio
  std::vector<CookSync::Camera> cameras;   // in tile order
  double lastPopHost = 0;                  // host time of the pattern's last pop

  friend bool operator==(const Result&, const Result&) = default;
};

// Finds the pattern in `audio` (its first sample at `audioStartHost`) and
// solves every camera's delay from its `cells` luma columns per frame.
// Every luma row holds at least strips.size() × cells values.
std::optional<Result> measure(std::span<const float> audio, double rate, double audioStartHost,
                              std::span<const double> frameHosts, std::span<const std::vector<double>> luma,
                              std::span<const int> strips, int cells);
// A result with cameras, every one of them with a delay.
bool isComplete(const Result& result);
}  // namespace LineUpMeasure

class LineUpCapture final {
 public:
  static constexpr double keepSeconds = 120;
  static constexpr double trimSeconds = 30;

  LineUpCapture() = default;
  LineUpCapture(const LineUpCapture&) = delete;
  LineUpCapture& operator=(const LineUpCapture&) = delete;

  bool isActive() const;
  std::vector<int> strips() const;
  std::optional<double> startedHost() const;
  bool lostAudio() const;

  // Starts collecting for the first min(strips, regions) cameras.
  void begin(const std::vector<int>& strips, const std::vector<core::VideoRegion>& regions);
  // Stops collecting and drops the audio and frames; the cameras, snapshot
  // and gap flags stay.
  void end();
  // Mono mix, its rate, host time of its first sample. A buffer more than
  // 50 ms away from where the kept audio ends stops the whole collection.
  void addAudio(std::span<const float> samples, double rate, double host);
  // One buffer per input channel, as addAudio; a discontinuity stops only
  // the per-channel collection.
  void addChannels(std::span<const std::span<const float>> channels, double rate, double host);
  // One input frame (the whole picture) and its host time.
  void addFrame(const platform::VideoFrame& frame, double host);

  // The first audio source (the mix, then each channel) in which the pattern
  // reads, measured against the frames; none when none reads.
  std::optional<LineUpMeasure::Result> measure() const;
  // Creates the folder and writes the evidence. Throws std::exception
  // (std::filesystem::filesystem_error, std::system_error,
  // base::JsonError) when the folder, audio, CSV or JSON cannot be written;
  // a picture that cannot be written is skipped.
  void saveEvidence(const std::filesystem::path& folder) const;

 private:
  // What the measure and the evidence read, copied under one hold of the lock.
  struct Collected {
    std::vector<float> audio;
    double rate = 48000;
    std::optional<double> start;
    std::vector<double> hosts;
    std::vector<std::vector<double>> luma;
    std::vector<int> strips;
    bool gap = false;
    std::vector<core::VideoRegion> tiles;
    platform::VideoFrame snapshot;
  };
  Collected collected() const;
  // Empties the audio, frames and luma; locked by the caller.
  void dropCollection();

  mutable std::mutex lock_;
  bool active_ = false;
  std::vector<int> tileStrips_;
  std::vector<core::VideoRegion> regions_;  // 48 cells per tile
  std::vector<core::VideoRegion> tiles_;
  platform::VideoFrame snapshot_;
  double snapshotHost_ = -std::numeric_limits<double>::infinity();
  std::vector<float> audio_;
  double rate_ = 48000;
  std::optional<double> audioStart_;
  std::vector<double> frameHosts_;
  std::vector<std::vector<double>> luma_;
  bool gap_ = false;
  std::vector<std::vector<float>> channelAudio_;
  double channelRate_ = 48000;
  std::optional<double> channelStart_;
  bool channelGap_ = false;
};

}  // namespace corvel::capture
