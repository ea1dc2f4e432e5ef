// StreamingAsrManager: the one interface of the package's streaming
// recognizers that a caller can pick by name.
//
// A caller constructs a recognizer, calls loadModels(), then feeds audio with
// appendAudio() and processBufferedAudio() in any interleaving, reads or
// receives the partial transcript, and ends the stream with finish(); reset()
// starts an unrelated stream on the same models and cleanup() releases them.
// Implementations run their operations one at a time (each holds its own
// lock); operations block while models load or predict, so callers keep them
// off the main thread. The partial-transcript callback is called from the
// thread that runs the operation, never while the recognizer holds its lock.
#pragma once

#include <functional>
#include <string>

#include "voxlet/shared/audio_buffer.h"

namespace voxlet {

class StreamingAsrManager {
 public:
  using PartialTranscriptCallback = std::function<void(const std::string&)>;

  virtual ~StreamingAsrManager() = default;

  // The model and its latency, for logs and pickers.
  virtual std::string displayName() const = 0;
  // Fetches the default model files when missing and loads them; throws.
  virtual void loadModels() = 0;
  // Converts the buffer to 16 kHz mono float samples and buffers them; throws
  // the conversion error with nothing appended.
  virtual void appendAudio(const AudioPCMBuffer& buffer) = 0;
  // Recognizes every complete chunk buffered; keeps the remainder.
  virtual void processBufferedAudio() = 0;
  // Ends the stream and returns its transcript.
  virtual std::string finish() = 0;
  // Discards audio, tokens and decoder state; models and callback stay.
  virtual void reset() = 0;
  // Resets and releases the models; never throws.
  virtual void cleanup() = 0;
  virtual void setPartialTranscriptCallback(PartialTranscriptCallback callback) = 0;
  // The transcript of what has been processed so far.
  virtual std::string getPartialTranscript() = 0;
};

}  // namespace voxlet
