/*
 * Keeps the newest samples in one flat buffer, tracked by a fill index and the stream time of the
 * first sample. A write lines the block up with its time stamp, appends it, shifting old samples
 * out when room runs short, and then gives ready chunks to the bound callback one by one. Polling
 * and callback delivery both go through takeChunk and so share one threshold. The platform buffer
 * overloads convert first, before the lock is taken, and end in the plain sample write.
 */
#include "voxlet/shared/audio_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace voxlet {
namespace {

const char* kindText(AudioStreamError::Kind kind) {
  switch (kind) {
    case AudioStreamError::Kind::bufferTooSmall: return "AudioStreamError.bufferTooSmall: the buffer cannot hold one chunk";
    case AudioStreamError::Kind::invalidChunkSkip: return "AudioStreamError.invalidChunkSkip: the skip must be between one sample and the chunk";
    case AudioStreamError::Kind::invalidChunkDuration: return "AudioStreamError.invalidChunkDuration: a chunk must hold at least one sample";
  }
  return "AudioStreamError";
}

// Nearest integer, ties away from zero; nothing when it does not fit.
std::optional<int64_t> roundSamples(double x) {
  // The bound lies just under the int64_t maximum of about 9.223e18, so llround cannot overflow.
  if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) return std::nullopt;
  return static_cast<int64_t>(std::llround(x));
}

AudioConverter streamConverter(double sampleRate) { return AudioConverter::withSampleRate(sampleRate); }

}  // namespace

AudioStreamError::AudioStreamError(Kind kind) : std::runtime_error(kindText(kind)), kind_(kind) {}

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkingStrategy_(chunkingStrategy),
      converter_([&] {
        // The checks run here because the body allocates the buffer and dereferences the same
        // roundings untested. A 1 s chunk with a 0.5 s skip at 16,000 Hz gives 16,000 and 8,000
        // samples and a default capacity of 24,000.
        auto size = roundSamples(chunkDuration * sampleRate);
        if (!size || *size < 1) throw AudioStreamError(AudioStreamError::Kind::invalidChunkDuration);
        auto skip = roundSamples(chunkSkip.value_or(chunkDuration) * sampleRate);
        if (!skip || *skip < 1 || *skip > *size) throw AudioStreamError(AudioStreamError::Kind::invalidChunkSkip);
        auto cap = roundSamples(sampleRate * bufferCapacitySeconds.value_or(chunkDuration + chunkSkip.value_or(chunkDuration)));
        if (!cap || *cap < *size) throw AudioStreamError(AudioStreamError::Kind::bufferTooSmall);
        return streamConverter(sampleRate);
      }()) {
  chunkSize_ = *roundSamples(chunkDuration_ * sampleRate_);
  skipSize_ = *roundSamples(chunkSkip_ * sampleRate_);
  buffer_.assign(static_cast<size_t>(*roundSamples(sampleRate_ * bufferCapacitySeconds.value_or(chunkDuration_ + chunkSkip_))), 0.0f);
  switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
      // The buffer is already zeroed, so counting the overlap as filled makes it silence. The
      // start time moves back by the same length, which leaves the first real sample at
      // streamStartTime.
      writeIndex_ = chunkSize_ - skipSize_;
      temporaryChunkSize_ = chunkSize_;
      bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
      break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
      writeIndex_ = 0;
      temporaryChunkSize_ = skipSize_;
      bufferStartTime_ = streamStartTime;
      break;
    case AudioStreamStartupStrategy::waitForFullChunk:
      writeIndex_ = 0;
      temporaryChunkSize_ = chunkSize_;
      bufferStartTime_ = streamStartTime;
      break;
  }
}

AudioStream::~AudioStream() = default;

bool AudioStream::hasNewChunk() const {
  std::shared_lock lock(mutex_);
  return writeIndex_ >= temporaryChunkSize_;
}

// When n exceeds the fill, nothing is moved and writeIndex_ goes negative: it then counts the
// samples of the coming block that must be skipped too.
void AudioStream::forgetOldest(int64_t n) {
  if (n < writeIndex_) std::memmove(buffer_.data(), buffer_.data() + n, static_cast<size_t>(writeIndex_ - n) * sizeof(float));
  writeIndex_ -= n;
  bufferStartTime_ += static_cast<double>(n) / sampleRate_;
}

// Makes room for a block and returns how many of its last samples to store. With an empty buffer,
// 40,000 incoming and both limits at 24,000, the index drops to −16,000, so 24,000 are kept and
// the index returns to 0.
int64_t AudioStream::prepareToAppend(int64_t incoming, int64_t cap, int64_t target) {
  int64_t f = writeIndex_ + incoming;
  if (f > cap) {
    forgetOldest(f - target);
    f = target;
  }
  if (f < 1) {
    // Nothing of this block is stored; a negative index carries the rest of the skip into the next
    // append.
    writeIndex_ = f;
    return 0;
  }
  if (writeIndex_ >= 0) return incoming;
  int64_t keep = incoming + writeIndex_;
  writeIndex_ = 0;
  return keep;
}

