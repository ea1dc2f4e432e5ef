/*
 * Turns queued audio buffers into a transcript on one background thread. streamAudio fills the
 * queue; runRecognition pops each buffer, resamples it, appends it to schedule_ and calls
 * processWindows, then calls it once more with true when the queue has ended and drained. Models
 * must be loaded before startStreaming, and finish ends the queue, joins the thread and returns
 * the text. mutex_ guards the state that callers share with the thread, while the queue and the
 * update sink have locks of their own.
 */
#include "voxlet/asr/streaming/sliding_window/sliding_window_asr_manager.h"

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/shared/string_utils.h"

namespace voxlet {

namespace fs = std::filesystem;

// The input stream: buffers queued by any thread, taken in order by the
// recognition thread. Unbounded, so a producer never waits.
class SlidingWindowAsrManager::InputQueue {
 public:
  void push(AudioPCMBuffer buffer) {
    {
      std::lock_guard lock(mutex_);
      // A buffer that arrives after end is dropped without an error.
      if (ended_) return;
      buffers_.push_back(std::move(buffer));
    }
    // Notifying after the lock is released lets the woken thread take the mutex without blocking
    // on it again.
    ready_.notify_one();
  }
  void end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ready_.notify_all();
  }
  // The next buffer, waiting for one; nothing once ended and drained.
  std::optional<AudioPCMBuffer> pop() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and a push or end that came before the wait began.
    ready_.wait(lock, [&] { return !buffers_.empty() || ended_; });
    // Emptiness decides, not ended_, so buffers queued before end still come out. With two buffers
    // queued and then end, two pops return audio and the third returns nothing.
    if (buffers_.empty()) return std::nullopt;
    AudioPCMBuffer b = std::move(buffers_.front());
    buffers_.pop_front();
    return b;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<AudioPCMBuffer> buffers_;
  // Goes from false to true once and is not set back, so an ended queue cannot be reused.
  bool ended_ = false;
};

// schedule_ is built from config_, so config_ must be declared before it in the class. The
// durations are not checked until startStreaming calls validate.
SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : config_(std::move(config)),
      input_(std::make_shared<InputQueue>()),
      schedule_(config_.chunkSamples(), config_.leftContextSamples(), config_.rightContextSamples()) {
  logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + shortestDecimal(config_.chunkSeconds) +
               "s left=" + shortestDecimal(config_.leftContextSeconds) +
               "s right=" + shortestDecimal(config_.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
  cancel();
  std::thread task;
  {
    std::lock_guard lock(mutex_);
    task = std::move(recognizerTask_);
  }
  // Joined without mutex_, because the thread needs that mutex to record its end and would
  // otherwise deadlock with this call.
  if (task.joinable()) task.join();
}

std::string SlidingWindowAsrManager::volatileTranscript() {
  std::lock_guard lock(mutex_);
  return transcript_.volatileTranscript();
}

std::string SlidingWindowAsrManager::confirmedTranscript() {
  std::lock_guard lock(mutex_);
  return transcript_.confirmedTranscript();
}

AudioSource SlidingWindowAsrManager::source() {
  std::lock_guard lock(mutex_);
  return audioSource_;
}

int64_t SlidingWindowAsrManager::processedChunks() {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

int64_t SlidingWindowAsrManager::failedWindowCount() {
  std::lock_guard lock(mutex_);
  return failedWindowCount_;
}

std::shared_ptr<const VocabularyBoostingSession> SlidingWindowAsrManager::vocabularyBoosting() {
  std::lock_guard lock(mutex_);
  return vocabularyBoosting_;
}

void SlidingWindowAsrManager::setVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> session) {
  std::lock_guard lock(mutex_);
  vocabularyBoosting_ = std::move(session);
}

void SlidingWindowAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                          const CtcModels& ctcModels,
                                                          const std::optional<VocabularyRescorer::Config>& config) {
  // The session is built before the lock is taken, so a constructor that throws leaves the
  // previous session in place.
  auto session = std::make_shared<const VocabularyBoostingSession>(vocabulary, ctcModels, config);
  setVocabularyBoosting(std::move(session));
  logger_.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) +
               " terms (isLargeVocab: " + (vocabulary.terms.size() > 10 ? "true" : "false") + ")");
}

void SlidingWindowAsrManager::loadModels(const std::optional<fs::path>& directory,
                                         const download::ProgressHandler& progressHandler) {
  logger_.info("Loading ASR models...");
  const fs::path folder = AsrModels::download(directory, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                              progressHandler);
  // Version and precision must match the download call above, so that the load asks for the models
  // that were fetched.
  const AsrModels models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                           std::nullopt, progressHandler);
  loadModels(models);
}

