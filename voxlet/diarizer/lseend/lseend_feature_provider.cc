/*
 * Buffers streamed audio, computes mean-normalised log-mel frames from it and hands them out one
 * model step at a time. Audio goes into audioQueue_; processAudioQueueLocked turns whole chunks of
 * it into frames in melQueue_, and emitNextChunk pops one window of those into the shared input_.
 * The running mean and the mask position advance with the queues, so takeSnapshot, rollback and
 * reset treat them together under lock_.
 */
#include "voxlet/diarizer/lseend/lseend_feature_provider.h"

#include <algorithm>

#include "voxlet/diarizer/lseend/lseend_error.h"

namespace voxlet {

namespace {

constexpr float kLog10Scale = 0.43429446f;  // log10(e)

// Passes its argument through so that the check runs while metadata_ is initialised, the first
// member, before any queue is sized.
const LSEENDMetadata& validatedMetadata(const LSEENDMetadata& m) {
  m.validate();
  return m;
}

StreamingChunkQueue melQueueFor(const LSEENDMetadata& m) {
  return StreamingChunkQueue(m.subsampling * m.chunkSize, m.contextSize, m.contextSize + 1 - m.subsampling, m.nMels);
}

StreamingChunkQueue audioQueueFor(const LSEENDMetadata& m) {
  // With hop 80 and nFFT 256 the windows overlap by 128 + 48 = 176 samples, exactly nFFT - hop, so
  // no frame is lost or repeated at a chunk border.
  const int64_t half = m.nFFT() / 2;
  return StreamingChunkQueue(m.hopLength * m.subsampling * m.chunkSize, half, half - m.hopLength, 1);
}

}  // namespace

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> snapshot)
    : metadata_(validatedMetadata(metadata)),
      melSpectrogram_(std::make_unique<AudioMelSpectrogram>(
          static_cast<int>(metadata.sampleRate), static_cast<int>(metadata.nMels), static_cast<int>(metadata.nFFT()),
          static_cast<int>(metadata.hopLength), static_cast<int>(metadata.winLength), 0.0f, 1, 1e-10f,
          AudioMelSpectrogram::LogFloorMode::clamped, true)),
      converter_(AudioConverter::withSampleRate(static_cast<double>(metadata.sampleRate))),
      melQueue_(snapshot ? std::move(snapshot->melQueue) : melQueueFor(metadata)),
      audioQueue_(snapshot ? std::move(snapshot->audioQueue) : audioQueueFor(metadata)),
      cmnMean_(snapshot ? std::move(snapshot->cmnMean) : std::vector<float>(static_cast<size_t>(metadata.nMels), 0.0f)),
      cmnCount_(snapshot ? snapshot->cmnCount : 0),
      decoderMaskEnd_(snapshot ? snapshot->decoderMaskEnd : 0),
      flushSampleCount_(metadata.hopLength * (metadata.contextSize + metadata.convDelay * metadata.subsampling) +
                        metadata.nFFT() / 2) {
  input_ = std::make_unique<LSEENDInput>(
      metadata_, snapshot ? std::optional<LSEENDState>(std::move(snapshot->state)) : std::nullopt);
  // convDelay zeros, then chunkSize ones: the slice can slide past the zeros and then rest on ones
  // for the remainder of the stream.
  decoderMask_.assign(static_cast<size_t>(metadata.convDelay), 0.0f);
  decoderMask_.insert(decoderMask_.end(), static_cast<size_t>(metadata.chunkSize), 1.0f);
}

int64_t LSEENDFeatureProvider::readyChunks() const {
  std::lock_guard l(lock_);
  return melQueue_.readyChunks();
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
  std::vector<float> converted;
  std::span<const float> queued = samples;
  const double target = static_cast<double>(metadata_.sampleRate);
  if (sampleRate && !samples.empty() && *sampleRate != target) {
    converted = converter_.resampleWithAVAudio(samples, *sampleRate, target);
    queued = converted;
  }
  // Taken after the conversion, so a slow or failing resample neither blocks other callers nor
  // changes the queue.
  std::lock_guard l(lock_);
  audioQueue_.append(queued);
  if (eagerPreprocessing) processAudioQueueLocked();
}

