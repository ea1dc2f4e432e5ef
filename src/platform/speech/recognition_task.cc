/*
 * Puts a queue and a worker thread between callers and a decoder. Appended blocks are copied into
 * the queue under mutex_; run() takes them one by one, decodes with the lock released and passes
 * the results to the handler. inputEnded_ never goes back to false: it refuses new blocks and lets
 * run() leave its loop. ended_ is set last and is what the finish with a deadline waits for.
 */
#include "src/platform/speech/recognition_task.h"

#include <exception>

#include "voxlet/shared/app_logger.h"

namespace corvel::platform {

RecognitionTask::RecognitionTask(std::unique_ptr<SpeechDecoder> decoder, SpeechTaskHandlers handlers)
    : decoder_(std::move(decoder)), handlers_(std::move(handlers)) {
  // Started in the constructor body, when every member that run() uses has been built.
  thread_ = std::thread([this] { run(); });
}

RecognitionTask::~RecognitionTask() { finishThroughEndOfInput(); }

void RecognitionTask::append(std::span<const float> samples) {
  if (samples.empty()) return;
  std::vector<float> copy(samples.begin(), samples.end());
  {
    std::lock_guard lock(mutex_);
    if (inputEnded_) return;
    queue_.push_back(std::move(copy));
  }
  wake_.notify_one();
}

void RecognitionTask::endInput(bool dropQueued) {
  {
    std::lock_guard lock(mutex_);
    inputEnded_ = true;
    if (dropQueued) queue_.clear();
  }
  wake_.notify_one();
}

void RecognitionTask::finishThroughEndOfInput() {
  endInput(false);
  // A handler may call this on the task's own thread, which cannot join itself; the remaining
  // results then follow after the return.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  std::lock_guard joining(joining_);
  if (thread_.joinable()) thread_.join();
}

bool RecognitionTask::finishThroughEndOfInput(std::chrono::steady_clock::time_point until) {
  endInput(false);
  std::unique_lock lock(mutex_);
  // Only this thread can set ended_, so waiting here would just run out the deadline.
  if (thread_.get_id() == std::this_thread::get_id()) return ended_;
  return endedChanged_.wait_until(lock, until, [&] { return ended_; });
}

void RecognitionTask::cancel() { endInput(true); }

void RecognitionTask::run() {
  std::vector<SpeechResult> results;
  auto deliver = [&] {
    for (const SpeechResult& result : results) {
      if (handlers_.onResult) handlers_.onResult(result);
    }
    results.clear();
  };
  try {
    for (;;) {
      std::vector<float> samples;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty() || inputEnded_; });
        if (queue_.empty()) break;  // input ended and everything was decoded
        samples = std::move(queue_.front());
        queue_.pop_front();
      }
      decoder_->accept(samples, results);
      deliver();
    }
    decoder_->finish(results);
    deliver();
  } catch (const std::exception& e) {
    voxlet::componentLogger<"Corvel", "speech">().error(std::string("Recognition ended: ") + e.what());
    std::lock_guard lock(mutex_);
    inputEnded_ = true;
    queue_.clear();
  }
  // Comes before ended_ is set, so a finish that returns true implies that the decoder is already
  // destroyed.
  decoder_.reset();  // gives a borrowed recognizer back while the task object may live on
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  endedChanged_.notify_all();
}

}  // namespace corvel::platform