void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
  logger_.info("Loading SlidingWindowAsrManager with provided models");
  auto recognizer = std::make_shared<AsrManager>(config_.asrConfig());
  {
    // The lock covers only the pointer swap, so a long model load does not hold up the getters.
    std::lock_guard lock(mutex_);
    asrManager_ = recognizer;
  }
  recognizer->loadModels(models);
  logger_.info("SlidingWindowAsrManager loaded successfully");
}

// Reads asrManager_ without locking, so callers must hold mutex_. The argument is 1 for tdtCtc110m
// and 2 for other versions, and also 2 when no models are present.
TdtDecoderState SlidingWindowAsrManager::freshDecoderState() const {
  const bool small = asrManager_ && asrManager_->asrModels && asrManager_->asrModels->version == AsrModelVersion::tdtCtc110m;
  return TdtDecoderState::make(small ? 1 : 2);
}

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
  config_.validate();
  std::thread finished;
  {
    std::lock_guard lock(mutex_);
    if (!asrManager_) throw ASRError::notInitialized();
    // One reader of the input at a time.
    if (taskRunning_) throw SlidingWindowAsrError::streamAlreadyExists(audioSource_);
    logger_.info("Starting sliding-window ASR engine for source: " + std::string(toString(source)) + "...");
    audioSource_ = source;
    decoderState_ = freshDecoderState();
    transcript_.clearHistory();
    lastWindowError_.reset();
    failedWindowCount_ = 0;
    // A thread that has run to its end is still joinable, and assigning over a joinable
    // std::thread terminates the program. The old handle is therefore moved out first and joined
    // below.
    finished = std::move(recognizerTask_);
    // Set before the thread starts and under the same lock, so a second startStreaming sees it and
    // throws.
    taskRunning_ = true;
    taskError_ = nullptr;
    recognizerTask_ = std::thread([this] { runRecognition(); });
  }
  if (finished.joinable()) finished.join();
  logger_.info("Sliding-window ASR engine started successfully");
}

// Takes only the queue's lock, so a producer does not wait for mutex_. Audio pushed before
// startStreaming stays queued until the thread pops it.
void SlidingWindowAsrManager::streamAudio(AudioPCMBuffer buffer) { input_->push(std::move(buffer)); }

SlidingWindowUpdates SlidingWindowAsrManager::transcriptionUpdates() {
  auto channel = std::make_shared<UpdateChannel<SlidingWindowTranscriptionUpdate>>();
  // The callback is stored in the channel, so a strong pointer to the channel would form a cycle
  // and keep it alive. The weak sink lets a stream end after the manager is gone.
  std::weak_ptr<UpdateSink> weakSink = sink_;
  std::weak_ptr<UpdateChannel<SlidingWindowTranscriptionUpdate>> weakChannel = channel;
  // A stream that ends clears the sink only while the sink is still its own,
  // so an old reader going away never silences a newer one.
  channel->setOnTermination([weakSink, weakChannel] {
    auto sink = weakSink.lock();
    if (!sink) return;
    std::lock_guard lock(sink->mutex);
    // An expired channel locks to null, which cannot equal a newer channel held by the sink, so
    // that one stays.
    if (sink->channel == weakChannel.lock()) sink->channel.reset();
  });
  {
    std::lock_guard lock(sink_->mutex);
    sink_->channel = channel;
  }
  return SlidingWindowUpdates(channel);
}

void SlidingWindowAsrManager::runRecognition() {
  try {
    logger_.info("Recognition task started, waiting for audio...");
    while (auto buffer = input_->pop()) {
      std::vector<float> samples;
      try {
        samples = audioConverter_.resampleBuffer(*buffer);
      } catch (const std::exception& error) {
        // After a cancel, a conversion failure ends the thread at once, without the final
        // processWindows(true).
        if (cancelled_) {
          std::lock_guard lock(mutex_);
          taskRunning_ = false;
          return;
        }
        const auto wrapped = SlidingWindowAsrError::audioBufferProcessingFailed(error);
        logger_.error(std::string("Audio buffer processing error: ") + wrapped.what());
        std::lock_guard lock(mutex_);
        // This error kind is only logged, and the decoder state is kept. The schedule receives
        // nothing for the failed buffer, so later audio follows directly on what came before it.
        attemptErrorRecovery(wrapped);
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        schedule_.append(samples);
      }
      // Called with mutex_ released, since the append above has its own scope.
      processWindows(false);
    }
    processWindows(true);
    logger_.info("Recognition task completed");
    std::lock_guard lock(mutex_);
    taskRunning_ = false;
  } catch (...) {
    std::lock_guard lock(mutex_);
    // An exception that left the thread function would terminate the program, so it is stored here
    // for finish to rethrow.
    taskError_ = std::current_exception();
    taskRunning_ = false;
  }
}

