/*
 * Collects sound and picture brightness while a capture is active, then finds each camera's delay
 * by matching pops heard in the audio with flashes seen in its strip of cells. begin() lays out
 * the cells; addAudio(), addChannels() and addFrame() add to the collection, each stamped in host
 * seconds, which is the clock that ties sound to picture. measure() and saveEvidence() work on
 * copies taken under the lock, so slow work does not hold up the incoming media. They must run
 * before end(), which throws away the audio and the brightness rows.
 */
#include "src/capture/line_up_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "src/base/atomic_file.h"
#include "src/base/json.h"
#include "src/core/timing/flash_detection.h"
#include "src/platform/audio/float_wav.h"
#include "src/platform/video/png_file.h"

namespace corvel::capture {
namespace {

// In seconds: how far a block's host time may stray from the time its sample position implies.
constexpr double kGapTolerance = 0.05;
constexpr double kSnapshotInterval = 2.0;
constexpr int kCells = core::FlashGrid::count;
constexpr int kSamples = 8;

// Drops the leading frames older than `start`, keeping hosts and luma rows together.
void dropFramesBefore(double start, std::vector<double>& hosts, std::vector<std::vector<double>>& luma) {
  // Relies on hosts being in ascending order. When no frame is recent enough, find_if returns the
  // end and both lists are emptied.
  const auto keep = std::find_if(hosts.begin(), hosts.end(), [&](double h) { return h >= start; });
  const auto n = keep - hosts.begin();
  hosts.erase(hosts.begin(), keep);
  luma.erase(luma.begin(), luma.begin() + std::min<std::ptrdiff_t>(n, static_cast<std::ptrdiff_t>(luma.size())));
}

// A private copy of a frame's pixels: a capture's buffers are not ours to keep.
platform::VideoFrame copyOf(const platform::VideoFrame& frame) {
  std::uint8_t* pixels = nullptr;
  auto copy = platform::VideoFrame::allocate(frame.width, frame.height, &pixels);
  // Copied row by row because the two frames may have different strides; a pixel is 4 bytes.
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(pixels + static_cast<std::ptrdiff_t>(y) * copy.stride, frame.pixel(0, y),
                static_cast<std::size_t>(frame.width) * 4);
  }
  return copy;
}

// The picture with each camera region framed by a red line 4 pixels wide.
platform::VideoFrame framed(const platform::VideoFrame& frame, const std::vector<core::VideoRegion>& tiles) {
  std::uint8_t* pixels = nullptr;
  auto out = platform::VideoFrame::allocate(frame.width, frame.height, &pixels);
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(pixels + static_cast<std::ptrdiff_t>(y) * out.stride, frame.pixel(0, y),
                static_cast<std::size_t>(frame.width) * 4);
  }
  auto paint = [&](double x, double y) {
    const auto px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
    // Strokes near the border reach outside the picture, so those points are skipped here rather
    // than written out of bounds.
    if (px < 0 || py < 0 || px >= frame.width || py >= frame.height) return;
    std::uint8_t* p = pixels + static_cast<std::ptrdiff_t>(py) * out.stride + static_cast<std::ptrdiff_t>(px) * 4;
    // Bytes are in blue, green, red, alpha order, so this is opaque red.
    p[0] = 0;
    p[1] = 0;
    p[2] = 255;
    p[3] = 255;
  };
  const double W = frame.width, H = frame.height;
  for (const auto& r : tiles) {
    const double x0 = r.x * W, x1 = (r.x + r.width) * W, y0 = r.y * H, y1 = (r.y + r.height) * H;
    // Written as negated comparisons so that NaN edges are skipped along with empty rectangles;
    // the sum catches infinite ones.
    if (!(x1 > x0) || !(y1 > y0) || !std::isfinite(x0 + x1 + y0 + y1)) continue;
    // A stroke of width 4 centred on the rectangle's edge.
    for (double d = -2; d < 2; d += 1) {
      for (double x = std::max(0.0, x0 - 2); x < std::min(W, x1 + 2); x += 1) {
        paint(x, y0 + d);
        paint(x, y1 + d);
      }
      for (double y = std::max(0.0, y0 - 2); y < std::min(H, y1 + 2); y += 1) {
        paint(x0 + d, y);
        paint(x1 + d, y);
      }
    }
  }
  return out;
}