int64_t AudioStream::shiftTarget() const {
  return chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity();
}

void AudioStream::append(const float* samples, int64_t n) {
  int64_t keep = prepareToAppend(n, capacity(), shiftTarget());
  if (keep <= 0) return;
  std::memcpy(buffer_.data() + writeIndex_, samples + (n - keep), static_cast<size_t>(keep) * sizeof(float));
  writeIndex_ += keep;
}

void AudioStream::appendZeros(int64_t zeros, int64_t beforeAdding) {
  // Both limits leave room for the samples that follow the silence, so appending those shifts
  // nothing more out.
  int64_t keep = prepareToAppend(zeros, capacity() - beforeAdding, shiftTarget() - beforeAdding);
  if (keep <= 0) return;
  std::fill_n(buffer_.data() + writeIndex_, keep, 0.0f);
  writeIndex_ += keep;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
  const int64_t n = static_cast<int64_t>(samples.size());
  if (n == 0) return;
  {
    std::unique_lock lock(mutex_);
    if (atTime) {
      int64_t expectedEnd = *roundSamples(bufferStartTime_ * sampleRate_) + writeIndex_ + n;
      auto actual = roundSamples(sampleRate_ * *atTime);
      if (actual) {
        int64_t gap = *actual - expectedEnd;
        if (gap >= 1) {
          appendZeros(gap, n);
        } else if (gap < 0) {
          // Moving the index back lets the new block overwrite the overlapped samples. If the
          // block begins before the buffer does, the start time moves back instead of the index
          // staying negative.
          writeIndex_ += gap;
          if (writeIndex_ < 0) {
            bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
            writeIndex_ = 0;
          }
        }
      }
    }
    append(samples.data(), n);
  }
  auto callback = currentCallback();
  // The callback is fetched again for each chunk, so an unbind or bind made inside it applies to
  // the next one.
  while (callback) {
    auto chunk = takeChunk();
    if (!chunk) return;
    (*callback)(chunk->first, chunk->second);
    callback = currentCallback();
  }
}

void AudioStream::write(const AudioPCMBuffer& buffer, std::optional<double> atTime) {
  auto samples = converter_.resampleBuffer(buffer);
  write(std::span<const float>(samples), atTime);
}

void AudioStream::write(const AudioSampleBuffer& sampleBuffer, std::optional<double> atTime) {
  auto samples = converter_.convertBuffer(converter_.extractAVAudioPCMBuffer(sampleBuffer), converter_.targetFormat());
  write(std::span<const float>(samples), atTime);
}

std::optional<AudioStream::Chunk> AudioStream::takeChunk() {
  std::unique_lock lock(mutex_);
  const int64_t T = temporaryChunkSize_;
  if (writeIndex_ < T) return std::nullopt;
  Chunk chunk;
  if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
    chunk = {std::vector<float>(buffer_.begin(), buffer_.begin() + T), bufferStartTime_};
    // During the ramp nothing is forgotten: the next chunk starts at the same sample and is longer
    // by one skip, up to the full size.
    if (T == chunkSize_)
      forgetOldest(skipSize_);
    else
      temporaryChunkSize_ = std::min(chunkSize_, T + skipSize_);
  } else {
    // Takes the last T samples, passing over older ones; at full size only the overlap then stays
    // for the next chunk.
    chunk = {std::vector<float>(buffer_.begin() + (writeIndex_ - T), buffer_.begin() + writeIndex_),
             bufferStartTime_ + static_cast<double>(writeIndex_ - T) / sampleRate_};
    if (T == chunkSize_)
      forgetOldest(writeIndex_ - overlapSize());
    else
      temporaryChunkSize_ = std::min(chunkSize_, T + skipSize_);
  }
  return chunk;
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() { return takeChunk(); }

std::shared_ptr<const AudioStream::Callback> AudioStream::currentCallback() const {
  // The returned pointer keeps the callback alive while it runs, even if it is unbound meanwhile.
  std::shared_lock lock(mutex_);
  return callback_;
}

void AudioStream::bind(Callback callback) {
  auto stored = std::make_shared<const Callback>(std::move(callback));
  std::unique_lock lock(mutex_);
  callback_ = std::move(stored);
}

void AudioStream::detach(std::function<void()> work) {
  std::thread([work = std::move(work)] {
    // An exception leaving a thread's function would end the process through std::terminate.
    try {
      work();
    } catch (...) {
      // A detached consumer's failure has nobody to reach.
    }
  }).detach();
}

void AudioStream::bind(TaskPriority, Callback callback) {
  auto shared = std::make_shared<const Callback>(std::move(callback));
  bind([shared](const std::vector<float>& chunk, double time) {
    // The chunk is copied because the reference ends with the delivery. The stream is not
    // captured, so the thread may outlive it.
    detach([shared, chunk, time] { (*shared)(chunk, time); });
  });
}

void AudioStream::unbind() {
  std::unique_lock lock(mutex_);
  callback_.reset();
}

}  // namespace voxlet
