/*
 * Follows the playhead with frames from the session's video file. prepare() sets up a Decoder and
 * asks for time 0; showAt() converts a session time to a video time, stores it as the wanted
 * target and queues a decode unless one is already waiting. The queued task decodes up to that
 * target and posts the frame to the main thread, which hands it to the hub. The generation number
 * rises with each prepare() and teardown(), so late frames of an earlier video are dropped.
 */
#include "src/app/flows/session_video.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "src/base/main_thread.h"
#include "src/platform/video/video_file_reader.h"

namespace corvel::app {

// Lives on the decoding queue, except `wanted` and `scheduled`, which the
// main thread sets under `lock`.
struct SessionVideo::Decoder {
  std::filesystem::path file;
  std::uint64_t generation = 0;
  std::unique_ptr<platform::VideoFileReader> reader;
  std::optional<platform::VideoFileReader::Item> ahead;  // read past the last target
  // Time of the last frame decoded for display; a target before it forces a seek.
  std::optional<double> shownTime;
  double frameDuration = 1.0 / 30;

  std::mutex lock;
  std::optional<double> wanted;
  bool scheduled = false;
};

SessionVideo::SessionVideo(ModelHooks hooks, FrameHub& hub) : hooks_(std::move(hooks)), hub_(hub) {}

// Expires the weak pointers held by frames on their way to the main thread, so a task that arrives
// later returns before touching this object.
SessionVideo::~SessionVideo() { life_.reset(); }

void SessionVideo::prepare() {
  teardown();
  const auto folder = hooks_.folder();
  if (!folder) return;
  const auto file = *folder / core::SessionStore::videoFile;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return;
  decoder_ = std::make_shared<Decoder>();
  decoder_->file = file;
  decoder_->generation = ++generation_;
  open_ = true;
  pictured_ = false;
  // Recorded tiles of cameras that run ahead show older frames.
  double lag = 0;
  const auto session = hooks_.session();
  if (const auto& sync = session->videoSync().get(); sync && session->videoTiles().get()) {
    std::vector<int> strips;
    for (const auto& tile : *session->videoTiles().get()) strips.push_back(tile.strip);
    for (const int strip : strips) lag = std::max(lag, sync->lag(strip, strips));
  }
  // Without a sync or tiles the lag stays 0 and the span is just the 0.1 s margin.
  hub_.setSpan(lag + 0.1);
  showAt(0);
}

void SessionVideo::teardown() {
  ++generation_;
  // A queued task holds its own reference, so the Decoder lives until that task is done.
  decoder_.reset();
  if (open_) hub_.show(std::nullopt, std::nullopt);
  open_ = false;
}

double SessionVideo::videoTime(double session) const {
  const auto current = hooks_.session();
  if (const auto& sync = current->videoSync().get()) {
    std::vector<int> strips;
    if (const auto& tiles = current->videoTiles().get()) {
      for (const auto& tile : *tiles) strips.push_back(tile.strip);
    }
    if (const auto time = sync->videoTime(session, strips)) return *time;
  }
  // With an offset of 1.5, session time 12.0 is video time 10.5; without one the two times are
  // equal.
  return session - current->videoOffset().get().value_or(0);
}

void SessionVideo::showAt(double session) {
  if (!decoder_) return;
  double target = videoTime(session);
  // Before the video starts the picture holds; a session just opened has
  // none to hold yet, so it shows the video's first frame.
  if (target < 0 && pictured_) return;
  target = std::max(target, 0.0);
  pictured_ = true;
  {
    std::lock_guard guard(decoder_->lock);
    decoder_->wanted = target;
    // The waiting task will pick up the newest target: if 1.0, 1.1 and 1.2 arrive before it runs,
    // only 1.2 is decoded.
    if (decoder_->scheduled) return;
    decoder_->scheduled = true;
  }
  queue_.async([this, life = std::weak_ptr<bool>(life_), decoder = decoder_] {
    double target = 0;
    {
      std::lock_guard guard(decoder->lock);
      // Cleared before decoding starts, so a target that arrives meanwhile queues a task of its
      // own.
      decoder->scheduled = false;
      if (!decoder->wanted) return;
      target = *std::exchange(decoder->wanted, std::nullopt);
    }
    std::optional<platform::VideoFileReader::Item> frame;
    try {
      if (!decoder->reader) {
        // Opened here rather than in prepare(), which keeps the file work off the main thread.
        decoder->reader = std::make_unique<platform::VideoFileReader>(decoder->file);
        if (decoder->reader->nominalFrameRate() > 0) decoder->frameDuration = 1 / decoder->reader->nominalFrameRate();
      }
      auto& reader = *decoder->reader;
      // Backwards, or far ahead: start again from the key frame before it.
      if ((decoder->shownTime && target < *decoder->shownTime) ||
          (decoder->ahead && target > decoder->ahead->time + 2.0)) {
        reader.seek(target);
        decoder->ahead.reset();
        decoder->shownTime.reset();
      }
      // Half a frame of tolerance picks the nearest frame: at 30 fps, target 1.000 reaches to
      // about 1.017, so a frame at 1.010 is shown and one at 1.030 is kept for later.
      const double reach = target + decoder->frameDuration / 2;
      while (true) {
        auto item = decoder->ahead ? std::exchange(decoder->ahead, std::nullopt) : reader.next();
        if (!item) break;
        if (!item->isVideo) continue;
        if (item->time > reach) {
          decoder->ahead = std::move(item);
          break;
        }
        frame = std::move(item);
      }
    } catch (const std::exception&) {
      // A damaged movie shows what it could decode.
    }
    // No new frame is due when the target still lies before the one read ahead; the current
    // picture stays.
    if (!frame) return;
    decoder->shownTime = frame->time;
    base::MainThread::post(
        [this, life, generation = decoder->generation, picture = frame->frame, time = frame->time] {
          // The life check must come first, because generation_ belongs to an object that may be
          // gone.
          if (!life.lock() || generation != generation_) return;
          hub_.show(picture, time);
        });
  });
}

}  // namespace corvel::app
