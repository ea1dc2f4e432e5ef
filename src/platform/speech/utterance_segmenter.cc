#include "src/platform/speech/utterance_segmenter.h"

#include <algorithm>
#include <cmath>

namespace corvel::platform {

double UtteranceSegmenter::levelDb(std::span<const float> frame) {
  if (frame.empty()) return -120;
  double sum = 0;
  for (float v : frame) sum += static_cast<double>(v) * v;
  return std::max(-120.0, 10 * std::log10(sum / static_cast<double>(frame.size()) + 1e-12));
}

UtteranceSegmenter::Event UtteranceSegmenter::push(std::span<const float> frame) {
  const double level = levelDb(frame);
  if (!hasFloor_ || level < floor_) {
    floor_ = level;
    hasFloor_ = true;
  } else if (!inUtterance_ || level < floor_ + options_.aboveFloorDb) {
    // Speech itself must not lift the floor, or a long utterance would end itself.
    floor_ += options_.floorRiseDbPerFrame;
  }
  const bool loud = level >= options_.minimumSpeechDb && level >= floor_ + options_.aboveFloorDb;
  loudRun_ = loud ? loudRun_ + 1 : 0;
  quietRun_ = loud ? 0 : quietRun_ + 1;
  if (!inUtterance_ && loudRun_ >= options_.beginFrames) {
    inUtterance_ = true;
    return Event::begin;
  }
  if (inUtterance_ && quietRun_ >= options_.endFrames) {
    inUtterance_ = false;
    loudRun_ = 0;
    return Event::end;
  }
  return Event::none;
}

void UtteranceSegmenter::reset() {
  inUtterance_ = false;
  loudRun_ = 0;
  quietRun_ = 0;
}

RestartCut restartCut(const std::vector<HeardSegment>& segments, int frames, int guardFrames, int minimumCutFrame) {
  const RestartCut everything{segments.size(), frames};
  // The first word that may have been cut off: the last word, or an earlier
  // one when it ends inside the guard.
  std::size_t firstUnsure = segments.size();
  for (std::size_t i = segments.size(); i-- > 0;) {
    if (segments[i].filler) continue;
    if (firstUnsure == segments.size() || segments[i].endFrame >= frames - guardFrames) {
      firstUnsure = i;
    } else {
      break;
    }
  }
  if (firstUnsure == segments.size()) return everything;  // no word at all
  // Replay from just after the last word that stays, silence included, so
  // that no audio between it and the unsure word goes unheard.
  int cut = 0;
  std::size_t finals = 0;
  for (std::size_t i = 0; i < firstUnsure; ++i) {
    if (!segments[i].filler) {
      cut = segments[i].endFrame + 1;
      finals = i + 1;
    }
  }
  if (cut < minimumCutFrame) return everything;
  return RestartCut{finals, std::min(cut, frames)};
}

}  // namespace corvel::platform
