/*
 * Turns a folder name into a loaded session with its media paths, then answers timing and framing
 * questions from that data alone. open() must succeed in finding and loading the session before it
 * looks for sound, and a missing picture file is not an error. crop() builds on speaker(): the
 * word at a time names a speaker, the speaker a tile, and the caller's switcher decides whether
 * that tile is shown yet.
 */
#include "src/capture/playback/past_source.h"

#include <algorithm>

#include "src/capture/link/file_transfer.h"
#include "src/core/session/session_store.h"

namespace corvel::capture {

namespace {
constexpr double kPortrait = 0.5625;  // 9:16
}  // namespace

PastSource PastSource::open(const std::filesystem::path& root, const std::string& folder) {
  const auto sessionFile = FileTransfer::servedFile(root, folder, core::SessionStore::sessionFile);
  if (!sessionFile) throw PastError(PastError::Kind::notFound);
  PastSource source;
  source.folder = folder;
  source.url = sessionFile->parent_path();
  try {
    source.data = core::SessionStore(root).load(source.url);
  } catch (const std::exception&) {
    // Any load failure becomes notFound, so callers of open() need to handle PastError only.
    throw PastError(PastError::Kind::notFound);
  }
  const auto audio = FileTransfer::servedFile(root, folder, core::SessionStore::audioFile);
  if (!audio) throw PastError(PastError::Kind::unavailable);
  source.audio = *audio;
  source.video = FileTransfer::servedFile(root, folder, core::SessionStore::videoFile);
  return source;
}

std::vector<int> PastSource::strips() const {
  std::vector<int> out;
  if (data.videoTiles) {
    for (const auto& tile : *data.videoTiles) out.push_back(tile.strip);
  }
  return out;
}

double PastSource::videoTime(double t, std::optional<int> shown) const {
  if (data.videoSync) {
    // A sync map that gives no host time falls through to the saved offset below.
    if (const auto host = data.videoSync->map.hostTime(t)) {
      const auto s = strips();
      const double lag = shown ? data.videoSync->lag(*shown, s) : 0;
      return data.videoSync->trim + data.videoSync->playerDelay(s) + *host - data.videoSync->firstFrameHost - lag;
    }
  }
  return t - data.videoOffset.value_or(0);
}

std::optional<base::Uuid> PastSource::speaker(double t) const {
  // Binary search, so words must be sorted by start. With starts 1, 2 and 10, t = 5 finds the word
  // at 10 and steps back to the one at 2.
  const auto after = std::upper_bound(data.words.begin(), data.words.end(), t,
                                      [](double time, const core::Word& w) { return time < w.start; });
  if (after == data.words.begin()) return std::nullopt;
  return std::prev(after)->speakerID;
}

core::VideoRegion PastSource::crop(double t, int width, int height, core::PanelSwitcher& switcher,
                                   const std::map<int, double>& panelCrops) const {
  const double aspect = width < 1 || height < 1 ? 16.0 / 9.0 : static_cast<double>(width) / height;
  // Returns before the switcher is updated, so a session without tiles leaves its state alone.
  if (!data.videoTiles || data.videoTiles->empty()) {
    return core::VideoRegion::full.filling(kPortrait, aspect, 0.5);
  }
  const auto& tiles = *data.videoTiles;
  std::optional<int> wanted;
  if (const auto who = speaker(t)) {
    const auto tile = std::find_if(tiles.begin(), tiles.end(), [&](const auto& x) { return x.speaker == *who; });
    if (tile != tiles.end()) wanted = tile->strip;
  }
  const auto shown = switcher.update(wanted, t);
  // The first tile stands in when nothing is shown or the shown strip has no tile; the list is
  // known not to be empty here.
  auto tile = tiles.begin();
  if (shown) {
    const auto found = std::find_if(tiles.begin(), tiles.end(), [&](const auto& x) { return x.strip == *shown; });
    if (found != tiles.end()) tile = found;
  }
  const auto place = panelCrops.find(tile->strip);
  return tile->region.clamped().filling(kPortrait, aspect, place == panelCrops.end() ? 0.5 : place->second);
}

}  // namespace corvel::capture
