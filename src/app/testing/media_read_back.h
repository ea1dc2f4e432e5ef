// What FFmpeg's own tools read back from one media file of a recording:
// whether every packet decodes, how long the file is, and, for a movie, when
// each picture is. Tests judge a file from this, never from its writer's
// own report.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "src/capture/testing/capture_test_support.h"
#include "src/core/testing/tool_runner.h"
#include "src/core/timing/sync_map.h"

namespace corvel::app::testing {

struct ReadBack {
  std::string decodeErrors;      // ffmpeg's complaints decoding the whole file; empty when none
  double duration = 0;           // the container's length
  std::vector<double> pictures;  // a movie's picture times, ascending
};

inline ReadBack readBack(const std::filesystem::path& file, bool movie) {
  ReadBack out;
  const auto quoted = core::testing::shellQuote(file.string());
  const auto decoded = core::testing::runTool("ffmpeg -nostdin -v error -i " + quoted + " -f null -");
  out.decodeErrors = decoded.status == 0 ? decoded.output
                                         : "ffmpeg ended with " + std::to_string(decoded.status) + ": " + decoded.output;
  out.duration = std::atof(capture::testing::probe(file, "duration", true).c_str());
  if (movie) {
    const auto listed = core::testing::runTool(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + quoted);
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) out.pictures.push_back(std::atof(line.c_str()));
    }
    std::sort(out.pictures.begin(), out.pictures.end());
  }
  return out;
}

// The session time of a host time, through the recording's own map.
inline double sessionTime(const core::SyncMap& map, double host) {
  double t = host - map.hostTime(0).value_or(host);
  for (int i = 0; i < 3; ++i) t -= map.hostTime(t).value_or(host) - host;
  return t;
}

}  // namespace corvel::app::testing
