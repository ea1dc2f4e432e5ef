// Test support: a session folder as it is on the disk, read by a path of the
// tests' own: session.json decoded from the file, and each media file as
// FFmpeg's own tools read it (whether every packet decodes, its length, a
// movie's picture times), with the session's gaps checked against them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "src/capture/testing/capture_test_support.h"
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

// Whether the MPEG-4 file holds fragments among its top-level boxes, as its
// writer leaves it while recording, rather than being in the ordinary form
// a rewrite gives it; none when its boxes do not read.
inline std::optional<bool> holdsFragments(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  for (;;) {
    unsigned char head[16];
    if (!in.read(reinterpret_cast<char*>(head), 8)) {
      return in.gcount() == 0 ? std::optional(false) : std::nullopt;
    }
    std::uint64_t size = 0;
    for (int k = 0; k < 4; ++k) size = (size << 8) | head[k];
    std::uint64_t skip = 8;
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(head + 8), 8)) return std::nullopt;
      size = 0;
      for (int k = 8; k < 16; ++k) size = (size << 8) | head[k];
      skip = 16;
    }
    if (std::string(reinterpret_cast<char*>(head) + 4, 4) == "moof") return true;
    if (size == 0) return false;  // runs to the end of the file
    if (size < skip) return std::nullopt;
    in.seekg(static_cast<std::streamoff>(size - skip), std::ios::cur);
  }
}

struct ReadBack {
  std::string decodeErrors;      // ffmpeg's complaints decoding the whole file; empty when none
  double duration = 0;           // the container's length
  std::vector<double> pictures;  // a movie's picture times, ascending
  double soundEnd = 0;           // a sound file's: where its last frame that decodes ends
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
  } else {
    // Frames as the decoder gives them: a frame a cut left half-written is not one.
    const auto decodedFrames = core::testing::runTool("ffprobe -v error -select_streams a:0 -show_entries "
                                                      "frame=pts_time,pkt_duration_time -of csv=p=0 " + quoted);
    std::istringstream lines(decodedFrames.output);
    for (std::string line; std::getline(lines, line);) {
      double at = 0, length = 0;
      if (std::sscanf(line.c_str(), "%lf,%lf", &at, &length) == 2) out.soundEnd = std::max(out.soundEnd, at + length);
    }
  }
  return out;
}

// A movie's pictures as the decoder gives them, ascending: a picture whose
// bytes the disk lost is listed in the index but shows nothing.
inline std::vector<double> decodedPictures(const std::filesystem::path& file) {
  const auto listed = core::testing::runTool("ffprobe -v quiet -select_streams v:0 -show_entries "
                                             "frame=best_effort_timestamp_time -of csv=p=0 " +
                                             core::testing::shellQuote(file.string()));
  std::vector<double> out;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line != "N/A") out.push_back(std::atof(line.c_str()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A copy of `file` as the disk itself holds it, read past the system's
// cache one page at a time: a page the disk refuses to give (the cache holds
// writes it never took, as on a disk turned read-only) is copied as zeros,
// the nothing the disk will give after the machine's next start. Counts
// those pages into `refused`.
inline void copyAsOnDisk(const std::filesystem::path& file, const std::filesystem::path& into, long& refused) {
  constexpr std::size_t page = 4096;
  const int fd = ::open(file.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  ASSERT_GE(fd, 0) << file << " does not open past the cache";
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  void* memory = nullptr;
  ASSERT_EQ(::posix_memalign(&memory, page, page), 0);
  std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(memory), &std::free);
  std::ofstream out(into, std::ios::binary | std::ios::trunc);
  for (off_t at = 0; at < st.st_size; at += static_cast<off_t>(page)) {
    // Without the write-back a read past the cache first makes (which the
    // refusing disk fails for the whole file): a page only the cache holds
    // is refused, one the disk holds is read from it.
    iovec part{buffer.get(), page};
    ssize_t n = -1;
    for (int attempt = 0; attempt < 20 && n < 0; ++attempt) {
      n = ::preadv2(fd, &part, 1, at, RWF_NOWAIT);
      if (n < 0) ::usleep(2000);
    }
    if (n < 0) {
      ++refused;
      std::memset(buffer.get(), 0, page);
    }
    out.write(buffer.get(), static_cast<std::streamsize>(std::min<off_t>(static_cast<off_t>(page), st.st_size - at)));
  }
  ::close(fd);
}

// A packet of a file's main stream as ffprobe lists it, in file order.
struct Packet {
  double pts = 0;
  double duration = 0;
  long long pos = 0;
  long long size = 0;
};

inline std::vector<Packet> packetsOf(const std::filesystem::path& file, bool movie) {
  const auto listed = core::testing::runTool(std::string("ffprobe -v error -select_streams ") + (movie ? "v:0" : "a:0") +
                                             " -show_entries packet=pts_time,duration_time,size,pos -of csv=p=0 " +
                                             core::testing::shellQuote(file.string()));
  std::vector<Packet> out;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    Packet p;
    if (std::sscanf(line.c_str(), "%lf,%lf,%lld,%lld", &p.pts, &p.duration, &p.size, &p.pos) == 4) out.push_back(p);
  }
  return out;
}

// Cuts a sound file in the middle of its packet at `packet`, as a disk that
// lost its last writes leaves it; returns where the sound it still holds
// whole ends (the end of the packet before).
inline double cutInPacket(const std::filesystem::path& file, const std::vector<Packet>& packets, std::size_t packet) {
  std::filesystem::resize_file(file, static_cast<std::uintmax_t>(packets[packet].pos + packets[packet].size / 2));
  return packet == 0 ? 0 : packets[packet - 1].pts + packets[packet - 1].duration;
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
