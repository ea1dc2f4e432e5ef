/*
 * Speech detection runs in two stages: models turn audio into one silence probability per frame,
 * and plain arithmetic turns that track into segments. `detect` joins them, with
 * `silenceProbabilities` walking the audio in overlapping chunks, `chunkSilence` running the
 * preprocessor on each one and `scoreFrames` feeding its features to the scorer in fixed sizes.
 * The lock is held for the whole chunk walk and covers only the model stage; `decide` is static
 * and works on its argument alone. Frame index is the shared time base: frame i begins at i * 160
 * samples, or i * 10 ms.
 */
#include "voxlet/vad/fsmn/fsmn_vad_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/shared/array_reading.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_converter.h"
#include "voxlet/shared/log_numbers.h"

namespace voxlet {

namespace {

constexpr float kSpeechThreshold = 0.2f;
constexpr int kFsmnWindow = 20;
// Counts are speech frames among the last `kFsmnWindow`. Speech begins at 15 or more and lasts
// only while 16 or more remain, so a count that drops to 15 ends it.
constexpr int kStartCount = 15;
constexpr int kStayCount = 16;
// These lengths are in 10 ms frames. The lead (35) is shorter than the back-off (70), so a segment
// that opens after a hangover cannot reach back into the one before it.
constexpr int64_t kStartLead = 35;
constexpr int kHangover = 80;
constexpr int64_t kEndBackOff = 70;
constexpr int64_t kLongestSegment = 6000;
constexpr int64_t kOverlap = 2;

}  // namespace

FsmnVadManager::FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

std::unique_ptr<FsmnVadManager> FsmnVadManager::load(const download::ProgressHandler& progressHandler) {
  return std::make_unique<FsmnVadManager>(FsmnVadModels::load(FsmnVadModels::download(false, progressHandler)));
}

// The lock is released before `decide` runs. It is not recursive, so a caller must not already
// hold it here.
std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) {
  return decide(silenceProbabilities(audio));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const std::filesystem::path& audioURL) {
  return detect(AudioConverter().resampleAudioFile(audioURL, AppLogger("FsmnVadManager")));
}

