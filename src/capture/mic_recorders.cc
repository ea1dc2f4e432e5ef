#include "src/capture/mic_recorders.h"

#include <cmath>

namespace corvel::capture {

std::string MicRecorders::file(int strip) { return "mic-" + std::to_string(strip + 1) + ".m4a"; }

MicRecorders::MicRecorders(const std::filesystem::path& folder, std::span<const int> strips, double sampleRate) {
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) throw AudioRecorderError(AudioRecorderError::Kind::badFormat);
  format = voxlet::AudioFormat::monoFloat(sampleRate);
  try {
    for (int strip : strips) recorders.push_back(std::make_unique<AudioRecorder>(folder / file(strip), format, bitRate));
  } catch (...) {
    // The files made so far hold nothing yet.
    std::vector<std::filesystem::path> made;
    for (auto& r : recorders) made.push_back(r->url());
    recorders.clear();
    std::error_code ignored;
    for (auto& path : made) std::filesystem::remove(path, ignored);
    throw;
  }
}

void MicRecorders::write(std::span<const std::span<const float>> blocks) {
  if (blocks.empty() || blocks.size() != recorders.size() || blocks[0].empty()) return;
  for (const auto& b : blocks) {
    if (b.size() != blocks[0].size()) return;
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) recorders[i]->write(std::vector<float>(blocks[i].begin(), blocks[i].end()));
}

void MicRecorders::close() {
  for (auto& r : recorders) r->close();
}

}  // namespace corvel::capture
