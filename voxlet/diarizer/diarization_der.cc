/*
 * Measures how far a hypothesis diarization departs from a reference by counting active speakers
 * frame by frame. Input is validated first, then the labels of both lists are numbered and each
 * list is drawn into a speaker-by-frame grid. Overlap counts between the two grids feed the
 * assignment solver, and the resulting pairing decides which hypothesis speech counts as correct.
 * The collar mask is applied only in the final count, so the pairing also uses frames that are not
 * scored.
 */
#include "voxlet/diarizer/diarization_der.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "voxlet/diarizer/hungarian_assignment.h"

namespace voxlet {

namespace {

using Grid = std::vector<std::vector<bool>>;  // speaker x frame

// Numbers the labels in order of first appearance and appends one id per segment, so ids runs
// parallel to segments: B, A, B gives 0, 1, 0.
std::vector<std::string> indexSpeakers(const std::vector<DERSpeakerSegment>& segments, std::vector<size_t>& ids) {
  std::vector<std::string> labels;
  std::map<std::string, size_t> seen;
  for (const auto& segment : segments) {
    auto [it, inserted] = seen.emplace(segment.speaker, labels.size());
    if (inserted) labels.push_back(segment.speaker);
    ids.push_back(it->second);
  }
  return labels;
}

Grid activity(const std::vector<DERSpeakerSegment>& segments, const std::vector<size_t>& ids, size_t speakers,
              int64_t frames, double step) {
  Grid grid(speakers, std::vector<bool>(static_cast<size_t>(frames), false));
  for (size_t i = 0; i < segments.size(); ++i) {
    const auto& segment = segments[i];
    if (!(segment.start < segment.end)) continue;
    // A frame is active when its centre, (f + 0.5) * step, lies in [start, end). With step 0.1, a
    // segment from 0.26 to 0.5 gives a = ceil(2.1) = 3 and b = ceil(4.5) = 5, so frames 3 and 4
    // are set.
    const auto a = static_cast<int64_t>(std::ceil(segment.start / step - 0.5));
    const auto b = static_cast<int64_t>(std::ceil(segment.end / step - 0.5));
    for (int64_t f = std::max<int64_t>(0, a); f < std::min(frames, b); ++f) grid[ids[i]][static_cast<size_t>(f)] = true;
  }
  return grid;
}

std::vector<bool> collarMask(const std::vector<DERSpeakerSegment>& ref, int64_t frames, double step, double collar) {
  std::vector<bool> scored(static_cast<size_t>(frames), true);
  if (collar <= 0) return scored;
  const double half = collar * 0.5;
  for (const auto& segment : ref) {
    if (!(segment.start < segment.end)) continue;
    for (double t : {segment.start, segment.end}) {
      // The collar is a total width, half on each side, and rounding outwards drops partly covered
      // frames too. For t = 2, collar 0.5 and step 0.1, lo is 17 and hi is 23, so frames 17 to 22
      // go unscored.
      const auto lo = static_cast<int64_t>(std::floor((t - half) / step));
      const auto hi = static_cast<int64_t>(std::ceil((t + half) / step));
      for (int64_t f = std::max<int64_t>(0, lo); f < std::min(frames, hi); ++f) scored[static_cast<size_t>(f)] = false;
    }
  }
  return scored;
}

}  // namespace

DERResult DiarizationDER::compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                                  double frameStep, double collar) {
  // The negated comparison also refuses NaN, which fails every ordering test.
  if (!(frameStep > 0) || !std::isfinite(frameStep)) throw std::invalid_argument("frameStep must be greater than 0");
  if (!(collar >= 0) || !std::isfinite(collar)) throw std::invalid_argument("collar must be 0 or more");
  double maxEnd = 0.0;
  for (const auto* list : {&ref, &hyp}) {
    for (const auto& segment : *list) {
      if (!std::isfinite(segment.start) || !std::isfinite(segment.end)) {
        throw std::invalid_argument("segment times must be finite");
      }
      maxEnd = std::max(maxEnd, segment.end);
    }
  }
  std::vector<size_t> refIds, hypIds;
  const auto refLabels = indexSpeakers(ref, refIds);
  const auto hypLabels = indexSpeakers(hyp, hypIds);
  const size_t r = refLabels.size(), h = hypLabels.size();
  if (r == 0 && h == 0) return {};
  const double frameCount = std::ceil(maxEnd / frameStep) + 1;
  // Checked while still a double, since converting an infinite or oversized quotient to int64_t
  // would be undefined.
  if (frameCount > 1e9) throw std::invalid_argument("the frame grid is too large");
  const auto frames = static_cast<int64_t>(frameCount);

  const Grid refGrid = activity(ref, refIds, r, frames, frameStep);
  const Grid hypGrid = activity(hyp, hypIds, h, frames, frameStep);
  std::vector<std::vector<int64_t>> overlap(h, std::vector<int64_t>(r, 0));
  int64_t largest = 0;
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < r; ++x) {
      int64_t count = 0;
      for (int64_t f = 0; f < frames; ++f) count += (hypGrid[y][static_cast<size_t>(f)] && refGrid[x][static_cast<size_t>(f)]);
      overlap[y][x] = count;
      largest = std::max(largest, count);
    }
  }
  const size_t n = std::max(r, h);
  // Rows are hypothesis speakers, columns reference speakers, and padding makes the matrix square.
  // Padding costs the same as zero overlap. Overlaps of 600 and 400 with a single reference
  // speaker give rows {0, 600} and {200, 600}, so the cheapest total, 600, pairs the first.
  std::vector<int64_t> cost(n * n, largest);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < r; ++x) cost[y * n + x] = largest - overlap[y][x];
  }
  const auto solved = HungarianAssignment::solve(cost, static_cast<int64_t>(n));
  std::vector<int64_t> matched(h, -1);
  DERResult result;
  for (size_t y = 0; y < h; ++y) {
    const int64_t x = solved[y];
    // A column past r is padding, and a pair without shared frames is no match, so both leave the
    // speaker unmapped.
    if (x >= 0 && static_cast<size_t>(x) < r && overlap[y][static_cast<size_t>(x)] > 0) {
      matched[y] = x;
      result.mapping[hypLabels[y]] = refLabels[static_cast<size_t>(x)];
    }
  }

  const auto scored = collarMask(ref, frames, frameStep, collar);
  int64_t miss = 0, falseAlarm = 0, confusion = 0, total = 0;
  for (int64_t f = 0; f < frames; ++f) {
    const auto fi = static_cast<size_t>(f);
    if (!scored[fi]) continue;
    int64_t k = 0, j = 0, c = 0;
    for (size_t x = 0; x < r; ++x) k += refGrid[x][fi];
    for (size_t y = 0; y < h; ++y) {
      if (!hypGrid[y][fi]) continue;
      ++j;
      if (matched[y] >= 0 && refGrid[static_cast<size_t>(matched[y])][fi]) ++c;
    }
    // With k = 2 reference speakers, j = 1 hypothesis speaker and c = 0 correct, the frame adds
    // one miss and one confusion. The one-to-one pairing keeps c within min(j, k), so confusion
    // cannot go negative.
    miss += std::max<int64_t>(0, k - j);
    falseAlarm += std::max<int64_t>(0, j - k);
    confusion += std::min(j, k) - c;
    total += k;
  }
  result.miss = static_cast<double>(miss) * frameStep;
  result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
  result.confusion = static_cast<double>(confusion) * frameStep;
  result.totalRefSpeech = static_cast<double>(total) * frameStep;
  result.der = result.totalRefSpeech > 0
                   ? (result.confusion + (result.falseAlarm + result.miss)) / result.totalRefSpeech
                   : 0.0;
  return result;
}

}  // namespace voxlet