std::string number4(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

}  // namespace

// ---------------------------------------------------------------- TileLuma

std::vector<double> TileLuma::measure(const platform::VideoFrame& frame, std::span<const core::VideoRegion> regions,
                                      int samples) {
  // One value from 0 to 1 for each region, in the same order. A region that is not finite or lies
  // outside the picture keeps its place with 0, so columns do not shift.
  std::vector<double> out(regions.size(), 0.0);
  if (frame.empty()) return out;
  const int W = frame.width, H = frame.height;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const auto& r = regions[i];
    if (!std::isfinite(r.x + r.y + r.width + r.height)) continue;
    // Truncated toward zero, as the grid of cells is laid out.
    const auto x0 = static_cast<long long>(r.x * W), x1 = static_cast<long long>((r.x + r.width) * W);
    const auto y0 = static_cast<long long>(r.y * H), y1 = static_cast<long long>((r.y + r.height) * H);
    // The shorter side sets the spacing for both directions. With 8 samples, a region of 80 by 40
    // pixels gives 40 / 8 = 5, so 16 by 8 points are read. A side under 8 pixels would give 0,
    // which would loop forever, hence the minimum of 1.
    const long long step =
        samples <= 0 ? 1 : std::max<long long>(1, std::min(y1 - y0, x1 - x0) / samples);
    double sum = 0;
    long long count = 0;
    for (long long y = std::max<long long>(y0, 0); y < std::min<long long>(y1, H); y += step) {
      for (long long x = std::max<long long>(x0, 0); x < std::min<long long>(x1, W); x += step) {
        const std::uint8_t* p = frame.pixel(static_cast<int>(x), static_cast<int>(y));
        // Rec. 709 weights, applied to blue, green and red in byte order.
        sum += 0.0722 * p[0] + 0.7152 * p[1] + 0.2126 * p[2];
        ++count;
      }
    }
    out[i] = count > 0 ? sum / static_cast<double>(count) / 255.0 : 0.0;
  }
  return out;
}

// ---------------------------------------------------------------- LineUpMeasure

std::optional<LineUpMeasure::Result> LineUpMeasure::measure(std::span<const float> audio, double rate,
                                                            double audioStartHost, std::span<const double> frameHosts,
                                                            std::span<const std::vector<double>> luma,
                                                            std::span<const int> strips, int cells) {
  // Without a readable cook and its pop times there is nothing to match flashes against, so the
  // result is none. A camera without a delay is different: it still gets an entry.
  const auto onsets = pop::PopReader::onsets(audio, rate, 0);
  const auto cook = pop::PopReader::readCook(onsets);
  if (!cook) return std::nullopt;
  const auto offsets = cook->upsi.popTimes();
  if (!offsets) return std::nullopt;
  std::vector<double> pops;
  // The offsets count from the first pop; adding pop0 puts them in seconds from the start of the
  // audio, the same scale as the frame times below.
  for (double o : *offsets) pops.push_back(o + cook->pop0);

  std::vector<double> times;
  for (double h : frameHosts) times.push_back(h - audioStartHost);
  const std::size_t frames = std::min(times.size(), luma.size());
  times.resize(frames);
  std::vector<double> steps;
  for (std::size_t i = 1; i < frames; ++i) {
    // Steps of 4 ms or less, including repeated or backward times, would pull the median down and
    // are left out.
    if (times[i] - times[i - 1] > 0.004) steps.push_back(times[i] - times[i - 1]);
  }
  std::sort(steps.begin(), steps.end());
  // The median resists dropped frames: steps of 0.016, 0.017 and 0.033 give 0.017. With no usable
  // step, 30 frames a second is assumed.
  const double frameDuration = steps.empty() ? 1.0 / 30 : steps[steps.size() / 2];

  Result result;
  result.cook = *cook;
  std::vector<std::vector<double>> series(static_cast<std::size_t>(std::max(cells, 0)));
  for (std::size_t j = 0; j < strips.size(); ++j) {
    for (int k = 0; k < cells; ++k) {
      auto& s = series[static_cast<std::size_t>(k)];
      s.clear();
      // Rows hold all cells of the first strip, then all of the second, as begin() lays them out.
      // With 4 cells, cell 3 of strip index 2 is column 2 * 4 + 3 = 11. A row too short for the
      // column reads as 0.
      const std::size_t column = j * static_cast<std::size_t>(cells) + static_cast<std::size_t>(k);
      for (std::size_t f = 0; f < frames; ++f) s.push_back(column < luma[f].size() ? luma[f][column] : 0.0);
    }
    const auto answer = core::FlashGrid::solve(times, series, pops, frameDuration);
    result.cameras.push_back({strips[j], answer.delay, answer.flashes, answer.matched});
  }
  result.lastPopHost = audioStartHost + (pops.empty() ? cook->pop0 : pops.back());
  return result;
}

