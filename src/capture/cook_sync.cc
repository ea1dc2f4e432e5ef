/*
 * Measures each camera's delay from a finished session's files. run() checks the preconditions
 * first, then reads the pattern from the audio, turns its pops into movie times by way of the host
 * clock, samples the tiles' brightness around them and solves tile by tile. The audio comes before
 * the movie because the pop times decide which stretch of frames to decode. No state is kept
 * between calls.
 */
#include "src/capture/cook_sync.h"

#include <algorithm>
#include <optional>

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

// The pattern in the audio file, read window by window; consecutive windows
// overlap by 30 s, and each onset belongs to one of them: those before the
// next window's start, or every one from its start in the last window. The
// scan stops at the first window after which the onsets read a pattern.
pop::Cook readCook(const std::filesystem::path& audio) {
  // The duration tells which window is the last. In a 130 s file an onset at 100 s is dropped by
  // the first window, whose next start is 90, and kept by the second, whose next start of 180 lies
  // past the end.
  const double D = AudioFileReader::duration(audio);
  std::vector<double> onsets;
  std::optional<pop::Cook> cook;
  AudioFileReader::monoWindows(audio, kWindow, kStep, [&](double U, const AudioFileReader::MonoSamples& window) {
    const double next = U + kStep;
    if (window.rate > 0) {
      for (double t : pop::PopReader::onsets(window.samples, window.rate, U)) {
        if (t >= U && (D <= next || t < next)) onsets.push_back(t);
      }
    }
    // Reads all onsets gathered so far, not just this window's, so a pattern that straddles two
    // windows is still found.
    cook = pop::PopReader::readCook(onsets);
    return !cook;
  });
  if (!cook) throw Failure(Failure::Kind::noCook);
  return *cook;
}

}  // namespace

Failure::Failure(Kind kind) : std::runtime_error(name(kind)), kind_(kind) {}

TileLumaSeries tileLuma(const std::filesystem::path& movie, const std::vector<core::VideoTile>& tiles, double from,
                        double to) {
  // Only the opening sits inside the try, so errors met later while reading frames pass through
  // untouched.
  std::optional<platform::VideoFileReader> reader;
  try {
    reader.emplace(movie);
  } catch (const platform::VideoFileError& e) {
    if (e.kind() == platform::VideoFileError::Kind::noVideo) throw Failure(Failure::Kind::noVideo);
    throw;
  }
  std::vector<core::VideoRegion> cells;
  // The flat order, tile after tile with kCells each, is what run() relies on when it picks a
  // tile's cells out of a row.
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
  // With an error code, a failed lookup counts as a missing movie instead of throwing a filesystem
  // error.
  std::error_code ec;
  if (!std::filesystem::exists(movie, ec)) throw Failure(Failure::Kind::noVideo);

  const pop::Cook cook = readCook(folder / core::SessionStore::audioFile);
  const auto offsets = cook.upsi.popTimes();
  if (!offsets) throw Failure(Failure::Kind::noCook);
  const auto& sync = *data.videoSync;
  std::vector<double> pops;
  for (double o : *offsets) {
    // Pops that the map cannot place are left out; a pop before the first frame stays, with a
    // negative time.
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
      // Turns rows per frame into one column per cell: cell 5 of tile 2 is at 2 * 48 + 5 = 101 in
      // each row. The columns are reused, so they are cleared for each tile.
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
