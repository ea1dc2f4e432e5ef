// ProgressEmitter: a recognizer's transcription progress as a stream of
// fractions between 0 and 1, one stream per transcription session.
//
// The stream is unbounded, so report() never waits for the consumer. A
// consumer calls next() (blocking) until it returns nothing (the session
// finished) or throws (the session failed). All operations are safe from any
// thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace voxlet {

class ProgressStream {
 public:
  // The next value; nothing once the stream has finished; rethrows the
  // session's error once the values before it have been read.
  std::optional<double> next();
  // The next value if one is waiting, without blocking.
  std::optional<double> tryNext();

 private:
  friend class ProgressEmitter;
  void yield(double value);
  void finish(std::exception_ptr error);

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<double> values_;
  bool finished_ = false;
  std::exception_ptr error_;
};

class ProgressEmitter {
 public:
  // The current stream, or a new session whose stream starts with 0.0.
  std::shared_ptr<ProgressStream> ensureSession();
  // Yields the value clamped to [0, 1] while a session is active.
  void report(double progress);
  // Yields 1.0 and ends the stream; does nothing outside a session.
  void finishSession();
  // Ends the stream with the error and resets, active or not.
  void failSession(std::exception_ptr error);

 private:
  std::mutex mutex_;
  std::shared_ptr<ProgressStream> stream_;
  bool isActive_ = false;
};

}  // namespace voxlet