bool LineUpMeasure::isComplete(const Result& result) {
  // all_of is true for an empty list, so a result without cameras has to be ruled out first.
  return !result.cameras.empty() &&
         std::all_of(result.cameras.begin(), result.cameras.end(), [](const auto& c) { return c.delay.has_value(); });
}

// ---------------------------------------------------------------- LineUpCapture

bool LineUpCapture::isActive() const {
  std::lock_guard guard(lock_);
  return active_;
}

std::vector<int> LineUpCapture::strips() const {
  std::lock_guard guard(lock_);
  return tileStrips_;
}

std::optional<double> LineUpCapture::startedHost() const {
  std::lock_guard guard(lock_);
  return audioStart_;
}

bool LineUpCapture::lostAudio() const {
  std::lock_guard guard(lock_);
  return gap_;
}

void LineUpCapture::begin(const std::vector<int>& strips, const std::vector<core::VideoRegion>& regions) {
  std::lock_guard guard(lock_);
  active_ = true;
  // Strips and regions are paired by index; whatever the longer list has beyond the shorter is
  // ignored.
  const std::size_t n = std::min(strips.size(), regions.size());
  tileStrips_.assign(strips.begin(), strips.begin() + static_cast<std::ptrdiff_t>(n));
  tiles_.assign(regions.begin(), regions.begin() + static_cast<std::ptrdiff_t>(n));
  regions_.clear();
  for (const auto& tile : tiles_) {
    const auto cells = core::FlashGrid::cells(tile);
    regions_.insert(regions_.end(), cells.begin(), cells.end());
  }
  snapshot_ = {};
  // Minus infinity makes the first non-empty frame due for a snapshot whatever its host time.
  snapshotHost_ = -std::numeric_limits<double>::infinity();
  dropCollection();
  gap_ = false;
  channelGap_ = false;
}

// Takes no lock itself: begin() and end() call it with the lock held. The snapshot, strips and gap
// flag are not touched, so they outlive end().
void LineUpCapture::dropCollection() {
  audio_.clear();
  frameHosts_.clear();
  luma_.clear();
  channelAudio_.clear();
  audioStart_.reset();
  channelStart_.reset();
}

void LineUpCapture::end() {
  std::lock_guard guard(lock_);
  active_ = false;
  dropCollection();
}

