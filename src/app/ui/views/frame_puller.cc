/*
 * Turns a clock reading into at most one new video frame per timer tick. FramePuller asks its
 * output for the time, then for the frame at that time, and passes the hub only what comes back.
 * MovieOutput answers by decoding forward, keeping one frame that lies beyond the time asked.
 */
#include "src/app/ui/views/frame_puller.h"

#include <cmath>

#include "src/app/ui/views/frame_hub.h"

namespace corvel::ui {

MovieOutput::MovieOutput(const std::filesystem::path& movie, std::function<double()> clock)
    : reader_(movie), clock_(std::move(clock)) {}

MovieOutput::~MovieOutput() = default;

std::optional<platform::VideoFrame> MovieOutput::copyNewFrame(double t) {
  if (failed_ || !std::isfinite(t)) return std::nullopt;
  try {
    // Back in time, or far ahead: start again from the key frame before t.
    if ((shownTime_ && t < *shownTime_ - 1e-6) || t > readTo_ + 2.0) {
      reader_.seek(std::max(t, 0.0));
      ahead_.reset();
      shownTime_.reset();
      // At -1, a request later than 1 second seeks at once instead of decoding up to it.
      readTo_ = -1;
    }
    std::optional<platform::VideoFileReader::Item> best;
    while (true) {
      if (!ahead_) {
        ahead_ = reader_.next();
        if (!ahead_) break;
        if (!ahead_->isVideo) {
          ahead_.reset();
          continue;
        }
        readTo_ = ahead_->time;
      }
      // The later frame stays in ahead_ for the next call. With frames at 0.00, 0.04 and 0.08 and
      // t = 0.05, 0.04 is returned and 0.08 kept.
      if (ahead_->time > t + 1e-6) break;
      best = std::move(ahead_);
      ahead_.reset();
    }
    if (!best) return std::nullopt;
    if (shownTime_ && best->time == *shownTime_) return std::nullopt;
    shownTime_ = best->time;
    return best->frame;
  } catch (const platform::VideoFileError&) {
    failed_ = true;
    return std::nullopt;
  }
}

FramePuller::FramePuller(std::unique_ptr<PlayerItemOutput> output, FrameHub& hub, double frameRate)
    : output_(std::move(output)), hub_(hub), timer_(std::make_unique<QTimer>()) {
  // Rates of 1 or less, zero included, tick once a second; 30 gives 33 ms.
  const double seconds = frameRate > 1 ? 1.0 / frameRate : 1.0;
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(static_cast<int>(std::lround(seconds * 1000)));
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { tick(); });
  timer_->start();
}

FramePuller::~FramePuller() {
  if (timer_) timer_->stop();
}

void FramePuller::tick() {
  if (!output_) return;
  const double t = output_->itemTime();
  if (auto frame = output_->copyNewFrame(t)) hub_.show(&*frame, t);
}

void FramePuller::stop() {
  if (timer_) timer_->stop();
  timer_.reset();
  hub_.show(nullptr, std::nullopt);
}

}  // namespace corvel::ui
