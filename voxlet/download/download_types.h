// The small shared values of the model download layer: a download's limits,
// the progress report every model-loading handler receives, and the two
// aggregators that turn byte counts of running transfers into progress:
// ProgressReporter for transfers made one after another and ConcurrentProgress
// for transfers that run at the same time (its reports never go backwards).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace voxlet::download {

struct DownloadConfig {
  double timeout = 1800;            // idle timeout of each file request, seconds
  // Fewer bytes than this in one window is a stall: a floor of about 8.7 KB/s,
  // over a window short enough that a hub that trickles is told in seconds.
  int64_t minStallBytes = 1048576 / 6;
  double stallWindow = 20;  // seconds
  int maxConcurrentFiles = 4;       // transfers at once in a folder download

  static DownloadConfig defaultConfig() { return DownloadConfig{}; }
  bool operator==(const DownloadConfig&) const = default;
};

struct DownloadPhase {
  enum class Kind { listing, downloading, compiling };
  Kind kind = Kind::listing;
  int completedFiles = 0;  // downloading
  int totalFiles = 0;      // downloading
  std::string modelName;   // compiling

  static DownloadPhase listing() { return {}; }
  static DownloadPhase downloading(int completedFiles, int totalFiles) {
    return {Kind::downloading, completedFiles, totalFiles, {}};
  }
  static DownloadPhase compiling(std::string modelName) { return {Kind::compiling, 0, 0, std::move(modelName)}; }
  bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
  double fractionCompleted = 0;  // 0 to 1 over download and compilation together
  DownloadPhase phase;
  bool operator==(const DownloadProgress&) const = default;
};

// May be called from any thread, sometimes under a lock: it must be quick,
// must not block and must not call back into the download.
using ProgressHandler = std::function<void(const DownloadProgress&)>;
// Bytes of the current file so far, and its expected size.
using ByteCallback = std::function<void(int64_t written, int64_t expected)>;

struct ProgressReporter {
  ProgressHandler handler;
  double downloadPhaseWeight = 0.5;

  // Nothing without a handler. The fraction follows the bytes, down included.
  ByteCallback liveBytesCallback(int64_t baseBytes, int64_t totalBytes, int fileIndex, int totalFiles) const;
};

class ConcurrentProgress {
 public:
  ConcurrentProgress(ProgressReporter reporter, int64_t totalBytes, int totalFiles);

  // Nothing without a handler; otherwise the byte callback of one file.
  ByteCallback liveBytesCallback(int fileIndex);
  // The file has finished; its planned size counts as done. Returns how many
  // files have finished so far.
  int finishFile(int fileIndex, int64_t size);

 private:
  struct Counters {
    std::map<int, int64_t> inFlightBytes;
    int64_t completedBytes = 0;
    int completedFiles = 0;
    double maxFraction = 0;
  };
  void emitLocked(int phaseFiles);

  std::mutex mutex_;
  Counters state_;
  ProgressReporter reporter_;
  int64_t totalBytes_;
  int totalFiles_;
};

}  // namespace voxlet::download
