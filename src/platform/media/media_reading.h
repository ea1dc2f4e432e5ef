// What a finished media file really holds, read back from the file itself
// by demuxing and decoding it to the end: whether it opens, whether every
// packet decodes, where its last frame ends, and, for a movie, the
// stretches without a picture. A recording is judged by this, never by
// what its writers say they wrote.
//
// The main stream is the first video stream, else the first audio stream.
// Times are seconds of the file: a movie's from its first picture, a sound
// file's from its start. A movie is decoded without its loop filter (the
// bitstream is read whole, the filter only smooths the picture), which keeps
// reading an hour of it to seconds.
//
// Reads the disk and decodes: never on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace corvel::platform {

struct MediaReading {
  bool opened = false;      // the container reads and has a stream to decode
  std::string problem;      // what keeps it from reading whole; empty when nothing does
  double end = 0;           // where its last decoded frame ends
  std::int64_t frames = 0;  // frames decoded
  // A movie's stretches without a picture for longer than asked, as
  // (from, to): from the end of the picture before to the next one.
  std::vector<std::pair<double, double>> holes;

  bool whole() const { return opened && problem.empty(); }
};

// Reads `path` back whole. `hole`: the shortest stretch without a picture
// that counts (a movie only).
MediaReading readMedia(const std::filesystem::path& path, double hole = 0.25);

}  // namespace corvel::platform
