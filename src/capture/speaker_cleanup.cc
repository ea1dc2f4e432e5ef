/*
 * Turns a recording into speaker spans by preparing the offline diarizer's models, processing the
 * file and copying the segments out. run() prepares the models itself, so a call to
 * prepareModels() beforehand is optional.
 */
#include "src/capture/speaker_cleanup.h"

#include <algorithm>

#include "voxlet/diarizer/offline/offline_diarizer_manager.h"

namespace corvel::capture::SpeakerCleanup {

void prepareModels() {
  voxlet::OfflineDiarizerManager manager(voxlet::OfflineDiarizerConfig::defaultConfig());
  manager.prepareModels(std::nullopt, std::nullopt, false);
}

std::vector<core::DiarizedSpan> run(const std::filesystem::path& audio, const std::function<void(double)>& progress) {
  voxlet::OfflineDiarizerManager manager(voxlet::OfflineDiarizerConfig::defaultConfig());
  manager.prepareModels(std::nullopt, std::nullopt, false);
  const auto result = manager.process(audio, [&progress](std::int64_t done, std::int64_t total) {
    // An empty callback is allowed and turns reporting off.
    if (progress) progress(fraction(done, total));
  });
  std::vector<core::DiarizedSpan> spans;
  spans.reserve(result.segments.size());
  for (const auto& segment : result.segments) {
    spans.push_back({segment.speakerId, static_cast<double>(segment.startTimeSeconds),
                     static_cast<double>(segment.endTimeSeconds)});
  }
  return spans;
}

double fraction(std::int64_t done, std::int64_t total) {
  // The floor of 1 avoids a division by zero: 0 of 0 gives 0.0, and 3 of 4 gives 0.75.
  return static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(total, 1));
}

}  // namespace corvel::capture::SpeakerCleanup
