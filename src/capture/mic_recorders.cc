/*
 * Opens, feeds and names one recorder per microphone strip. The constructor builds the recorders
 * in the order of the strips it is given, and write matches blocks to them by position, so the
 * caller must keep that order. stripOfFile turns a file name back into its strip, undoing file and
 * also accepting the numbered later files.
 */
#include "src/capture/mic_recorders.h"

#include <cmath>
#include <string_view>
#include <utility>

namespace corvel::capture {

std::string MicRecorders::file(int strip) { return "mic-" + std::to_string(strip + 1) + ".m4a"; }

namespace {

// The decimal number at the front of `text` (no sign, no leading zero),
// and how many characters it took.
std::optional<std::pair<int, std::size_t>> leadingNumber(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  // Six digits at most keep std::stoi within int, so a longer number is refused here instead of
  // throwing.
  if (n == 0 || n > 6 || text[0] == '0') return std::nullopt;
  return std::pair{std::stoi(std::string(text.substr(0, n))), n};
}

}  // namespace

std::optional<int> MicRecorders::stripOfFile(const std::string& name) {
  std::string_view rest(name);
  constexpr std::string_view prefix = "mic-", suffix = ".m4a";
  if (!rest.starts_with(prefix) || !rest.ends_with(suffix)) return std::nullopt;
  // The prefix ends in '-' and the suffix starts with '.', so they cannot overlap and this length
  // cannot go below zero. "mic-3-2.m4a" leaves "3-2", read as 3 and then 2, which gives strip 2.
  rest = rest.substr(prefix.size(), rest.size() - prefix.size() - suffix.size());
  const auto number = leadingNumber(rest);
  if (!number) return std::nullopt;
  rest.remove_prefix(number->second);
  if (!rest.empty()) {
    if (rest.front() != '-') return std::nullopt;
    rest.remove_prefix(1);
    const auto again = leadingNumber(rest);
    // "mic-N-2.m4a" is the first file after "mic-N.m4a".
    if (!again || again->second != rest.size() || again->first < 2) return std::nullopt;
  }
  return number->first - 1;
}

MicRecorders::MicRecorders(const std::filesystem::path& folder, std::span<const int> strips, double sampleRate) {
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) throw AudioRecorderError(AudioRecorderError::Kind::badFormat);
  format = voxlet::AudioFormat::monoFloat(sampleRate);
  try {
    for (int strip : strips) recorders.push_back(std::make_unique<AudioRecorder>(folder / file(strip), format, bitRate));
  } catch (...) {
    // The files made so far hold nothing yet.
    std::vector<std::filesystem::path> made;
    // The paths are copied out first because clearing the recorders takes their urls away.
    for (auto& r : recorders) made.push_back(r->url());
    recorders.clear();
    // A failed removal must not replace the error being rethrown.
    std::error_code ignored;
    for (auto& path : made) std::filesystem::remove(path, ignored);
    throw;
  }
}

void MicRecorders::write(std::span<const std::span<const float>> blocks) {
  if (blocks.empty() || blocks.size() != recorders.size() || blocks[0].empty()) return;
  // All lengths are compared before the first recorder gets anything, so one odd block cannot make
  // the files differ.
  for (const auto& b : blocks) {
    if (b.size() != blocks[0].size()) return;
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) recorders[i]->write(std::vector<float>(blocks[i].begin(), blocks[i].end()));
}

void MicRecorders::close() {
  for (auto& r : recorders) r->close();
}

}  // namespace corvel::capture
