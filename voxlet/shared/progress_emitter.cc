/*
 * Carries progress values from a reporting thread to a consumer through a locked queue.
 * ProgressEmitter opens a stream per session, pushes values into it and closes it; the consumer
 * drains its shared pointer at its own pace. The emitter's lock is taken before the stream's, and
 * the stream does not call back, so the two cannot deadlock.
 */
#include "voxlet/shared/progress_emitter.h"

#include <algorithm>

namespace voxlet {

std::optional<double> ProgressStream::next() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return !values_.empty() || finished_; });
  // Queued values go before the end state, so a final 1.0 or values reported before a failure are
  // still delivered.
  if (!values_.empty()) {
    double v = values_.front();
    values_.pop_front();
    return v;
  }
  if (error_) std::rethrow_exception(error_);
  return std::nullopt;
}

// An empty result means no value is waiting; it does not tell a finished or failed stream from a
// slow one.
std::optional<double> ProgressStream::tryNext() {
  std::lock_guard lock(mutex_);
  if (values_.empty()) return std::nullopt;
  double v = values_.front();
  values_.pop_front();
  return v;
}

void ProgressStream::yield(double value) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    values_.push_back(value);
  }
  // Notifying after the lock is released lets a woken reader take the mutex at once.
  ready_.notify_all();
}

void ProgressStream::finish(std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    error_ = std::move(error);
  }
  ready_.notify_all();
}

std::shared_ptr<ProgressStream> ProgressEmitter::ensureSession() {
  std::lock_guard lock(mutex_);
  if (stream_) return stream_;
  stream_ = std::make_shared<ProgressStream>();
  isActive_ = true;
  stream_->yield(0.0);
  return stream_;
}

void ProgressEmitter::report(double progress) {
  std::lock_guard lock(mutex_);
  if (!isActive_ || !stream_) return;
  stream_->yield(std::clamp(progress, 0.0, 1.0));
}

void ProgressEmitter::finishSession() {
  std::lock_guard lock(mutex_);
  if (!isActive_) return;
  if (stream_) {
    stream_->yield(1.0);
    stream_->finish(nullptr);
  }
  // Dropping this pointer makes the next ensureSession open a new stream, while a consumer can
  // still drain the old one.
  stream_.reset();
  isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  if (stream_) stream_->finish(std::move(error));
  stream_.reset();
  isActive_ = false;
}

}  // namespace voxlet