// Keeps `probabilities.size()` equal to the number of frames covered since sample 0, from which
// the next start is computed. A full chunk gives 488320 / 160 = 3052 frames, so the next one
// starts at (3052 - 2) * 160 = 488000. Empty audio runs no model.
std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) {
  std::lock_guard lock(mutex_);
  std::vector<float> probabilities;
  const int64_t length = static_cast<int64_t>(audio.size());
  int64_t start = 0;
  bool first = true;
  while (start < length) {
    const int64_t end = std::min(start + chunkLength, length);
    const auto chunk = chunkSilence(audio.subspan(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    // The first two frames of a later chunk are ones already stored, so they are skipped to keep
    // indices aligned with time.
    const size_t drop = first ? 0 : kOverlap;
    // A short tail may yield nothing beyond the overlap; it adds no frames and ends the walk.
    if (chunk.size() <= drop) break;
    probabilities.insert(probabilities.end(), chunk.begin() + static_cast<std::ptrdiff_t>(drop), chunk.end());
    if (start + chunkLength >= length) break;
    // The next chunk starts two frames before the end of what is covered; a
    // preprocessor that gave too few frames to move forward ends the walk
    // instead of starting again at (or before) the same place.
    const int64_t next = (static_cast<int64_t>(probabilities.size()) - kOverlap) * frameHop;
    if (next <= start) break;
    start = next;
    first = false;
  }
  return probabilities;
}

std::vector<float> FsmnVadManager::chunkSilence(std::span<const float> chunk) {
  const int64_t n = static_cast<int64_t>(chunk.size());
  auto waveform = ml::MLMultiArray::make({1, n}, ml::MLMultiArrayDataType::float32);
  float* w = waveform->data<float>();
  // Brings samples from the -1 to 1 range to 16-bit magnitude: 0.5 becomes 16384.
  for (int64_t i = 0; i < n; ++i) w[i] = chunk[static_cast<size_t>(i)] * waveformScale;
  const auto out = models_.preprocessor->prediction(
      ml::MLDictionaryFeatureProvider({{"waveform", ml::MLFeatureValue::multiArray(waveform)}}));
  const auto features = arrayOutput(*out, "features");
  if (!features) throw ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`");
  // The width must be checked before scoring, because `scoreFrames` computes flat offsets as frame
  // * 400. Zero frames pass and give an empty result.
  const auto& shape = features->shape();
  if (shape.size() != 3 || shape[0] != 1 || shape[2] != featureWidth)
    throw ASRError::processingFailed("FSMN-VAD preprocessor produced `features` of shape " + shapeText(shape) +
                                     ", expected [1, frames, 400]");
  const int64_t frames = shape[1];
  std::vector<float> silence;
  silence.reserve(static_cast<size_t>(frames));
  // More frames than the largest scorer input are scored piece by piece.
  for (int64_t from = 0; from < frames; from += buckets[3]) {
    const auto piece = scoreFrames(*features, from, std::min(buckets[3], frames - from));
    silence.insert(silence.end(), piece.begin(), piece.end());
  }
  return silence;
}

std::vector<float> FsmnVadManager::scoreFrames(const ml::MLMultiArray& features, int64_t from, int64_t count) {
  // Picks the smallest input that fits: 512 frames stay at 512, 513 go to 1024. `count` must not
  // exceed 3072, or the search finds nothing to dereference; `chunkSilence` caps it.
  const int64_t bucket = *std::find_if(std::begin(buckets), std::end(buckets), [&](int64_t b) { return b >= count; });
  auto feats = ml::MLMultiArray::make({1, bucket, featureWidth}, ml::MLMultiArrayDataType::float32);
  float* f = feats->data<float>();
  const int64_t values = count * featureWidth;
  const int64_t offset = from * featureWidth;
  // A block copy is valid only for contiguous float32 values; other layouts or types are read and
  // converted one by one.
  if (features.dataType() == ml::MLMultiArrayDataType::float32 && features.isDense()) {
    std::memcpy(f, features.data<float>() + offset, static_cast<size_t>(values) * sizeof(float));
  } else {
    for (int64_t i = 0; i < values; ++i) f[i] = static_cast<float>(features.number(offset + i));
  }
  const auto out =
      models_.scorer->prediction(ml::MLDictionaryFeatureProvider({{"feats", ml::MLFeatureValue::multiArray(feats)}}));
  const auto scores = arrayOutput(*out, "scores");
  if (!scores) throw ASRError::processingFailed("FSMN-VAD scorer produced no `scores`");
  const auto& shape = scores->shape();
  // Compared with `count`, not the bucket, since only the first `count` rows are read.
  if (shape.size() != 3 || shape[0] != 1 || shape[1] < count || shape[2] < 1)
    throw ASRError::processingFailed("FSMN-VAD scorer produced `scores` of shape " + shapeText(shape) +
                                     ", expected [1, " + std::to_string(bucket) + ", classes]");
  std::vector<float> silence(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    // Class 0 is the silence probability; other classes are ignored.
    const int64_t at[3] = {0, i, 0};
    silence[static_cast<size_t>(i)] = static_cast<float>(scores->number(std::span<const int64_t>(at)));
  }
  return silence;
}

std::vector<FsmnVadSegment> FsmnVadManager::decide(std::span<const float> silence) {
  std::vector<FsmnVadSegment> segments;
  int ring[kFsmnWindow] = {};
  int count = 0;
  bool speech = false;
  std::optional<int64_t> open;
  // A segment that follows a length cut starts at the cut, never before it,
  // so clips taken by segment do not hold the same audio twice.
  int64_t opensFrom = 0;
  int silentRun = 0;
  const int64_t frames = static_cast<int64_t>(silence.size());
  for (int64_t i = 0; i < frames; ++i) {
    const float p = silence[static_cast<size_t>(i)];
    const int flag = (!std::isnan(p) && p <= kSpeechThreshold) ? 1 : 0;
    int& slot = ring[i % kFsmnWindow];
    // Running sum: the slot still holds the flag from 20 frames ago, which leaves as the new one
    // enters. The ring starts at zero, so nothing can trigger before the 15th frame.
    count += flag - slot;
    slot = flag;
    speech = speech ? count >= kStayCount : count >= kStartCount;
    if (speech) {
      if (!open) open = std::max<int64_t>(opensFrom, i - kStartLead);
      silentRun = 0;
    } else if (open) {
      // Speech returning before 80 silent frames resets the run, so shorter pauses stay inside one
      // segment.
      if (++silentRun >= kHangover) {
        segments.push_back({*open * 10, (i - kEndBackOff) * 10});
        open.reset();
        silentRun = 0;
        continue;
      }
    }
    // Tested on each frame while open, silent ones included, so no segment exceeds 60 s. The ring
    // keeps its counts, so continuing speech reopens on the next frame.
    if (open && i - *open >= kLongestSegment) {
      segments.push_back({*open * 10, i * 10});
      open.reset();
      opensFrom = i;
      speech = false;
    }
  }
  if (open) segments.push_back({*open * 10, frames * 10});
  return segments;
}

}  // namespace voxlet