void LineUpCapture::addAudio(std::span<const float> samples, double rate, double host) {
  std::lock_guard guard(lock_);
  if (!active_) return;
  // The first block fixes both the start and the rate against which later blocks are checked.
  if (!audioStart_) {
    audioStart_ = host;
    rate_ = rate;
  }
  // Checked against the start, not the previous block, so slow drift adds up. With a start of 100
  // s and 48000 samples at 48000 Hz, 101 s is expected: a block at 101.03 is taken, one at 101.06
  // is a gap. The negated test also treats NaN as a gap.
  const double expected = *audioStart_ + static_cast<double>(audio_.size()) / rate_;
  if (!(std::fabs(host - expected) <= kGapTolerance)) {
    // A gap stops the whole capture, frames included, but what was collected before it stays
    // available to measure().
    active_ = false;
    gap_ = true;
    return;
  }
  audio_.insert(audio_.end(), samples.begin(), samples.end());
  if (static_cast<double>(audio_.size()) / rate_ > keepSeconds) {
    // The start moves by exactly the whole samples dropped. Removing 48000 samples at 48000 Hz
    // moves it 1 s, so the time expected of the next block is unchanged.
    const auto drop = static_cast<std::size_t>(std::floor(rate_ * trimSeconds));
    audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(std::min(drop, audio_.size())));
    *audioStart_ += static_cast<double>(drop) / rate_;
    // Frames from before the new start have no sound left to match.
    dropFramesBefore(*audioStart_, frameHosts_, luma_);
  }
}

void LineUpCapture::addChannels(std::span<const std::span<const float>> channels, double rate, double host) {
  std::lock_guard guard(lock_);
  if (!active_ || channelGap_ || channels.empty()) return;
  // A changed number of channels starts the channel collection afresh from this block.
  if (!channelStart_ || channels.size() != channelAudio_.size()) {
    channelStart_ = host;
    channelRate_ = rate;
    channelAudio_.assign(channels.size(), {});
  }
  const double expected = *channelStart_ + static_cast<double>(channelAudio_[0].size()) / channelRate_;
  // Channel 0's length serves as the clock for all channels, so a block with unequal lengths
  // cannot be added.
  const bool even = std::all_of(channels.begin(), channels.end(),
                                [&](const auto& c) { return c.size() == channels[0].size(); });
  if (!(std::fabs(host - expected) <= kGapTolerance) || !even) {
    // Unlike a gap in addAudio(), this ends only the channel collection, until the next begin();
    // the main audio and frames go on.
    channelGap_ = true;
    return;
  }
  for (std::size_t c = 0; c < channels.size(); ++c) {
    channelAudio_[c].insert(channelAudio_[c].end(), channels[c].begin(), channels[c].end());
  }
  if (static_cast<double>(channelAudio_[0].size()) / channelRate_ > keepSeconds) {
    const auto drop = static_cast<std::size_t>(std::floor(channelRate_ * trimSeconds));
    for (auto& list : channelAudio_) {
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(drop, list.size())));
    }
    *channelStart_ += static_cast<double>(drop) / channelRate_;
  }
}

void LineUpCapture::addFrame(const platform::VideoFrame& frame, double host) {
  std::vector<core::VideoRegion> cells;
  double lastSnapshot;
  {
    // Only the cells and the snapshot time are copied under the lock. Reading pixels is slow and
    // happens outside it, so audio blocks need not wait.
    std::lock_guard guard(lock_);
    if (!active_) return;
    cells = regions_;
    lastSnapshot = snapshotHost_;
  }
  auto values = TileLuma::measure(frame, cells, kSamples);
  platform::VideoFrame picture;
  if (host - lastSnapshot >= kSnapshotInterval && !frame.empty()) picture = copyOf(frame);
  std::lock_guard guard(lock_);
  // Checked again because end() or an audio gap may have stopped the capture while the pixels were
  // being read.
  if (!active_) return;
  // Host time and brightness row are added under one lock, so entry i of both lists belongs to the
  // same frame.
  frameHosts_.push_back(host);
  luma_.push_back(std::move(values));
  if (!picture.empty()) {
    snapshot_ = std::move(picture);
    snapshotHost_ = host;
  }
}