int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& path) {
  const std::vector<float> samples = converter_.resampleAudioFile(path, AppLogger("LSEENDFeatureProvider"));
  std::lock_guard l(lock_);
  audioQueue_.append(samples);
  processAudioQueueLocked();
  return static_cast<int64_t>(samples.size());
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
  std::lock_guard l(lock_);
  audioQueue_.append(0.0f, flushSampleCount_);
  const int64_t chunk = audioQueue_.chunkFloats;
  const int64_t r = std::max<int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats) % chunk;
  // With a chunk of 2400 and a remainder r of 1000, pad is 1400. The second modulo turns the pad
  // for r = 0 from 2400 into 0, which avoids a needless extra chunk.
  const int64_t pad = (chunk - r) % chunk;
  if (pad > 0) audioQueue_.append(0.0f, pad);
  if (flush) processAudioQueueLocked();
}

void LSEENDFeatureProvider::processAudioQueueLocked() {
  auto slice = audioQueue_.popAllChunks();
  if (!slice) return;
  auto result = melSpectrogram_->computeFlatTransposed(*slice, 0, AudioMelSpectrogram::PaddingMode::prePadded,
                                                       std::nullopt);
  const int64_t W = metadata_.nMels;
  const int64_t frames = result.melLength;
  std::vector<float>& mel = result.mel;
  mel.resize(static_cast<size_t>(frames * W));
  for (float& v : mel) v *= kLog10Scale;
  for (int64_t f = 0; f < frames; ++f) {
    float* frame = mel.data() + f * W;
    // The mean takes in the frame before it is subtracted, so the stream's first frame becomes
    // zero. Values 2 then 4 give means 2 and 3 and outputs 0 and 1.
    cmnCount_ += 1;
    const float n = static_cast<float>(cmnCount_);
    for (int64_t j = 0; j < W; ++j) {
      float& mean = cmnMean_[static_cast<size_t>(j)];
      mean += (frame[j] - mean) / n;
      frame[j] -= mean;
    }
  }
  melQueue_.append(mel);
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
  std::lock_guard l(lock_);
  processAudioQueueLocked();
  auto window = melQueue_.popNextChunk();
  // Returning before the mask moves keeps an unsuccessful call from using up warm-up frames.
  if (!window) return nullptr;
  const int64_t chunkFrames = metadata_.chunkSize;
  const int64_t maskCount = static_cast<int64_t>(decoderMask_.size());
  // With chunkSize 2 and convDelay 3 the mask is 0 0 0 1 1. Successive calls end at 2, 4 and 5,
  // giving slices 0 0, 0 1 and 1 1 and warm-ups 2, 1 and 0.
  const int64_t end = std::min(maskCount, decoderMaskEnd_ + chunkFrames);
  decoderMaskEnd_ = end;
  const int64_t start = end - chunkFrames;
  const int64_t warmup = std::min(chunkFrames, maskCount - end);
  copyLSEENDInput(std::span<const float>(decoderMask_).subspan(static_cast<size_t>(start),
                                                               static_cast<size_t>(chunkFrames)),
                  *input_->decoderMask());
  copyLSEENDInput(*window, *input_->melFeatures());
  input_->setWarmupFrames(warmup);
  return input_.get();
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
  std::lock_guard l(lock_);
  // The state needs an explicit copy because a model step writes its new state into the same
  // arrays.
  return Snapshot{input_->state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState) {
  std::lock_guard l(lock_);
  if (!keepingState) input_->setState(std::move(snapshot.state));
  melQueue_ = std::move(snapshot.melQueue);
  audioQueue_ = std::move(snapshot.audioQueue);
  cmnMean_ = std::move(snapshot.cmnMean);
  cmnCount_ = snapshot.cmnCount;
  decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset(bool keepingState) {
  std::lock_guard l(lock_);
  std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
  cmnCount_ = 0;
  decoderMaskEnd_ = 0;
  audioQueue_.reset();
  melQueue_.reset();
  if (!keepingState) input_->resetState();
}

// Returns a copy made while the lock is still held, so the caller can inspect it while other
// threads keep feeding audio.
StreamingChunkQueue LSEENDFeatureProvider::melQueue() const {
  std::lock_guard l(lock_);
  return melQueue_;
}
StreamingChunkQueue LSEENDFeatureProvider::audioQueue() const {
  std::lock_guard l(lock_);
  return audioQueue_;
}
std::vector<float> LSEENDFeatureProvider::cmnMean() const {
  std::lock_guard l(lock_);
  return cmnMean_;
}
int64_t LSEENDFeatureProvider::cmnCount() const {
  std::lock_guard l(lock_);
  return cmnCount_;
}
int64_t LSEENDFeatureProvider::decoderMaskEnd() const {
  std::lock_guard l(lock_);
  return decoderMaskEnd_;
}

}  // namespace voxlet
