#include "src/capture/cook_sync.h"

#include <algorithm>
#include <future>
#include <optional>
#include <thread>

#include "src/capture/audio_file_reader.h"
#include "src/core/session/session_store.h"
#include "src/core/timing/flash_detection.h"
#include "src/platform/video/video_file_reader.h"

namespace corvel::capture::CookSync {
namespace {

constexpr double kWindow = 120;
constexpr double kStep = 90;
constexpr int kCells = core::FlashGrid::count;

const char* name(Failure::Kind kind) {
  switch (kind) {
    case Failure::Kind::needsTiles:
      return "The session's video has no camera tiles";
    case Failure::Kind::noVideo:
      return "The session has no readable video";
    case Failure::Kind::noCook:
      return "No sync pattern was found on the video's timeline";
  }
  return "";
}

// The onsets that belong to the window from U: those before the next
// window's start, or every one from U in the last window.
std::vector<double> windowOnsets(const std::filesystem::path& audio, double U, double D) {
  const auto window = AudioFileReader::monoSamples(audio, U, kWindow);
  const double next = U + kStep;
  std::vector<double> kept;
  if (!(window.rate > 0)) return kept;
  for (double t : pop::PopReader::onsets(window.samples, window.rate, U)) {
    if (t >= U && (D <= next || t < next)) kept.push_back(t);
  }
  return kept;
}

// The pattern in the audio file, read window by window; consecutive windows
// overlap by 30 s, and each onset belongs to one of them. A few windows are
// measured side by side and then read in order, so the answer is the one a
// window-by-window scan gives, in a fraction of the time on a long session.
pop::Cook readCook(const std::filesystem::path& audio) {
  const double D = AudioFileReader::duration(audio);
  const auto batch = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  std::vector<double> onsets;
  for (double U = 0; D > 0;) {
    std::vector<double> starts;
    for (int k = 0; k < batch; ++k) {
      starts.push_back(U + k * kStep);
      if (D <= starts.back() + kStep) break;
    }
    std::vector<std::future<std::vector<double>>> found;
    for (double u : starts) found.push_back(std::async(std::launch::async, windowOnsets, audio, u, D));
    std::optional<pop::Cook> cook;
    for (auto& f : found) {
      auto kept = f.get();  // every window is waited for, even after a cook was read
      if (cook) continue;
      onsets.insert(onsets.end(), kept.begin(), kept.end());
      cook = pop::PopReader::readCook(onsets);
    }
    if (cook) return *cook;
    if (D <= starts.back() + kStep) break;
    U = starts.back() + kStep;
  }
  throw Failure(Failure::Kind::noCook);
}

}  // namespace

Failure::Failure(Kind kind) : std::runtime_error(name(kind)), kind_(kind) {}

TileLumaSeries tileLuma(const std::filesystem::path& movie, const std::vector<core::VideoTile>& tiles, double from,
                        double to) {
  std::optional<platform::VideoFileReader> reader;
  try {
    reader.emplace(movie);
  } catch (const platform::VideoFileError& e) {
    if (e.kind() == platform::VideoFileError::Kind::noVideo) throw Failure(Failure::Kind::noVideo);
    throw;
  }
  std::vector<core::VideoRegion> cells;
  for (const auto& tile : tiles) {
    const auto c = core::FlashGrid::cells(tile.region);
    cells.insert(cells.end(), c.begin(), c.end());
  }
  const double start = std::max(from, 0.0), end = std::max(to, 0.0);
  TileLumaSeries out;
  reader->seek(start);
  while (auto item = reader->next()) {
    if (!item->isVideo) continue;
    if (item->time >= end) break;
    if (item->time < start) continue;
    out.times.push_back(item->time);
    out.luma.push_back(TileLuma::measure(item->frame, cells, 8));
  }
  if (out.times.empty()) throw Failure(Failure::Kind::noVideo);
  const double rate = reader->nominalFrameRate();
  out.frameDuration = rate > 0 ? 1 / rate : 1.0 / 30;
  return out;
}

Result run(const std::filesystem::path& folder, const core::SessionData& data) {
  if (!data.videoTiles || data.videoTiles->empty()) throw Failure(Failure::Kind::needsTiles);
  if (!data.videoSync) throw Failure(Failure::Kind::noVideo);
  const auto movie = folder / core::SessionStore::videoFile;
  std::error_code ec;
  if (!std::filesystem::exists(movie, ec)) throw Failure(Failure::Kind::noVideo);

  const pop::Cook cook = readCook(folder / core::SessionStore::audioFile);
  const auto offsets = cook.upsi.popTimes();
  if (!offsets) throw Failure(Failure::Kind::noCook);
  const auto& sync = *data.videoSync;
  std::vector<double> pops;
  for (double o : *offsets) {
    if (const auto host = sync.map.hostTime(cook.pop0 + o)) pops.push_back(*host - sync.firstFrameHost);
  }
  if (pops.empty()) throw Failure(Failure::Kind::noCook);

  const auto& tiles = *data.videoTiles;
  const auto series = tileLuma(movie, tiles, pops.front() - 1, pops.back() + 2);
  Result result;
  result.cook = cook;
  std::vector<std::vector<double>> cells(kCells);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    for (int k = 0; k < kCells; ++k) {
      auto& column = cells[static_cast<std::size_t>(k)];
      column.clear();
      for (const auto& row : series.luma) column.push_back(row[i * kCells + static_cast<std::size_t>(k)]);
    }
    const auto answer = core::FlashGrid::solve(series.times, cells, pops, series.frameDuration);
    result.cameras.push_back({tiles[i].strip, answer.delay, answer.flashes, answer.matched});
  }
  return result;
}

}  // namespace corvel::capture::CookSync
