/*
 * Turns byte counts of running transfers into weighted progress fractions. The sequential reporter
 * adds a fixed base to the current file's bytes; the concurrent one sums finished and in-flight
 * files under a mutex and reports the highest value so far.
 */
#include "voxlet/download/download_types.h"

#include <algorithm>

namespace voxlet::download {

ByteCallback ProgressReporter::liveBytesCallback(int64_t baseBytes, int64_t totalBytes, int fileIndex,
                                                 int totalFiles) const {
  if (!handler) return nullptr;
  ProgressHandler h = handler;
  double weight = downloadPhaseWeight;
  // Captures copies, so the callback may outlive the reporter. With base 300, 200 written, total
  // 1000 and weight 0.5 it reports 0.25.
  return [h, weight, baseBytes, totalBytes, fileIndex, totalFiles](int64_t written, int64_t) {
    int64_t s = baseBytes + written;
    if (totalBytes < 1) return;
    double f = totalFiles < 1 ? 1.0 : std::min(static_cast<double>(s) / static_cast<double>(totalBytes), 1.0);
    h(DownloadProgress{weight * f, DownloadPhase::downloading(fileIndex, totalFiles)});
  };
}

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

ByteCallback ConcurrentProgress::liveBytesCallback(int fileIndex) {
  if (!reporter_.handler) return nullptr;
  // Captures this object, which must outlive the callback.
  return [this, fileIndex](int64_t written, int64_t) {
    if (totalBytes_ < 1) return;
    std::lock_guard lock(mutex_);
    // `written` is the file's running total, so it replaces the previous count.
    state_.inFlightBytes[fileIndex] = written;
    emitLocked(state_.completedFiles);
  };
}

int ConcurrentProgress::finishFile(int fileIndex, int64_t size) {
  std::lock_guard lock(mutex_);
  // Dropped before the planned size is added, so the file is not counted twice.
  state_.inFlightBytes.erase(fileIndex);
  state_.completedBytes += std::max<int64_t>(size, 0);
  state_.completedFiles += 1;
  emitLocked(state_.completedFiles);
  return state_.completedFiles;
}

void ConcurrentProgress::emitLocked(int phaseFiles) {
  int64_t current = state_.completedBytes;
  for (const auto& [index, bytes] : state_.inFlightBytes) current += bytes;
  double f;
  if (totalFiles_ < 1) {
    f = 1.0;
  } else if (totalBytes_ >= 1) {
    f = static_cast<double>(current) / static_cast<double>(totalBytes_);
  } else {
    // Without a known byte total, files are counted instead: 1 of 4 gives 0.25 before weighting.
    f = static_cast<double>(phaseFiles) / static_cast<double>(totalFiles_);
  }
  f = std::min(f, 1.0);
  // Holds the report steady when the sum falls, as when a file's count starts again from zero.
  double v = std::max(reporter_.downloadPhaseWeight * f, state_.maxFraction);
  state_.maxFraction = v;
  if (reporter_.handler) reporter_.handler(DownloadProgress{v, DownloadPhase::downloading(phaseFiles, totalFiles_)});
}

}  // namespace voxlet::download
