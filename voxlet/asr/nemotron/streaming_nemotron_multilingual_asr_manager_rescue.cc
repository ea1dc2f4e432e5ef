// Blank-span rescue: loud stretches of the stream (80 ms windows at or above
// the rescue threshold) are gathered into spans with a little audio before
// them; a span whose time range holds no lexical token is decoded again from
// fresh model states, and the lexical tokens found there are spliced into the
// transcript at their place in time. The main stream's state is put back
// afterwards, so its decode goes on as if nothing had happened.
#include <cmath>
#include <cstdio>

#include "voxlet/asr/nemotron/nemotron_text.h"
#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"
#include "voxlet/asr/streaming/encoder_cache_manager.h"

namespace voxlet {

namespace {

// 1280 samples are 80 ms at 16 kHz, the same length as kRescueFrameSeconds, so one window moves
// the frame index by one. The two constants must change together.
constexpr int64_t kRescueWindow = 1280;
// 15 s at 16 kHz. Spans grow by whole windows and the test is strict, so 187 windows (239360
// samples) are kept and the 188th (240640) overflows.
constexpr size_t kMaxSpanSamples = 240000;
// Three whole windows, 0.24 s. It has to stay a multiple of kRescueWindow, or the pre-roll frame
// count would round down and the span's start would shift.
constexpr size_t kPreRollSamples = 3840;
constexpr double kRescueFrameSeconds = 0.08;

// Reads exactly kRescueWindow samples without a length check, so the caller must pass a full
// window. A constant signal of 0.5 gives 0.5.
float windowRms(const float* samples) {
  double sum = 0;
  for (int64_t i = 0; i < kRescueWindow; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return static_cast<float>(std::sqrt(sum / kRescueWindow));
}

std::string twoDecimals(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", seconds);
  return buffer;
}

}  // namespace

// Runs after the chunk has been decoded, so that a span closing here can be compared with that
// chunk's tokens. The span state lives in members, because a span may open in one chunk and close
// in a later one. Samples beyond the last whole window are ignored.
void StreamingNemotronMultilingualAsrManager::updateRescueSpans(std::span<const float> chunk, int64_t chunkStartFrame) {
  const float threshold = NemotronMultilingualSettings::process().rescueRmsThreshold;
  const int64_t windows = static_cast<int64_t>(chunk.size()) / kRescueWindow;
  for (int64_t i = 0; i < windows; ++i) {
    const float* window = chunk.data() + i * kRescueWindow;
    const int64_t frame = chunkStartFrame + i;
    const bool loud = windowRms(window) >= threshold;
    if (rescueSpanOpen_) {
      if (loud) {
        // Only consecutive silent windows count towards closing, so a single quiet window between
        // loud ones stays inside the span.
        rescueSilentWindowRun_ = 0;
        rescueSpanLastSpeechFrame_ = frame;
        rescueSpanSpeechWindows_ += 1;
      } else {
        rescueSilentWindowRun_ += 1;
      }
    } else if (loud) {
      rescueSpanOpen_ = true;
      rescueSpanStartFrame_ = frame;
      rescueSpanLastSpeechFrame_ = frame;
      rescueSpanSpeechWindows_ = 1;
      rescueSilentWindowRun_ = 0;
      // The opening window is not in the tail yet; it is appended below like every later window of
      // the span. Early in the stream the tail may hold fewer than three windows, hence the
      // computed frame count.
      rescueSpanAudio_ = rescuePreRollTail_;
      rescueSpanPreRollFrames_ = static_cast<int64_t>(rescuePreRollTail_.size()) / kRescueWindow;
      rescueSpanOverflowed_ = false;
    }
    if (rescueSpanOpen_) {
      if (!rescueSpanOverflowed_) {
        rescueSpanAudio_.insert(rescueSpanAudio_.end(), window, window + kRescueWindow);
        if (rescueSpanAudio_.size() > kMaxSpanSamples) {
          // An overflowed span stays open without audio until silence ends it. Closing it here
          // would let the rest of the same loud stretch open a new span in mid-speech.
          rescueSpanOverflowed_ = true;
          rescueSpanAudio_.clear();
        }
      }
    } else {
      rescuePreRollTail_.insert(rescuePreRollTail_.end(), window, window + kRescueWindow);
      // The size check also keeps end() minus kPreRollSamples from pointing before the start of
      // the vector.
      if (rescuePreRollTail_.size() > kPreRollSamples)
        rescuePreRollTail_.erase(rescuePreRollTail_.begin(),
                                 rescuePreRollTail_.end() - static_cast<std::ptrdiff_t>(kPreRollSamples));
    }
    // With frames 10, 11 and 13 loud and 12, 14 and 15 silent, the span closes at frame 15 with
    // start 10, last speech frame 13 and three speech windows.
    if (rescueSpanOpen_ && rescueSilentWindowRun_ >= 2) closeSpanAndMaybeRescue();
  }
}

void StreamingNemotronMultilingualAsrManager::closeSpanAndMaybeRescue() {
  // The span is copied to locals and the tracking cleared before any decoding, so a rescueDecode
  // that throws leaves no half-open span behind.
  std::vector<float> audio = std::move(rescueSpanAudio_);
  const int64_t start = rescueSpanStartFrame_, last = rescueSpanLastSpeechFrame_;
  const int64_t speechWindows = rescueSpanSpeechWindows_, preRoll = rescueSpanPreRollFrames_;
  const bool overflowed = rescueSpanOverflowed_;
  rescueSpanOpen_ = false;
  rescueSpanAudio_.clear();
  rescueSpanSpeechWindows_ = 0;
  rescueSilentWindowRun_ = 0;
  rescueSpanOverflowed_ = false;
  // The silent windows that closed this span went into its audio, so the next pre-roll gathers
  // from empty.
  rescuePreRollTail_.clear();
  // An overflowed span has no audio left to decode, and a single loud window is too short to be
  // taken for speech.
  if (overflowed || speechWindows < 2) return;
  // The search reaches one frame before the first loud window and five past the last, as a token
  // may be timed somewhat off its sound. Start 10 and last 13 give 0.72 s to 1.44 s. One token
  // with a letter or digit in that range ends the rescue; punctuation alone does not.
  const double from = static_cast<double>(start - 1) * kRescueFrameSeconds;
  const double to = static_cast<double>(last + 5) * kRescueFrameSeconds;
  for (const auto& timing : accumulatedTokenTimings_)
    if (timing.startTime >= from && timing.startTime <= to && NemotronText::containsAlphanumeric(timing.token)) return;
  stats_.detectedBlankSpanCount += 1;
  // The end frame is exclusive: start 10 with three pre-roll frames and last 13 passes 7 and 14.
  rescueDecode(std::move(audio), start - preRoll, last + 1);
}

// Fresh caches, encoder state and decoder state; the state reset of a new
// stream adds the clearing of the rescue's own tracking.
void StreamingNemotronMultilingualAsrManager::resetStatesForRescue() {
  // Each member gets a new object instead of being zeroed in place. rescueDecode saves only the
  // pointers, so writing into the old arrays would destroy the main stream's state.
  auto caches = EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
  cacheChannel_ = caches.channel;
  cacheTime_ = caches.time;
  cacheLen_ = caches.len;
  if (encoder_ && !encoder_->modelDescription().stateDescriptionsByName.empty())
    encoderState_ = std::shared_ptr<ml::MLState>(encoder_->makeState());
  cacheLen_->data<int32_t>()[0] = 1;
  melCache_.reset();
  // A prefetched result belongs to the main stream's next chunk and would otherwise be taken for
  // the span's audio.
  prefetchedEncoded_.reset();
  prefetchedEncoderProj_.reset();
  const std::vector<int64_t> stateShape{config_.decoderLayers, 1, config_.decoderHidden};
  hState_ = EncoderCacheManager::createZeroArray(stateShape, ml::MLMultiArrayDataType::float32);
  cState_ = EncoderCacheManager::createZeroArray(stateShape, ml::MLMultiArrayDataType::float32);
  lastToken_ = static_cast<int32_t>(config_.blankIdx);
}

// Sends the span through the same processChunk as live audio, which appends to the shared token
// lists. Whatever lies past the old list ends is then cut off, filtered and inserted at its place
// in time.
void StreamingNemotronMultilingualAsrManager::rescueDecode(std::vector<float> span, int64_t spanStartFrame,
                                                           int64_t spanEndFrame) {
  const int64_t chunkSamples = config_.chunkSamples();
  if (!encoder_ || chunkSamples < 1 || !tokenizer_) return;
  const size_t sampleCount = span.size();

  // Everything the second decode may change on the main stream's behalf. A new per-stream member
  // that processChunk modifies has to be added here and in restore, or the rescue's value leaks
  // into the live decode.
  struct Saved {
    ml::MLMultiArrayPtr cacheChannel, cacheTime, cacheLen;
    std::shared_ptr<ml::MLState> encoderState;
    ml::MLMultiArrayPtr melCache, hState, cState;
    int32_t lastToken;
    ml::MLMultiArrayPtr prefetchedEncoded, prefetchedEncoderProj;
    int64_t absoluteFrameBase, chunkCount, processedChunks, vadConsecutiveLowChunks;
    PartialCallback partialCallback;
  };
  Saved saved{cacheChannel_,     cacheTime_,          cacheLen_,        encoderState_,
              melCache_,         hState_,             cState_,          lastToken_,
              prefetchedEncoded_, prefetchedEncoderProj_, absoluteFrameBase_, stats_.chunkCount,
              processedChunks_,  vadConsecutiveLowChunks_, partialCallback_};
  // Entries from these indices on come from the rescue; those before them are the transcript so
  // far.
  const size_t i0 = accumulatedTokenIds_.size();
  const size_t j0 = accumulatedTokenTimings_.size();
  auto restore = [&] {
    cacheChannel_ = saved.cacheChannel;
    cacheTime_ = saved.cacheTime;
    cacheLen_ = saved.cacheLen;
    encoderState_ = saved.encoderState;
    melCache_ = saved.melCache;
    hState_ = saved.hState;
    cState_ = saved.cState;
    lastToken_ = saved.lastToken;
    prefetchedEncoded_ = saved.prefetchedEncoded;
    prefetchedEncoderProj_ = saved.prefetchedEncoderProj;
    absoluteFrameBase_ = saved.absoluteFrameBase;
    stats_.chunkCount = saved.chunkCount;
    processedChunks_ = saved.processedChunks;
    vadConsecutiveLowChunks_ = saved.vadConsecutiveLowChunks;
    partialCallback_ = saved.partialCallback;
    inBlankRescue_ = false;
  };
  // Until the splice, the rescued tokens sit at the end of the transcript, so no partial may go
  // out in that order.
  partialCallback_ = nullptr;
  inBlankRescue_ = true;
  try {
    resetStatesForRescue();
    applyForcedPrefixIfNeeded();
    // Puts the new tokens' times on the stream's clock, which the clamping and the splice below
    // rely on.
    absoluteFrameBase_ = std::max<int64_t>(spanStartFrame, 0);
    const size_t c = static_cast<size_t>(chunkSamples);
    // Rounds up to whole chunks and adds a silent one, so that tokens emitted late can still come
    // out. With chunks of 8960, 20000 samples become 26880 and then 35840.
    span.resize(((span.size() + c - 1) / c) * c + c, 0.0f);
    for (size_t offset = 0; offset < span.size(); offset += c)
      processChunk(std::span<const float>(span.data() + offset, c), std::nullopt);
  } catch (...) {
    // A failed second decode leaves the transcript as it found it.
    accumulatedTokenIds_.resize(i0);
    accumulatedTokenTimings_.resize(j0);
    restore();
    throw;
  }

  // Language tags are left out, so none lands in mid-transcript. The splice also relies on the
  // timings matching the non-tag ids one to one.
  std::vector<int64_t> rescued;
  for (size_t i = i0; i < accumulatedTokenIds_.size(); ++i)
    if (!config_.langTagTokenIds.count(accumulatedTokenIds_[i])) rescued.push_back(accumulatedTokenIds_[i]);
  const double limit = static_cast<double>(spanEndFrame) * kRescueFrameSeconds;
  std::vector<TokenTiming> timings(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(j0),
                                   accumulatedTokenTimings_.end());
  // Tokens emitted during the padding are timed past the span and are pulled back to its end. With
  // end frame 14 the limit is 1.12 s, so a token at 1.30 s becomes 1.12 to 1.20 s.
  for (auto& timing : timings)
    if (timing.startTime > limit) {
      timing.startTime = limit;
      timing.endTime = limit + kRescueFrameSeconds;
    }
  accumulatedTokenIds_.resize(i0);
  accumulatedTokenTimings_.resize(j0);

  // A result of punctuation alone is dropped whole; one lexical piece is enough to keep all of it.
  bool lexical = false;
  for (int64_t id : rescued) {
    const std::string* piece = tokenizer_->piece(id);
    lexical = lexical || (piece && NemotronText::containsAlphanumeric(*piece));
  }
  const std::string seconds = twoDecimals(static_cast<double>(sampleCount) / 16000.0);
  if (!lexical) {
    logger_.info("Blank-span rescue found no lexical content in a " + seconds + "s span at frame " +
                 std::to_string(spanStartFrame));
  } else {
    const double anchor = timings.empty()
                              ? static_cast<double>(std::max<int64_t>(spanStartFrame, 0)) * kRescueFrameSeconds
                              : timings.front().startTime;
    // First timing strictly later than the anchor, or the end if there is none. Tokens with the
    // same start time stay ahead of the rescued ones.
    size_t j = accumulatedTokenTimings_.size();
    for (size_t k = 0; k < accumulatedTokenTimings_.size(); ++k)
      if (accumulatedTokenTimings_[k].startTime > anchor) {
        j = k;
        break;
      }
    size_t i = accumulatedTokenIds_.size();
    // Converts the timing index into an id index by skipping tags, which have no timing. For ids
    // tag, a, b, c and j = 2, the count reaches 2 at c, so i = 3.
    size_t nonTags = 0;
    for (size_t k = 0; k < accumulatedTokenIds_.size(); ++k) {
      if (config_.langTagTokenIds.count(accumulatedTokenIds_[k])) continue;
      if (nonTags == j) {
        i = k;
        break;
      }
      ++nonTags;
    }
    accumulatedTokenIds_.insert(accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(i), rescued.begin(),
                                rescued.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(j),
                                    timings.begin(), timings.end());
    stats_.blankRescueCount += 1;
    logger_.info("Blank-span rescue recovered " + std::to_string(rescued.size()) + " token(s) from a " + seconds +
                 "s span at frame " + std::to_string(spanStartFrame));
    // The member callback is still null here, so the saved one is used, with the whole transcript
    // in its corrected order.
    if (saved.partialCallback) partials_.push(saved.partialCallback, tokenizer_->decode(accumulatedTokenIds_).text);
  }
  restore();
}

}  // namespace voxlet
