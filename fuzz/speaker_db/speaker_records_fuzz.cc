// Stored speaker records as a caller hands them back: one record or a list.
// Whatever reads must seed a database and survive its maintenance.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "voxlet/diarizer/clustering/speaker_manager.h"
#include "voxlet/shared/app_logger.h"

// Bytes that are not JSON, or JSON that does not convert to speakers, end the run early; the rest
// go through seeding, assignment, merging and removal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static initializer runs once per process, so the silent log hooks are installed on the first
  // input only.
  static const bool quiet = [] {
    voxlet::AppLogger::setSystemLog(voxlet::AppLogger::SystemLog{
        [](voxlet::AppLogger::SystemLogType) { return false; }, [](const voxlet::AppLogger::SystemLogEntry&) {}});
    return true;
  }();
  (void)quiet;
  // The final false turns parse exceptions off; malformed text comes back as a discarded value
  // instead.
  const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
  if (document.is_discarded()) return 0;
  std::vector<voxlet::Speaker> speakers;
  try {
    if (document.is_array()) {
      // One entry that fails to convert throws, which drops the whole list.
      for (const auto& entry : document) speakers.push_back(entry.get<voxlet::Speaker>());
    } else {
      speakers.push_back(document.get<voxlet::Speaker>());
    }
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  voxlet::SpeakerManager manager(0.84f, 0.56f, 1.0f, 2.0f);
  manager.initializeKnownSpeakers(speakers, voxlet::SpeakerInitializationMode::skip, true);
  manager.initializeKnownSpeakers(speakers, voxlet::SpeakerInitializationMode::merge, false);
  // Not a unit vector: 256 × 0.25² = 16, so its length is 4.
  std::vector<float> embedding(256, 0.25f);
  manager.assignSpeaker(embedding, 2.0f);
  manager.findMergeablePairs(std::nullopt, false);
  manager.getGlobalSpeakerStats();
  for (auto& speaker : speakers) {
    (void)speaker.toSendable().label();
    speaker.recalculateMainEmbedding();
    speaker.updateMainEmbedding(1.0f, embedding, voxlet::DiarizerUUID::random(), 0.9f);
    // front() on an empty vector is undefined, hence the test.
    if (!speaker.rawEmbeddings.empty()) {
      manager.reassignSegment(speaker.rawEmbeddings.front().segmentId, speaker.id, "1");
    }
    manager.mergeSpeaker(speaker.id, "1");
    manager.removeSpeaker(speaker.id, false);
  }
  manager.reset(true);
  return 0;
}