std::string SlidingWindowAsrManager::finish() {
  logger_.info("Finishing sliding-window ASR...");
  input_->end();
  std::thread task;
  {
    std::lock_guard lock(mutex_);
    task = std::move(recognizerTask_);
  }
  // False when no thread was started or an earlier finish already joined it. Such a call skips the
  // stored error and goes on to build the text again.
  const bool waited = task.joinable();
  if (waited) task.join();
  std::lock_guard lock(mutex_);
  // The exchange clears the error as it is taken, so it is reported once.
  if (auto error = waited ? std::exchange(taskError_, nullptr) : nullptr) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      logger_.error(std::string("Recognition task failed: ") + e.what());
      throw;
    }
  }
  // With nothing processed and an error stored, an empty string would look like silence, so the
  // error is thrown. With one window processed and two failed, the text is returned and only a
  // warning is logged.
  if (processedChunks_ == 0 && lastWindowError_) {
    logger_.error("All " + std::to_string(failedWindowCount_) +
                  " window(s) failed to process; throwing last error instead of returning an empty transcript");
    throw *lastWindowError_;
  }
  if (failedWindowCount_ > 0)
    logger_.warning(std::to_string(failedWindowCount_) +
                    " window(s) failed during streaming; transcript may be missing segments");
  std::string text;
  // Without boosting, the whole token list is decoded in one pass. With boosting, the text is
  // joined from the confirmed and volatile strings, since decoding the tokens again would lose any
  // vocabulary replacements made in the text.
  if (!vocabularyBoosting_ && !transcript_.tokens().empty() && asrManager_) {
    text = asrManager_->convertTokensToText(transcript_.tokens());
  } else {
    text = SlidingWindowTranscript::appendingVolatile(transcript_.confirmedTranscript(),
                                                      transcript_.volatileTranscript());
  }
  logger_.info("Final transcription: " + std::to_string(StringUtils::characters(text).size()) + " characters");
  return text;
}

// Clears transcript, counters, schedule and decoder state together, so the next window starts from
// nothing. Buffers still in the input queue and a running thread are left alone.
void SlidingWindowAsrManager::reset() {
  std::lock_guard lock(mutex_);
  ++generation_;  // a window under way belongs to the audio cleared here
  transcript_.reset();
  processedChunks_ = 0;
  failedWindowCount_ = 0;
  lastWindowError_.reset();
  schedule_.reset();
  if (asrManager_) decoderState_ = freshDecoderState();
  logger_.info("SlidingWindowAsrManager reset for source: " + std::string(toString(audioSource_)));
}

void SlidingWindowAsrManager::cancel() {
  input_->end();
  cancelled_ = true;
  std::shared_ptr<UpdateChannel<SlidingWindowTranscriptionUpdate>> channel;
  {
    std::lock_guard lock(sink_->mutex);
    channel = sink_->channel;
  }
  // Finished outside the sink's lock, because the termination callback set in transcriptionUpdates
  // takes that same lock.
  if (channel) channel->finish();
  logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
  cancel();
  std::shared_ptr<AsrManager> recognizer;
  {
    std::lock_guard lock(mutex_);
    // Emptying asrManager_ under the lock makes a later startStreaming throw notInitialized until
    // models are loaded again. The recognizer's own cleanup then runs without the lock.
    recognizer = std::exchange(asrManager_, nullptr);
  }
  if (recognizer) recognizer->cleanup();
  logger_.info("SlidingWindowAsrManager resources cleaned up");
}

// Must be called with mutex_ held, since the modelProcessingFailed case replaces decoderState_.
// The other kinds only write to the log.
void SlidingWindowAsrManager::attemptErrorRecovery(const SlidingWindowAsrError& error) {
  logger_.warning(std::string("Attempting error recovery for: ") + error.what());
  using K = SlidingWindowAsrError::Kind;
  switch (error.kind()) {
    case K::streamAlreadyExists: logger_.error("Stream already exists - cannot recover automatically"); break;
    case K::audioBufferProcessingFailed: logger_.info("Recovering from audio buffer error"); break;
    case K::audioConversionFailed: logger_.info("Recovering from audio conversion error"); break;
    case K::modelProcessingFailed:
      logger_.info("Recovering from model processing error - resetting decoder state");
      resetDecoderForRecovery();
      break;
    case K::invalidConfiguration: logger_.error("Configuration error cannot be recovered automatically"); break;
    case K::modelsNotLoaded: logger_.error("Models not loaded - cannot recover automatically"); break;
    case K::bufferOverflow: logger_.info("Buffer overflow handled automatically"); break;
  }
}

void SlidingWindowAsrManager::resetDecoderForRecovery() {
  if (!asrManager_) return;
  // Only the decoder starts afresh; the transcript and the schedule keep what they hold.
  decoderState_ = freshDecoderState();
  logger_.info("Successfully reset decoder state during error recovery");
}

}  // namespace voxlet
