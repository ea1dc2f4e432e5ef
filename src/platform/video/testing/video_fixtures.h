// Test support: the standard multiview, a movie made with FFmpeg's lavfi
// sources that stands for a switcher's multiview of four cameras while the
// sync pattern plays.
//
// 640 × 360 at 30 frames per second, 10 s, with sound: four cameras of
// 320 × 180 in a 2 × 2 grid (camera i at column i % 2, row i / 2), each a
// flat colour of its own. The sound is a pop train of a known identifier
// (the pattern's pops, its first at 1 s, cut 0.5 s before the end) at 48 kHz
// over faint noise; every camera flashes white with each pop, camera i
// `delays[i]` seconds late. A frame shows a flash when the flash overlaps
// the frame's 1/30 s exposure, as a camera's would.
//
// Made once per machine in the temporary folder (building it runs ffmpeg),
// then reused by every test process. Throws std::runtime_error naming the
// tool that failed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "src/pop_pattern/upsi.h"

namespace corvel::platform::testing {

struct MultiviewFixture {
  static constexpr int width = 640;
  static constexpr int height = 360;
  static constexpr int cameraWidth = 320;
  static constexpr int cameraHeight = 180;
  static constexpr int frameRate = 30;
  static constexpr double seconds = 10;
  static constexpr double pop0 = 1.0;
  static constexpr double sampleRate = 48000;
  static constexpr std::array<double, 4> delays = {0.0, 0.040, 0.080, 0.120};
  // Colours as R, G, B bytes.
  static constexpr std::array<std::array<int, 3>, 4> colours = {
      std::array<int, 3>{160, 40, 40}, {40, 140, 40}, {40, 60, 170}, {120, 110, 30}};

  std::filesystem::path movie;    // H.264 and 16-bit PCM in QuickTime
  std::filesystem::path silent;   // the same picture without sound
  pop::UPSI upsi;
  std::vector<double> pops;       // seconds of the movie, ascending
};

const MultiviewFixture& multiviewFixture();

}  // namespace corvel::platform::testing
