// Segment rescoring of the streaming Unified recognizer: text is held back
// in segments of about 15 s of audio, ended at a word start, and each segment
// is rescored against the custom vocabulary before it joins the transcript.
#include <algorithm>
#include <cmath>

#include "voxlet/asr/streaming/unified/streaming_unified_asr_manager.h"

namespace voxlet {

void StreamingUnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                             const CtcModels& ctcModels,
                                                             const std::optional<VocabularyRescorer::Config>& config) {
  // Built before anything changes: a failure leaves the recognizer as it was.
  auto session = makeBoostingSession(vocabulary, ctcModels, config);
  SerialOperation op(mutex_, callbacks_);
  vocabularyBoosting_ = std::move(session);
  vocabAudio_.clear();
  // Anchors the emptied buffer to the end of the audio received so far, so vocabAudio_[0] is the
  // next sample to arrive. Tokens decoded from earlier audio then start before this point, which
  // is how segmentLocalTimings recognises them.
  vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<int64_t>(samples_.size());
  rescoredTranscript_ += transcriptCache_;
  transcriptCache_.clear();
  logger_.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
}

bool StreamingUnifiedAsrManager::vocabularyBoostingEnabled() {
  std::lock_guard lock(mutex_);
  return vocabularyBoosting_ != nullptr;
}

// Returns how many leading tokens form the segment. Unless forced, the scan runs backwards to the
// last word start and leaves that word behind, since later tokens may still extend it: " he",
// "llo", " wor", "ld" gives 2. A single word start at index 0 gives no cut, as the segment would
// be empty.
std::optional<size_t> StreamingUnifiedAsrManager::vocabSegmentCut(const std::vector<TokenTiming>& timings,
                                                                  bool force) {
  if (force) return timings.empty() ? std::nullopt : std::optional<size_t>(timings.size());
  for (size_t i = timings.size(); i-- > 0;)
    if (timings[i].token.starts_with(' ')) return i == 0 ? std::nullopt : std::optional<size_t>(i);
  return std::nullopt;
}

// Shifts times to count from the start of the held audio and drops tokens that begin before it.
// With a segment start of 10.0 s, a token at 10.4 s moves to 0.4 s and one at 9.9 s is left out,
// so the caller detects missing audio by comparing sizes.
std::vector<TokenTiming> StreamingUnifiedAsrManager::segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                                         double segmentStartSeconds) {
  std::vector<TokenTiming> local;
  for (const auto& t : timings) {
    if (t.startTime < segmentStartSeconds) continue;
    TokenTiming moved = t;
    moved.startTime -= segmentStartSeconds;
    moved.endTime = std::max(0.0, moved.endTime - segmentStartSeconds);
    local.push_back(std::move(moved));
  }
  return local;
}

void StreamingUnifiedAsrManager::dropVocabAudio(int64_t count) {
  if (count <= 0) return;
  count = std::min<int64_t>(count, static_cast<int64_t>(vocabAudio_.size()));
  vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + count);
  // Must advance by exactly the number of samples erased: the field is the stream position of
  // vocabAudio_'s first sample, and the token times are shifted by it.
  vocabAudioGlobalStart_ += count;
}

void StreamingUnifiedAsrManager::maybeRescoreSegment(bool force) {
  if (!vocabularyBoosting_) return;
  const auto rate = static_cast<double>(config_.sampleRate);
  // With no tokens pending, as in long silence, the buffer is capped at one encoder window instead
  // of growing. The newest audio stays because tokens still to come may lie in it.
  if (vocabTimings_.empty()) {
    const int64_t excess = static_cast<int64_t>(vocabAudio_.size()) - config_.windowSamples();
    if (excess > 0) dropVocabAudio(excess);
    return;
  }
  if (!force && static_cast<int64_t>(vocabAudio_.size()) < static_cast<int64_t>(rate * vocabSegmentSeconds)) return;
  const auto cut = vocabSegmentCut(vocabTimings_, force);
  if (!cut) return;
  const std::vector<TokenTiming> segment(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(*cut));
  std::string segmentText;
  for (const auto& t : segment) segmentText += t.token;
  const auto local = segmentLocalTimings(segment, static_cast<double>(vocabAudioGlobalStart_) / rate);
  std::string newText = segmentText;
  // Tokens decoded from audio received before boosting was configured have no
  // audio here to be spotted in: such a segment is committed as it is.
  if (local.size() == segment.size()) {
    if (auto output = vocabularyBoosting_->rescore(segmentText, local, vocabAudio_)) {
      newText = output->text;
      // Segments are appended without a separator, so a lost leading space would join this word to
      // the previous one.
      if (segmentText.starts_with(' ') && !newText.starts_with(' ')) newText.insert(0, 1, ' ');
    }
  }
  rescoredTranscript_ += newText;
  vocabTimings_.erase(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(*cut));
  if (!vocabTimings_.empty()) {
    // Keeps a short lead-in before the next pending token for the next segment. If the buffer
    // already starts later than that, nothing is dropped.
    const auto keepFrom = static_cast<int64_t>((vocabTimings_.front().startTime - vocabPreRollSeconds) * rate);
    if (vocabAudioGlobalStart_ < keepFrom)
      dropVocabAudio(std::min<int64_t>(static_cast<int64_t>(vocabAudio_.size()), keepFrom - vocabAudioGlobalStart_));
  } else {
    dropVocabAudio(static_cast<int64_t>(vocabAudio_.size()));
  }
  // Queued only when rescoring changed the text, and after the commit and erase above, so the
  // transcript read here already holds the corrected segment.
  if (newText != segmentText && partialCallback_) callbacks_.push(partialCallback_, currentTranscriptLocked());
}

}  // namespace voxlet
