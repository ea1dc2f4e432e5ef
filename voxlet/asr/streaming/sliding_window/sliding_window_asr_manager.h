// SlidingWindowAsrManager: live transcription of one audio source (the
// microphone or the system output) with the Parakeet TDT recognizer run over
// a sliding window. Buffers of any format are converted to 16 kHz mono and
// collected; every chunk (11 s by default) a window of left context, chunk
// and right context (15 s at most) is transcribed with the decoder state
// carried over, its tokens extend the stream's history, and the text is
// assembled into a confirmed and a volatile transcript (SlidingWindowTranscript).
// One SlidingWindowTranscriptionUpdate per window goes to the reader of
// transcriptionUpdates().
//
// Threads: streamAudio() only queues the buffer and never waits. A
// recognition thread started by startStreaming() takes the buffers in order
// and processes the windows; finish() ends the input, waits for that thread
// to flush what is left and returns the final text. Every other operation
// runs under the manager's lock, which the recognition thread takes only to
// read a window's inputs and to write its results, never across the
// recognizer, so reads of the transcripts and reset() answer at once; a
// window under way when reset() runs is dropped.
//
// A window whose transcription fails is counted and skipped; the decoder
// state it was given is kept only when the window succeeded, and recovery
// starts the next window from a fresh state. The recognizer is shown at most
// the last few hundred tokens of the history, which is all its seam handling
// reads, so a window costs the same however long the stream has run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "voxlet/asr/parakeet/tdt/asr_manager.h"
#include "voxlet/asr/parakeet/tdt/asr_models.h"
#include "voxlet/asr/streaming/sliding_window/sliding_window_asr_config.h"
#include "voxlet/asr/streaming/sliding_window/sliding_window_schedule.h"
#include "voxlet/asr/streaming/sliding_window/sliding_window_transcript.h"
#include "voxlet/asr/streaming/sliding_window/update_stream.h"
#include "voxlet/asr/vocabulary/vocabulary_boosting_session.h"
#include "voxlet/download/download_types.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_converter.h"

namespace voxlet {

using SlidingWindowUpdates = UpdateStream<SlidingWindowTranscriptionUpdate>;

class SlidingWindowAsrManager final {
 public:
  // The history tokens the recognizer is shown with each window.
  static constexpr int64_t historyTokensShown = 512;

  explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig());
  ~SlidingWindowAsrManager();
  SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
  SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

  const SlidingWindowAsrConfig& config() const { return config_; }
  std::string volatileTranscript();
  std::string confirmedTranscript();
  AudioSource source();
  int64_t processedChunks();
  int64_t failedWindowCount();
  std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting();
  // Replaces the session; none turns boosting off.
  void setVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> session);
  void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                   const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

  // Downloads the version-3 int8 models when missing and loads them.
  void loadModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                  const download::ProgressHandler& progressHandler = nullptr);
  // Installs loaded models in a new recognizer (kept, unloaded, when this throws).
  void loadModels(const AsrModels& models);

  // Starts the recognition thread. Throws invalidConfiguration,
  // ASRError::notInitialized without models, and streamAlreadyExists while a
  // recognition thread is still reading the input.
  void startStreaming(AudioSource source);
  // Queues a buffer of any format; never fails, never waits. Buffers given
  // after finish() or cancel() are dropped.
  void streamAudio(AudioPCMBuffer buffer);
  // A new stream of the updates of every window from now on; the previous
  // reader gets no further updates.
  SlidingWindowUpdates transcriptionUpdates();
  // Ends the input, waits for the remaining audio to be transcribed and
  // returns the final text. Throws the last window error when every window
  // failed, or what ended the recognition thread.
  std::string finish();
  // Clears transcripts, history and position for a new stream of audio.
  void reset();
  // Ends the input and the updates; the rest is dropped without transcription.
  void cancel();
  void cleanup();

 private:
  class InputQueue;
  void runRecognition();
  // Every window that is due (while streaming, or of the flush).
  void processWindows(bool flushing);
  void processWindow(const std::vector<float>& samples, int64_t windowStartSample, bool isLastChunk,
                     uint64_t generation);
  struct WindowInput;
  struct WindowText;
  struct RenderedText;
  std::optional<WindowInput> readWindowInput(uint64_t generation);
  void recordWindowFailure(const std::exception& error, uint64_t generation);
  std::optional<WindowText> mergeWindow(WindowInput& input, AsrManager::ChunkResult& result, int64_t windowStartSample,
                                        uint64_t generation, std::chrono::steady_clock::time_point started);
  RenderedText rescoreWindow(const WindowText& text, const std::vector<float>& samples);
  bool updateTranscript(const WindowText& text, const RenderedText& rendered, bool shouldConfirm, uint64_t generation);
  void attemptErrorRecovery(const SlidingWindowAsrError& error);
  void resetDecoderForRecovery();
  TdtDecoderState freshDecoderState() const;

  AppLogger logger_{"SlidingWindowASR"};
  AudioConverter audioConverter_;
  const SlidingWindowAsrConfig config_;
  std::shared_ptr<InputQueue> input_;

  std::mutex mutex_;
  std::shared_ptr<AsrManager> asrManager_;
  std::thread recognizerTask_;
  bool taskRunning_ = false;
  std::exception_ptr taskError_;
  std::atomic<bool> cancelled_{false};
  AudioSource audioSource_ = AudioSource::microphone;
  std::optional<TdtDecoderState> decoderState_;
  SlidingWindowTranscript transcript_;
  SlidingWindowSchedule schedule_;
  uint64_t generation_ = 0;  // counts resets
  int64_t processedChunks_ = 0;
  int64_t failedWindowCount_ = 0;
  std::optional<SlidingWindowAsrError> lastWindowError_;
  std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;

  struct UpdateSink {
    std::mutex mutex;
    std::shared_ptr<UpdateChannel<SlidingWindowTranscriptionUpdate>> channel;
  };
  std::shared_ptr<UpdateSink> sink_ = std::make_shared<UpdateSink>();
};

}  // namespace voxlet
