/*
 * Runs one video input at a time and records its picture into a movie file. A frame from the
 * device waits in a single slot until the queue takes it, shows it to the frame handler, composes
 * it into a picture of the writer and appends it; sound from the device takes the same queue to
 * its own handler. The stream and the composing belong to the queue, while settings and the
 * current recording are shared under the lock. A generation number tells a loss of the present
 * stream from a late report about an earlier one. A recording is started, may be given an end
 * time, and is then ended in two steps, the second of which closes the movie.
 */
#include "src/capture/video_capture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "src/base/main_thread.h"
#include "src/capture/capture_health.h"
#include "voxlet/shared/app_logger.h"

namespace corvel::capture {
namespace {

constexpr double kTileBitRate = 2'500'000;  // per 540-line tile, and for the portrait crop

// Integer pixels of a rectangle given in (possibly fractional) pixels.
platform::PixelRect pixels(double x, double y, double w, double h) {
  // The edges are rounded, not the width, so neighbours meet without a gap or overlap. At x 10.4
  // and width 10.4 the edges are 10 and 21, and a rectangle that begins at 20.8 also begins at 21.
  const auto x0 = std::lround(x), y0 = std::lround(y);
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(std::lround(x + w) - x0),
          static_cast<int>(std::lround(y + h) - y0)};
}

// Clamping passes NaN through and rounding it to an integer has no defined result, so layout()
// asks this first.
bool finite(const core::VideoRegion& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

}  // namespace

const char* VideoError::description(Kind kind) {
  switch (kind) {
    case Kind::cannotUse:
      return "That video input can't be used. Check that the capture device is connected.";
    case Kind::cannotRecord:
      return "Video couldn't be recorded.";
  }
  return "";
}

// Shared, because queued skip notes and the function that endRecording returns may still need the
// writer after the capture has let go of it.
struct VideoCapture::Recording {
  std::unique_ptr<platform::VideoFileWriter> writer;
  RecordingMode mode;
  std::optional<double> firstFrameTime;  // queue; read by stopRecording after a barrier
  bool warned = false;                   // queue
};

// Messages posted to the main thread hold this weakly and so find out whether the capture still
// exists. It does not keep the capture alive, so the check holds only if the capture is destroyed
// on the main thread.
struct VideoCapture::Life {
  VideoCapture* capture;
};

VideoCapture::VideoCapture() : life_(std::make_shared<Life>(Life{this})) {}

VideoCapture::~VideoCapture() {
  // Let go first, so that an interruption message still waiting on the main thread finds nothing
  // to call.
  life_.reset();
  queue_.sync([this] { stopStream(); });
  std::shared_ptr<Recording> recording;
  {
    std::lock_guard guard(lock_);
    // Taken out under the lock but finished outside it, since closing a movie can take a while.
    // What was recorded is kept, not deleted.
    recording = std::move(recording_);
  }
  if (recording) recording->writer->finish();
}

std::vector<VideoDevice> VideoCapture::devices() { return platform::VideoBackend::current()->devices(); }

std::unique_ptr<platform::VideoDeviceWatch> VideoCapture::observeDeviceChanges(std::function<void()> handler) {
  return platform::VideoBackend::current()->watchDevices(std::move(handler));
}

// ---------------------------------------------------------------- format choice

std::optional<VideoCapture::FormatChoice> VideoCapture::chooseFormat(const std::vector<platform::VideoFormat>& formats,
                                                                      core::VideoFrameRate rate) {
  // Filled in the same order as the formats, so the index of the best candidate is also the index
  // of its format.
  std::vector<core::VideoFormatChoice::Candidate> candidates;
  for (const auto& f : formats) {
    double maxRate = 0, minRate = 0;
    bool any = false;
    for (const auto& r : f.frameRateRanges) {
      // The first range sets both limits and later ones widen them. Starting the minimum from 0
      // without the flag would keep it at 0 for ever.
      maxRate = any ? std::max(maxRate, r.maxFrameRate) : r.maxFrameRate;
      minRate = any ? std::min(minRate, r.minFrameRate) : r.minFrameRate;
      any = true;
    }
    candidates.push_back({f.width, f.height, maxRate, minRate});
  }
  const double target = core::framesPerSecond(rate);
  const auto best = core::VideoFormatChoice::best(candidates, target);
  if (!best) return std::nullopt;
  const auto& candidate = candidates[*best];
  FormatChoice choice;
  choice.index = *best;
  if (candidate.runs(target)) {
    choice.frameDuration = core::frameDuration(rate);
    choice.appliedRate = target;
  } else {
    // The wanted rate is out of reach, so the format's fastest is used, up to 60: with 60 wanted
    // and 30 the most it offers, 30 is applied.
    const double applied = std::min(candidate.maxFrameRate, 60.0);
    for (const auto& r : formats[*best].frameRateRanges) {
      if (r.minFrameRate <= applied && applied <= r.maxFrameRate) {
        // At the very top of a range the device's own duration is taken, because a rate such as
        // 29.97 has no exact form as one over a whole number; the cast would make it 1/29.
        choice.frameDuration = applied == r.maxFrameRate
                                   ? r.minFrameDuration
                                   : platform::FrameDuration{1, static_cast<long long>(applied)};
        break;
      }
    }
    choice.appliedRate = applied;
  }
  // Also catches NaN. Only the nominal rate is replaced; the frame duration stays as it was.
  if (!(choice.appliedRate > 0)) choice.appliedRate = 30;
  return choice;
}

// ---------------------------------------------------------------- start and stop

void VideoCapture::start(const VideoDevice& device) {
  // Done on the queue, so that replacing the stream cannot overlap with a frame being processed
  // there. start() returns, or throws, once the device has answered.
  queue_.sync([&] {
    stopStream();
    core::VideoFrameRate rate;
    {
      std::lock_guard guard(lock_);
      rate = chosenRate_;
    }
    platform::VideoCaptureConfig config;
    // Without a usable format the configuration keeps its defaults and the device is opened all
    // the same.
    if (const auto choice = chooseFormat(device.formats, rate)) {
      config.format = choice->index;
      config.frameDuration = choice->frameDuration;
      std::lock_guard guard(lock_);
      frameRate_ = choice->appliedRate;
      formatSize_ = std::make_pair(device.formats[choice->index].width, device.formats[choice->index].height);
    }
    std::uint64_t generation;
    {
      std::lock_guard guard(lock_);
      // Captured by the loss handler below, which ties a report to this one stream.
      generation = ++generation_;
    }
    platform::VideoCaptureHandlers handlers;
    handlers.onFrame = [this](const platform::VideoFrame& frame, double host) { receive(frame, host); };
    handlers.onAudio = [this](const platform::VideoAudioBlock& block) { receiveAudio(block); };
    handlers.onDropped = [this](int count) { droppedByInput(count); };
    handlers.onStoppedByItself = [this, generation](const std::string& why) {
      // Handed to the queue because lost() stops and destroys the stream, which must not happen
      // inside that stream's own callback.
      queue_.async([this, generation, why] { lost(generation, why); });
    };
    try {
      stream_ = platform::VideoBackend::current()->openCapture(device.uid, config, std::move(handlers));
    } catch (const platform::VideoDeviceError& e) {
      // The device's reason goes to the log, while the caller gets the fixed text for an input
      // that can't be used.
      voxlet::componentLogger<"Corvel", "capture">().error("The video input \"" + device.name +
                                                           "\" could not be started: " + e.what());
      throw VideoError(VideoError::Kind::cannotUse);
    }
  });
}

void VideoCapture::stop() {
  queue_.sync([this] { stopStream(); });
}

// Runs on the queue only: its callers either are there already or go through sync. Calling it
// without a stream does nothing and leaves the generation alone.
void VideoCapture::stopStream() {
  if (!stream_) return;
  {
    std::lock_guard guard(lock_);
    // Raised before the stream is told to stop, so a report already queued, or caused by the stop
    // itself, is out of date when lost() sees it.
    ++generation_;  // a loss reported by this stream no longer counts
  }
  stream_->stop();
  stream_.reset();
}

void VideoCapture::lost(std::uint64_t generation, const std::string& why) {
  std::shared_ptr<Recording> recording;
  {
    std::lock_guard guard(lock_);
    if (generation != generation_) return;
    // Taken away before the writer is finished, so that no later frame can be appended to it.
    recording = std::move(recording_);
  }
  endPassed_.notify_all();  // a stop waiting for late frames waits for nothing now
  voxlet::componentLogger<"Corvel", "capture">().error("The video input stopped: " + why);
  stopStream();
  if (recording) {
    // The picture so far stays: the file is finished now, not when the
    // session stops, so it is whole even if the studio never gets there.
    const bool complete = recording->writer->finish();
    // The first frame's time is passed on only for a file that was closed whole. A file without a
    // single frame holds no picture and is removed.
    std::optional<double> first = complete ? recording->firstFrameTime : std::nullopt;
    if (!recording->firstFrameTime) {
      std::error_code ec;
      std::filesystem::remove(recording->writer->path(), ec);
    }
    voxlet::componentLogger<"Corvel", "capture">().error(
        "The video recording ended with its device after " + std::to_string(recording->writer->framesWritten()) +
        " frames; capture skipped " + std::to_string(CaptureHealth::skipsThisRecording()));
    std::lock_guard guard(lock_);
    // The outer optional is set even when `first` is empty. That is how endRecording tells a
    // recording lost without a whole file from no recording at all.
    lostRecording_ = first;
  }
  std::uint64_t stoppedAt;
  {
    std::lock_guard guard(lock_);
    // Read after stopStream() has raised it. If generation 4 was lost, this is 5; a start before
    // the message runs makes it 6, and the interruption is then not announced.
    stoppedAt = generation_;
  }
  base::MainThread::post([weak = std::weak_ptr<Life>(life_), stoppedAt] {
    auto life = weak.lock();
    if (!life || !life->capture->onInterrupted) return;
    // A capture started (or stopped) since then is not the one that was lost.
    {
      std::lock_guard guard(life->capture->lock_);
      if (life->capture->generation_ != stoppedAt) return;
    }
    // Called with the lock released, because the handler may well call back into the capture, for
    // instance to start another device.
    life->capture->onInterrupted();
  });
}

// ---------------------------------------------------------------- settings

double VideoCapture::crop() const {
  std::lock_guard guard(lock_);
  return cropCenter_;
}

void VideoCapture::setCrop(double value) {
  // Clamping would let NaN through, so it becomes the middle instead.
  const double clamped = std::isnan(value) ? 0.5 : std::clamp(value, 0.0, 1.0);
  std::lock_guard guard(lock_);
  cropCenter_ = clamped;
}

core::VideoFrameRate VideoCapture::frameRateChoice() const {
  std::lock_guard guard(lock_);
  return chosenRate_;
}

// Read by start(), so a stream already running keeps its rate.
void VideoCapture::setFrameRateChoice(core::VideoFrameRate rate) {
  std::lock_guard guard(lock_);
  chosenRate_ = rate;
}

double VideoCapture::nominalFrameRate() const {
  std::lock_guard guard(lock_);
  return frameRate_;
}

// Empty until a start() has found a format for its device.
std::optional<std::pair<int, int>> VideoCapture::inputSize() const {
  std::lock_guard guard(lock_);
  return formatSize_;
}

// ---------------------------------------------------------------- frames

void VideoCapture::receive(const platform::VideoFrame& frame, double host) {
  bool schedule = false, droppedLate = false;
  std::shared_ptr<Recording> recording;
  {
    std::lock_guard guard(lock_);
    // A frame still in the slot has not been taken by the queue and is replaced by the newer one.
    // If A, B and C arrive before the drain runs, A schedules it, B and C each count as one skip
    // while recording, and only C is processed. At most one picture waits, however slow the queue
    // is.
    droppedLate = pending_.has_value();
    pending_ = std::make_pair(frame, host);
    schedule = !drainScheduled_;
    drainScheduled_ = true;
    if (droppedLate) recording = recording_;
  }
  // The note goes through the queue because the recording's warned flag is used only there.
  if (recording) queue_.async([this, recording] { noteSkip(*recording, "the capture queue fell behind"); });
  if (schedule) queue_.async([this] { drain(); });
}

void VideoCapture::droppedByInput(int count) {
  std::shared_ptr<Recording> recording;
  {
    std::lock_guard guard(lock_);
    recording = recording_;
  }
  if (recording && count > 0) {
    queue_.async([this, recording, count] { noteSkip(*recording, "the video input let late frames go", count); });
  }
}

void VideoCapture::drain() {
  std::optional<std::pair<platform::VideoFrame, double>> next;
  {
    std::lock_guard guard(lock_);
    next = std::move(pending_);
    // Needed after the move: a moved-from optional still counts as holding a value, and the next
    // frame would be taken for one that arrived too late.
    pending_.reset();
    // Cleared under the same lock that empties the slot, so a frame that arrives from now on
    // schedules a drain of its own.
    drainScheduled_ = false;
  }
  if (next) process(next->first, next->second);
}

void VideoCapture::process(const platform::VideoFrame& frame, double host) {
  // Shown before it is recorded, so the display doesn't wait for the composing, and it is shown
  // whether or not a recording runs.
  if (onFrame) onFrame(frame, host);
  append(frame, host);
}

// Counts every skip but logs only the first of a recording, so a slow disk cannot flood the log.
void VideoCapture::noteSkip(Recording& recording, const char* why, int count) {
  for (int i = 0; i < count; ++i) CaptureHealth::skipped();
  if (!recording.warned) {
    recording.warned = true;
    voxlet::componentLogger<"Corvel", "capture">().warning(
        std::string("A video frame was not recorded: ") + why +
        " (this recording's skips are counted and logged when it stops)");
  }
}

VideoCapture::DiskHealth VideoCapture::diskHealth() const {
  std::shared_ptr<Recording> recording;
  DiskHealth health;
  {
    std::lock_guard guard(lock_);
    recording = recording_;
    health.frameRate = frameRate_;
  }
  // The writer is asked outside the lock, through the shared pointer, which keeps it alive even if
  // the recording ends meanwhile. Without a recording only the frame rate is filled in.
  if (!recording) return health;
  health.stallError = recording->writer->stallError();
  health.picturesLost = recording->writer->picturesLost();
  health.picturesGivenWay = recording->writer->picturesGivenWay();
  return health;
}

void VideoCapture::append(const platform::VideoFrame& frame, double host) {
  std::shared_ptr<Recording> recording;
  double crop = 0.5;
  bool passedEnd = false;
  {
    std::lock_guard guard(lock_);
    recording = recording_;
    crop = cropCenter_;
    // Taken after the sound ended: the movie ends where the sound does.
    if (recording && recordingEnd_ && host > *recordingEnd_) {
      recording.reset();
      // True only for the first frame past the end, so a waiting endRecording is woken once. A
      // frame exactly at the end is still recorded.
      passedEnd = !std::exchange(passedEnd_, true);
    }
  }
  if (passedEnd) endPassed_.notify_all();
  if (!recording || frame.empty()) return;
  auto& writer = *recording->writer;
  // The frame is dropped instead of waited for, since waiting here would hold up the whole queue,
  // the display included.
  if (!writer.isReadyForMoreMediaData()) {
    noteSkip(*recording, "the video writer fell behind");
    return;
  }
  auto picture = writer.takePicture();
  if (!picture) {
    noteSkip(*recording, "the video writer fell behind");
    return;
  }
  // Drawn straight into the writer's own picture, which spares a copy.
  compose(composer_, frame, recording->mode, crop, picture->image);
  if (!writer.append(*picture, host)) {
    noteSkip(*recording, "the video writer refused it");
    return;
  }
  // Set only after the writer has accepted a frame, so the recording's start is that of a picture
  // really in the movie.
  if (!recording->firstFrameTime) {
    recording->firstFrameTime = host;
    std::lock_guard guard(lock_);
    // Another recording may have begun since the pointer was taken, and it must not be given this
    // one's first frame.
    if (recording_ == recording) recordingFirstHost_ = host;
  }
}

void VideoCapture::receiveAudio(const platform::VideoAudioBlock& block) {
  if (!onReferenceAudio || block.frames == 0 || !block.samples || !(block.sampleRate > 0)) return;
  const auto channels = static_cast<std::size_t>(std::max(block.channels, 1));
  std::vector<float> first(block.frames);
  // The samples are interleaved, so with two channels this takes 0, 2, 4 and so on. They are
  // copied here because the block only points at them and the queue runs later.
  for (std::size_t i = 0; i < block.frames; ++i) first[i] = block.samples[i * channels];
  queue_.async([this, samples = std::move(first), rate = block.sampleRate, host = block.hostTime] {
    // Asked again, as the handler may have been taken away while the block waited.
    if (onReferenceAudio) onReferenceAudio(samples, rate, host);
  });
}

// ---------------------------------------------------------------- recording

platform::VideoFileSettings VideoCapture::recordingSettings(const RecordingMode& mode, double frameRate) {
  platform::VideoFileSettings settings;
  // Rounded, so 29.97 becomes 30, and at least 1 whatever rate was given.
  settings.expectedFrameRate = std::max(1, static_cast<int>(std::lround(frameRate)));
  if (mode.kind == RecordingMode::Kind::portraitCrop) {
    settings.width = outputWidth;
    settings.height = outputHeight;
    settings.bitRate = static_cast<std::int64_t>(kTileBitRate);
    return settings;
  }
  // The encoder needs even sizes; a tile height is even everywhere the studio makes one.
  const int height = mode.tileHeight & ~1;
  // With no regions the movie still gets the width of one tile instead of none.
  const int tiles = std::max<int>(static_cast<int>(mode.regions.size()), 1);
  settings.width = core::TileLayout::width(height) * tiles;
  settings.height = height;
  const double scale = static_cast<double>(mode.tileHeight) / 540.0;
  // The bit rate follows the area, hence the square: a 1080-line tile has a scale of 2 and gets 10
  // Mbit/s, and two of them get 20.
  settings.bitRate = static_cast<std::int64_t>(kTileBitRate * tiles * scale * scale);
  return settings;
}

std::vector<VideoCapture::Placement> VideoCapture::layout(const RecordingMode& mode, int W, int H, double crop) {
  std::vector<Placement> out;
  if (W <= 0 || H <= 0) return out;
  if (mode.kind == RecordingMode::Kind::portraitCrop) {
    // The full height is used and the width that fits 9:16, but no more than there is. From 1920
    // by 1080 this is 607.5 wide, and a crop of 0.5 puts it at 656.25. A picture 480 wide and 1080
    // high is scaled to 569 of the 720 columns, and compose() paints the rest black.
    const double w = std::min(H * 720.0 / 1280.0, static_cast<double>(W));
    const double x = std::clamp(crop, 0.0, 1.0) * (W - w);
    const double scale = 1280.0 / H;
    out.push_back({pixels(x, 0, w, H), pixels(0, 0, w * scale, 1280)});
    return out;
  }
  const int tileHeight = mode.tileHeight & ~1;
  const int tileWidth = core::TileLayout::width(tileHeight);
  for (std::size_t i = 0; i < mode.regions.size(); ++i) {
    const auto& r = mode.regions[i];
    if (!finite(r) || !(r.width > 0) || !(r.height > 0)) continue;  // an empty region leaves its tile black
    // The part of the region inside the picture, placed where it falls in the tile.
    const double x0 = r.x * W, y0 = r.y * H, x1 = (r.x + r.width) * W, y1 = (r.y + r.height) * H;
    const double cx0 = std::clamp(x0, 0.0, double(W)), cy0 = std::clamp(y0, 0.0, double(H));
    const double cx1 = std::clamp(x1, 0.0, double(W)), cy1 = std::clamp(y1, 0.0, double(H));
    // Less than a pixel is left inside the picture, so there is nothing to draw.
    if (cx1 - cx0 < 1 || cy1 - cy0 < 1) continue;
    // The scale comes from the whole region, not from the part inside, so a region that hangs over
    // the edge keeps its proportions. With x at -0.25 and width 0.5 on a picture 1920 wide it runs
    // from -480 to 480: its left half lies outside and the picture fills only the right half of
    // the tile.
    const double sx = tileWidth / (x1 - x0), sy = tileHeight / (y1 - y0);
    // Counted by region and not by placement, so a region that was skipped still keeps its place
    // in the row.
    const double left = static_cast<double>(tileWidth) * static_cast<double>(i);
    out.push_back({pixels(cx0, cy0, cx1 - cx0, cy1 - cy0),
                   pixels(left + (cx0 - x0) * sx, (cy0 - y0) * sy, (cx1 - cx0) * sx, (cy1 - cy0) * sy)});
  }
  return out;
}

void VideoCapture::compose(platform::FrameComposer& composer, const platform::VideoFrame& frame,
                           const RecordingMode& mode, double crop, const platform::YuvImage& picture) {
  const auto placements = layout(mode, frame.width, frame.height, crop);
  // Tiles that fill the picture leave nothing to paint black first.
  long long covered = 0;
  // Each target stays in its own tile, so the areas can simply be added; a sum equal to the whole
  // picture means that no pixel is left over.
  for (const auto& p : placements) covered += static_cast<long long>(p.target.width) * p.target.height;
  if (covered < static_cast<long long>(picture.width) * picture.height) platform::FrameComposer::clear(picture);
  for (const auto& p : placements) composer.draw(frame, p.source, picture, p.target);
}

// Takes the frame rate that the last start() applied, so the input should be running before the
// recording begins.
void VideoCapture::startRecording(const std::filesystem::path& url, const RecordingMode& mode) {
  std::error_code ec;
  std::filesystem::remove(url, ec);
  double rate;
  {
    std::lock_guard guard(lock_);
    rate = frameRate_;
  }
  auto recording = std::make_shared<Recording>();
  recording->mode = mode;
  try {
    // Built before the recording is published and outside the lock, so frames keep flowing
    // meanwhile and no frame meets a recording without a writer.
    recording->writer = std::make_unique<platform::VideoFileWriter>(url, recordingSettings(mode, rate));
  } catch (const platform::MediaFileError& e) {
    voxlet::componentLogger<"Corvel", "capture">().error(std::string("The video recording could not start: ") +
                                                         e.what());
    // Removes whatever the failed writer may have left under this name.
    std::filesystem::remove(url, ec);
    throw VideoError(VideoError::Kind::cannotRecord);
  }
  {
    std::lock_guard guard(lock_);
    // Published together with the resets, under one lock. An end time left over from the recording
    // before would make append() turn away every new frame.
    recording_ = std::move(recording);
    recordingFirstHost_.reset();
    recordingEnd_.reset();
    passedEnd_ = false;
    lostRecording_.reset();
  }
  CaptureHealth::recordingStarted();
}

// Empty without a recording, and also while the running one has no frame yet.
std::optional<double> VideoCapture::recordingFirstFrameHost() const {
  std::lock_guard guard(lock_);
  return recording_ ? recordingFirstHost_ : std::nullopt;
}

void VideoCapture::endRecordingAt(double host) {
  std::lock_guard guard(lock_);
  // Ignored without a recording. From here on append() refuses frames later than this time.
  if (recording_) recordingEnd_ = host;
}

std::optional<double> VideoCapture::stopRecording() {
  auto ending = endRecording();
  // The function is empty only when there was nothing to end, neither a running recording nor a
  // lost one.
  if (!ending.finish) return ending.firstFrameHost;
  const auto finished = ending.finish();
  return finished.whole ? ending.firstFrameHost : std::nullopt;
}

FilePlace VideoCapture::keepInPlace() {
  std::shared_ptr<Recording> recording;
  {
    // Only the pointer is copied under the lock; the writer does its work outside it while the
    // recording goes on.
    std::lock_guard guard(lock_);
    recording = recording_;
  }
  FilePlace place;
  if (recording) place.error = recording->writer->keepInPlace(place.rewritten);
  return place;
}

VideoCapture::Ending VideoCapture::endRecording() {
  {
    // A frame taken before the end may still be on its way from the device.
    std::unique_lock guard(lock_);
    // Only a recording with an end time waits here. The wait gives the lock back and is over when
    // a frame later than the end shows that the earlier ones are in, when the device is lost, or
    // when the time allowed for late frames runs out.
    if (recording_ && recordingEnd_) endPassed_.wait_for(guard, lateFrames, [&] { return passedEnd_ || !recording_; });
  }
  // Frames delivered before the stop are still recorded.
  queue_.sync([] {});
  std::shared_ptr<Recording> recording;
  {
    std::lock_guard guard(lock_);
    recording = std::move(recording_);
    if (!recording && lostRecording_) {
      // Finished when its device went away.
      const auto first = *lostRecording_;
      // Forgotten once reported, so a second stop finds nothing. Its writer was closed when the
      // device went away, and the function returned here only passes on how that went.
      lostRecording_.reset();
      return {first, [whole = first.has_value()] { return MovieFinished{whole, true, !whole}; }};
    }
  }
  if (!recording) return {};
  // An append that took the recording before it was cleared finishes first.
  queue_.sync([] {});
  // Read after the last append, so its skips are included, and copied into the function below
  // because a new recording may have begun by the time that runs.
  const auto skipped = CaptureHealth::skipsThisRecording();
  voxlet::componentLogger<"Corvel", "capture">().notice("Capture skips this recording: " + std::to_string(skipped));
  // Without a picture there is no movie to close, so the writer is cancelled instead of finished.
  if (!recording->firstFrameTime) {
    return {std::nullopt, [recording] {
              recording->writer->cancel();
              return MovieFinished{false, false, true};
            }};
  }
  // Closing the movie is left to the caller, who can do it later or on another thread. The
  // function holds the recording but not the capture, so it still works after the capture is gone.
  return {recording->firstFrameTime, [recording, skipped] {
            auto& writer = *recording->writer;
            MovieFinished out;
            // A movie that ended short still counts as whole, though it is marked as troubled
            // below.
            out.whole = writer.finish() || writer.endedShort();
            if (!out.whole) {
              voxlet::componentLogger<"Corvel", "capture">().error("The video recording could not be finished: " +
                                                                   writer.failure());
            }
            // A whole movie can be troubled too: a single skipped frame is enough.
            out.troubled = skipped > 0 || writer.picturesLost() > 0 || writer.picturesGivenWay() > 0 ||
                           writer.endedShort() || !out.whole;
            out.lost = writer.lostFromPath();
            out.endedShort = writer.endedShort();
            out.keptAsWritten = writer.keptAsWritten();
            return out;
          }};
}

}  // namespace corvel::capture
