#include "src/capture/transcript_improver.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "src/capture/audio_file_reader.h"
#include "src/capture/mic_recorders.h"

namespace corvel::capture::TranscriptImprover {

std::vector<int> micStrips(const std::filesystem::path& folder) {
  std::vector<int> strips;
  for (int strip = 0; strip < 3; ++strip) {
    std::error_code ec;
    if (std::filesystem::exists(folder / MicRecorders::file(strip), ec)) strips.push_back(strip);
  }
  return strips;
}

std::vector<core::MicWord> improve(const std::filesystem::path& folder, const std::vector<int>& strips,
                                   WordRecognizer& recognizer, const std::function<void(double)>& progress,
                                   std::stop_token stop) {
  auto report = [&](double fraction) {
    if (progress) progress(fraction);
  };
  std::vector<std::pair<int, std::filesystem::path>> work;
  for (int strip : strips) {
    auto file = folder / MicRecorders::file(strip);
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) work.emplace_back(strip, std::move(file));
  }
  std::map<int, std::vector<core::MicWord>> words;
  std::map<int, std::vector<float>> envelopes;
  if (work.empty()) report(1.0);
  for (std::size_t k = 0; k < work.size(); ++k) {
    if (stop.stop_requested()) throw ImprovementCancelled();
    const auto& [strip, file] = work[k];
    try {
      envelopes[strip] = AudioFileReader::envelope(file);
    } catch (const std::exception&) {
      envelopes[strip] = {};
    }
    auto& list = words[strip];
    for (const TimedWord& w : recognizer.words(file)) list.push_back({w.text, w.start, w.end, strip});
    report(static_cast<double>(k + 1) / static_cast<double>(work.size()));
  }
  return core::MicTranscript::merge(words, [&envelopes](int strip, double start, double end) {
    const auto found = envelopes.find(strip);
    return found == envelopes.end() ? level({}, start, end) : level(found->second, start, end);
  });
}

double level(std::span<const float> envelope, double start, double end) {
  constexpr double floor = -120;
  if (!std::isfinite(start) || !std::isfinite(end)) return floor;
  const auto count = static_cast<double>(envelope.size());
  // Clamped before the conversion so that a far-off time cannot overflow it.
  const double first = std::clamp(std::floor(start * 100), -1.0, count + 1);
  const double last = std::clamp(std::ceil(end * 100), -1.0, count + 1);
  const auto from = static_cast<std::int64_t>(std::max(first, 0.0));
  const auto to = std::min(std::max(static_cast<std::int64_t>(last), from + 1), static_cast<std::int64_t>(envelope.size()));
  if (from >= to) return floor;
  float sum = 0;
  for (auto i = from; i < to; ++i) sum += envelope[static_cast<std::size_t>(i)];
  const float mean = sum / static_cast<float>(to - from);
  if (!(mean > 0)) return floor;
  return std::max(20 * std::log10(static_cast<double>(mean)), floor);
}

}  // namespace corvel::capture::TranscriptImprover
