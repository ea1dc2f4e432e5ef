// Test access to the multilingual recognizer's internals: the model slots,
// the stream state and the per-step helpers. Tests only.
#pragma once

#include <mutex>

#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"

namespace voxlet {

// Gives tests a view of one recognizer's private state by forwarding through a borrowed reference,
// so the peer must not outlive that recognizer. Snapshots and the calls that change or use stream
// state take the recognizer's mutex; the small accessors read without it and suit moments when no
// other thread is driving the stream.
class StreamingNemotronMultilingualAsrManagerTestPeer {
 public:
  explicit StreamingNemotronMultilingualAsrManagerTestPeer(StreamingNemotronMultilingualAsrManager& r) : r_(r) {}

  // The field order matters twice: slots() fills the struct by position, and tests compare it with
  // brace lists in the same order.
  struct Slots {
    bool encoder, decoder, joint, decoderJoint, decoderJointArgmax, decoderJointNoEncProj, jointNoEncProjBatched;
    bool operator==(const Slots&) const = default;
  };
  Slots slots() const {
    std::lock_guard lock(r_.mutex_);
    return {r_.encoder_ != nullptr,        r_.decoder_ != nullptr,
            r_.joint_ != nullptr,          r_.decoderJoint_ != nullptr,
            r_.decoderJointArgmax_ != nullptr, r_.decoderJointNoEncProj_ != nullptr,
            r_.jointNoEncProjBatched_ != nullptr};
  }
  // From here to hasBias the reads are unlocked, and the reference returns show later changes to
  // the slot.
  const ml::MLModelPtr& encoder() const { return r_.encoder_; }
  const ml::MLModelPtr& decoder() const { return r_.decoder_; }
  int64_t batchedK() const { return r_.jointNoEncProjBatchedK_; }
  bool hasEncoderState() const { return r_.encoderState_ != nullptr; }
  const std::optional<ml::MLPredictionOptions>& jointOptions() const { return r_.jointPredictionOptions_; }
  const std::optional<ml::MLPredictionOptions>& decoderOptions() const { return r_.decoderPredictionOptions_; }
  ml::MLMultiArrayPtr hState() const { return r_.hState_; }
  ml::MLMultiArrayPtr cacheLen() const { return r_.cacheLen_; }
  int32_t lastToken() const { return r_.lastToken_; }
  bool hasBias() const { return r_.vocabularyBias_ != nullptr; }

  int64_t selectToken(const ml::MLMultiArray& logits) {
    std::lock_guard lock(r_.mutex_);
    return r_.selectToken(logits);
  }
  // Follows the rescue's span tracking over one chunk of samples.
  void updateRescueSpans(const std::vector<float>& chunk, int64_t startFrame) {
    std::lock_guard lock(r_.mutex_);
    r_.updateRescueSpans(chunk, startFrame);
  }
  // Id and timing are appended together so that the two accumulated lists stay the same length.
  void addTiming(const TokenTiming& t) {
    std::lock_guard lock(r_.mutex_);
    r_.accumulatedTokenIds_.push_back(t.tokenId);
    r_.accumulatedTokenTimings_.push_back(t);
  }

  // A copy taken under the lock; it does not follow later chunks, so call rescue() again after
  // each update. rescue() fills it by position, so new fields need the same place in both.
  struct Rescue {
    bool open;
    int64_t startFrame, lastSpeechFrame, speechWindows, preRollFrames, silentRun;
    size_t spanSamples, tailSamples;
    bool overflowed;
  };
  Rescue rescue() const {
    std::lock_guard lock(r_.mutex_);
    return {r_.rescueSpanOpen_,          r_.rescueSpanStartFrame_,   r_.rescueSpanLastSpeechFrame_,
            r_.rescueSpanSpeechWindows_, r_.rescueSpanPreRollFrames_, r_.rescueSilentWindowRun_,
            r_.rescueSpanAudio_.size(),  r_.rescuePreRollTail_.size(), r_.rescueSpanOverflowed_};
  }

 private:
  StreamingNemotronMultilingualAsrManager& r_;
};

}  // namespace voxlet