LineUpCapture::Collected LineUpCapture::collected() const {
  std::lock_guard guard(lock_);
  return {audio_, rate_, audioStart_, frameHosts_, luma_, tileStrips_, gap_, tiles_, snapshot_};
}

std::optional<LineUpMeasure::Result> LineUpCapture::measure() const {
  const auto c = collected();
  double channelRate;
  std::optional<double> channelStart;
  std::vector<std::vector<float>> channels;
  {
    std::lock_guard guard(lock_);
    channelRate = channelRate_;
    channelStart = channelStart_;
    channels = channelAudio_;
  }
  // The main audio goes first; the separate channels are tried in order only if no cook is read
  // from it. A result whose cameras lack delays still counts and stops the search, so callers need
  // isComplete() to tell.
  if (c.start && !c.audio.empty()) {
    if (auto r = LineUpMeasure::measure(c.audio, c.rate, *c.start, c.hosts, c.luma, c.strips, kCells)) return r;
  }
  if (channelStart) {
    for (const auto& channel : channels) {
      if (channel.empty()) continue;
      if (auto r = LineUpMeasure::measure(channel, channelRate, *channelStart, c.hosts, c.luma, c.strips, kCells)) {
        return r;
      }
    }
  }
  return std::nullopt;
}

void LineUpCapture::saveEvidence(const std::filesystem::path& folder) const {
  const auto c = collected();
  // The names bind by position and must follow the member order of Collected.
  const auto& [audio, rate, start, hosts, luma, strips, gap, tiles, snapshot] = c;
  std::filesystem::create_directories(folder);

  if (!snapshot.empty()) platform::writePng(framed(snapshot, tiles), folder / "picture.png");

  if (!audio.empty()) {
    const std::vector<std::vector<float>> channels{audio};
    const std::string bytes = platform::floatWavBytes(channels, rate);
    base::writeFileAtomically(folder / "audio.wav", bytes);
  }

  std::string csv = "time,";
  bool firstColumn = true;
  for (int s : strips) {
    for (int c = 0; c < kCells; ++c) {
      // The comma after "time" is already written, so the first column goes without one: strip 3
      // starts as time,s3c0,s3c1.
      csv += (firstColumn ? "s" : ",s") + std::to_string(s) + "c" + std::to_string(c);
      firstColumn = false;
    }
  }
  csv += "\n";
  // Times count from the start of the audio, so a row's time is also its position in audio.wav.
  // Without audio they count from the first frame.
  const double base = start ? *start : (hosts.empty() ? 0.0 : hosts.front());
  for (std::size_t i = 0; i < std::min(hosts.size(), luma.size()); ++i) {
    csv += number4(hosts[i] - base);
    for (double v : luma[i]) csv += "," + number4(v);
    csv += "\n";
  }
  base::writeFileAtomically(folder / "luma.csv", csv);

  // These figures describe the main audio only, so cookRead can be false although measure() found
  // a cook in one of the channels.
  std::size_t onsetCount = 0;
  float peak = 0;
  bool cookRead = false;
  if (!audio.empty()) {
    const auto onsets = pop::PopReader::onsets(audio, rate, 0);
    onsetCount = onsets.size();
    cookRead = pop::PopReader::readCook(onsets).has_value();
    for (float v : audio) peak = std::max(peak, std::fabs(v));
  }
  base::Json info = {
      {"audioSeconds", static_cast<double>(audio.size()) / rate},
      {"rate", rate},
      {"frames", hosts.size()},
      {"strips", strips},
      {"lostAudio", gap},
      {"onsets", onsetCount},
      {"peak", peak},
      {"cookRead", cookRead},
  };
  base::writeFileAtomically(folder / "info.json", base::encodePretty(info));
}

}  // namespace corvel::capture
