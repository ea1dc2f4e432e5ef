// Test support: a session folder as it is on the disk, read by a path of the
// tests' own: session.json decoded from the file, and each media file as
// FFmpeg's own tools read it (whether every packet decodes, its length, a
// movie's picture times), with the session's gaps checked against them.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "src/capture/testing/video_test_support.h"
#include "src/core/session/session_data.h"
#include "src/core/testing/tool_runner.h"
#include "src/core/timing/sync_map.h"

namespace corvel::app::testing {

inline core::SessionData savedSession(const std::filesystem::path& folder) {
  std::ifstream in(folder / "session.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return core::decodeSessionDocument(text);
}

struct ReadBack {
  std::string decodeErrors;      // ffmpeg's complaints decoding the whole file; empty when none
  double duration = 0;           // the container's length
  std::vector<double> pictures;  // a movie's picture times, ascending
};

inline ReadBack readBack(const std::filesystem::path& file, bool movie) {
  ReadBack out;
  const auto quoted = core::testing::shellQuote(file.string());
  const auto decoded = core::testing::runTool("ffmpeg -nostdin -v error -i " + quoted + " -f null -");
  out.decodeErrors = decoded.status == 0 ? decoded.output : "ffmpeg ended with " + std::to_string(decoded.status) +
                                                                ": " + decoded.output;
  out.duration = std::atof(capture::testing::probe(file, "duration", true).c_str());
  if (movie) {
    const auto listed = core::testing::runTool("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time "
                                               "-of csv=p=0 " + quoted);
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) out.pictures.push_back(std::atof(line.c_str()));
    }
    std::sort(out.pictures.begin(), out.pictures.end());
  }
  return out;
}

// Some gap of `file` in the session covers [start, end] (within `slack`).
inline bool covered(const core::SessionData& data, const std::string& file, double start, double end, double slack) {
  if (!data.mediaGaps) return false;
  return std::any_of(data.mediaGaps->begin(), data.mediaGaps->end(), [&](const core::MediaGap& g) {
    return g.file == file && g.start <= start + slack && g.end >= end - slack;
  });
}

inline std::string describeGaps(const core::SessionData& data) {
  std::string out;
  for (const auto& g : data.mediaGaps.value_or(std::vector<core::MediaGap>{})) {
    out += " " + g.file + " [" + std::to_string(g.start) + ", " + std::to_string(g.end) + "]";
  }
  return out.empty() ? " none" : out;
}

// The session time of a host time, through the recording's own map.
inline double sessionTime(const core::SyncMap& map, double host) {
  double t = host - map.hostTime(0).value_or(host);
  for (int i = 0; i < 3; ++i) t -= map.hostTime(t).value_or(host) - host;
  return t;
}

}  // namespace corvel::app::testing
