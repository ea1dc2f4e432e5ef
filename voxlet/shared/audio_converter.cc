/*
 * Turns PCM buffers, float arrays, captured sample buffers and audio files into a flat float
 * vector at the target rate. In-memory input goes through convertBuffer, which uses a streaming
 * converter for one or two channels and a hand-written mix and linear interpolation for three or
 * more; input already at the target skips it in resampleBuffer and resample. Files are read in
 * chunks, mixed to mono and fed through one resampler that lives for the whole file. Failures in
 * formats, buffers and conversion surface as AudioConverterError, while a damaged file still
 * yields the part that was read.
 */
#include "voxlet/shared/audio_converter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "voxlet/shared/audio_file.h"
#include "voxlet/shared/audio_format_converter.h"

namespace voxlet {
namespace {

std::string describe(AudioConverterError::Kind kind, const std::optional<std::string>& underlying, int32_t status) {
  switch (kind) {
    case AudioConverterError::Kind::conversionFailed:
      return "Audio conversion failed: " + underlying.value_or("Unknown error");
    case AudioConverterError::Kind::sampleBufferCopyFailed:
      return "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")";
    case AudioConverterError::Kind::failedToCreateConverter: return "Failed to create audio converter";
    case AudioConverterError::Kind::failedToCreateBuffer: return "Failed to create conversion buffer";
    case AudioConverterError::Kind::sampleBufferFormatMissing:
      return "Sample buffer is missing a valid audio format description.";
    case AudioConverterError::Kind::failedToCreateSourceFormat:
      return "Failed to create a source audio format description for CMSampleBuffer.";
  }
  return {};
}

// NaN fails the first test; infinity passes it and needs the second.
bool validRate(double rate) { return rate > 0 && std::isfinite(rate); }

AudioFormat monoFormat(double rate) {
  if (!validRate(rate)) throw AudioConverterError(AudioConverterError::Kind::failedToCreateSourceFormat);
  return AudioFormat::monoFloat(rate);
}

// Guards the narrowing to uint32_t, since casting a negative, NaN or too large double is
// undefined. Fractions are cut off, so callers that need room for a partial frame apply ceil
// first.
uint32_t checkedFrames(double frames) {
  if (!(frames >= 0) || frames > static_cast<double>(std::numeric_limits<uint32_t>::max()))
    throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
  return static_cast<uint32_t>(frames);
}

AudioPCMBuffer makeBuffer(const AudioFormat& format, uint32_t capacity) {
  // Folds the constructor's invalid_argument and a failed allocation into this module's own error
  // type, so callers handle one kind of exception.
  try {
    return AudioPCMBuffer(format, capacity);
  } catch (const std::exception&) {
    throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
  }
}

// The input block that hands over one buffer once, then reports the end.
AudioFormatConverter::InputBlock oneShot(const AudioPCMBuffer& buffer, bool& delivered) {
  // The lambda holds references, so both the buffer and the flag must outlive it. Keeping the flag
  // with the caller lets copies of the lambda share it, and the buffer is handed over just once.
  return [&buffer, &delivered](uint32_t, AudioFormatConverter::InputStatus& status) -> const AudioPCMBuffer* {
    if (delivered) {
      status = AudioFormatConverter::InputStatus::endOfStream;
      return nullptr;
    }
    delivered = true;
    status = AudioFormatConverter::InputStatus::haveData;
    return &buffer;
  };
}

void appendFirstChannel(const AudioPCMBuffer& buffer, std::vector<float>& out) {
  auto data = buffer.floatChannelData();
  if (data.empty() || buffer.frameLength() == 0) return;
  uint32_t channels = buffer.format().channelCount;
  if (buffer.format().interleaved && channels > 1) {
    // Channel 0 of interleaved audio lies channels apart: in stereo, elements 0, 2, 4 and so on
    // are taken.
    for (uint32_t i = 0; i < buffer.frameLength(); ++i) out.push_back(data[0][static_cast<size_t>(i) * channels]);
  } else {
    out.insert(out.end(), data[0], data[0] + buffer.frameLength());
  }
}

}  // namespace

AudioConverterError::AudioConverterError(Kind kind, const std::optional<std::string>& underlying, int32_t status)
    : std::runtime_error(describe(kind, underlying, status)), kind_(kind), status_(status) {}

std::string shortestDecimal(double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  std::string s(text, end);
  // Whole numbers get a decimal part so they still read as floating point: 16000 becomes 16000.0.
  // Text with an exponent, such as 1e+05, stays as it is, as do infinity and NaN.
  if (ec == std::errc() && std::isfinite(value) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(targetFormat.value_or(AudioFormat::monoFloat(16000))), debug_(debug) {}

AudioConverter AudioConverter::withSampleRate(double sampleRate, bool debug) {
  // monoFormat checks the rate here, so a bad one throws at construction; the plain constructor
  // takes its format unchecked.
  return AudioConverter(monoFormat(sampleRate), debug);
}

bool AudioConverter::isTargetFormat(const AudioFormat& format) const {
  return format.sampleRate == targetFormat_.sampleRate && format.channelCount == targetFormat_.channelCount &&
         format.commonFormat == targetFormat_.commonFormat && format.interleaved == targetFormat_.interleaved;
}

std::vector<float> AudioConverter::resampleBuffer(const AudioPCMBuffer& buffer) const {
  // A full format match needs no conversion, so the first channel is copied out directly.
  if (isTargetFormat(buffer.format())) {
    std::vector<float> out;
    appendFirstChannel(buffer, out);
    return out;
  }
  return convertBuffer(buffer, targetFormat_);
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
  // Empty input returns before the source rate is looked at, so a bad rate throws only when there
  // are samples to convert.
  if (samples.empty()) return {};
  if (sampleRate == targetFormat_.sampleRate) return {samples.begin(), samples.end()};
  return resampleWithAVAudio(samples, sampleRate, targetFormat_.sampleRate);
}

std::vector<float> AudioConverter::resampleWithAVAudio(std::span<const float> samples, double from, double to) const {
  AudioFormat source = monoFormat(from);
  // checkedFrames runs first, so the later cast of the sample count to uint32_t can't wrap.
  AudioPCMBuffer buffer = makeBuffer(source, checkedFrames(static_cast<double>(samples.size())));
  buffer.setFrameLength(static_cast<uint32_t>(samples.size()));
  if (!samples.empty()) std::memcpy(buffer.floatChannelData()[0], samples.data(), samples.size() * sizeof(float));
  return convertBuffer(buffer, monoFormat(to));
}

std::vector<float> AudioConverter::convertBuffer(const AudioPCMBuffer& buffer, const AudioFormat& format) const {
  // Three or more channels bypass the converter and come back as an equal-weight mono mix.
  if (buffer.format().channelCount >= 3) return linearResample(buffer, format);
  auto converter = AudioFormatConverter::make(buffer.format(), format, AudioFormatConverter::Quality::mastering);
  if (!converter) throw AudioConverterError(AudioConverterError::Kind::failedToCreateConverter);
  // Output frames are estimated from the rate ratio, rounded up: 100 frames from 44100 to 16000 Hz
  // are 36.28 and give 37. The estimate need not be exact, because the drain loop collects
  // whatever did not fit.
  uint32_t estimate = checkedFrames(
      std::ceil(format.sampleRate / buffer.format().sampleRate * static_cast<double>(buffer.frameLength())));
  std::vector<float> result;
  result.reserve(estimate);
  bool delivered = false;
  auto input = oneShot(buffer, delivered);
  std::string errorText;
  AudioPCMBuffer output = makeBuffer(format, estimate);
  auto status = converter->convert(output, input, &errorText);
  if (status == AudioFormatConverter::OutputStatus::error) throw AudioConverterError::conversionFailed(errorText);
  appendFirstChannel(output, result);
  // Keeps calling with fresh 4096-frame buffers until the converter reports the end. By then the
  // one-shot input answers endOfStream, which lets the converter release samples it still holds;
  // stopping after the first call could lose the tail.
  while (status != AudioFormatConverter::OutputStatus::endOfStream) {
    AudioPCMBuffer drain = makeBuffer(format, 4096);
    status = converter->convert(drain, input, &errorText);
    if (status == AudioFormatConverter::OutputStatus::error) throw AudioConverterError::conversionFailed(errorText);
    appendFirstChannel(drain, result);
  }
  if (debug_) {
    double ratio = static_cast<double>(result.size()) / static_cast<double>(buffer.frameLength());
    logger_.debug("Audio conversion: " + std::to_string(buffer.frameLength()) + " samples \u2192 " +
                  std::to_string(result.size()) + " samples, ratio: " + shortestDecimal(ratio));
  }
  return result;
}

std::vector<float> AudioConverter::linearResample(const AudioPCMBuffer& buffer, const AudioFormat& format) const {
  auto channels = buffer.floatChannelData();
  // No channel pointers means the samples are not float32, which this path refuses. The pointers
  // serve only as that check; samples are read through sampleAt, which handles both layouts.
  if (channels.empty()) throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
  const uint32_t C = buffer.format().channelCount;
  const size_t N = buffer.frameLength();
  const float scale = 1.0f / static_cast<float>(C);
  std::vector<float> mono(N, 0.0f);
  for (size_t i = 0; i < N; ++i) {
    float sum = 0;
    for (uint32_t c = 0; c < C; ++c) sum += buffer.sampleAt(c, static_cast<uint32_t>(i));
    mono[i] = scale * sum;
  }
  if (buffer.format().sampleRate == format.sampleRate) return mono;
  double ratio = buffer.format().sampleRate / format.sampleRate;
  // The ratio is source frames per output frame. From 24000 to 16000 Hz it is 1.5, so 10 frames
  // give 6 outputs, and output 1 sits at position 1.5, halfway between mono[1] and mono[2].
  size_t count = static_cast<size_t>(static_cast<double>(N) / ratio);
  std::vector<float> out(count, 0.0f);
  for (size_t i = 0; i < count; ++i) {
    double position = ratio * static_cast<double>(i);
    size_t k = static_cast<size_t>(position);
    // The N > 0 test comes first because N - 1 would wrap around for an empty buffer.
    if (N > 0 && k < N - 1) {
      float f = static_cast<float>(position - static_cast<double>(k));
      out[i] = (1 - f) * mono[k] + mono[k + 1] * f;
    } else if (k < N) {
      // The last sample has no right neighbour and is repeated. Going from 8000 to 16000 Hz with 4
      // frames, output 7 falls at 3.5 and takes mono[3].
      out[i] = mono[k];
    }
  }
  if (debug_) {
    logger_.debug("Manual resampling: " + std::to_string(C) + " channels \u2192 mono, " +
                  shortestDecimal(buffer.format().sampleRate) + "Hz \u2192 " + shortestDecimal(format.sampleRate) + "Hz");
  }
  return out;
}

std::string AudioFileSamples::cutShortNote(const std::filesystem::path& file, double sampleRate) const {
  // The voxlet:: prefix is required: inside this method the plain name finds the member and hides
  // the free function. Length in seconds is samples over rate, so 32000 at 16000 Hz is 2.0, and a
  // rate of zero gives 0.0 instead of a division by zero.
  return voxlet::cutShortNote(file, cutShort.value_or("complete"),
                              sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0.0);
}

AudioFileSamples AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
  AudioFile file(path);
  const AudioFormat& format = file.processingFormat();
  const double rate = format.sampleRate;
  const double target = targetFormat_.sampleRate;
  // Reads about one second at a time, but at least 4096 frames: 44100 frames at 44100 Hz, 4096 at
  // 2000 Hz.
  const uint32_t readSize = static_cast<uint32_t>(std::max(std::floor(rate), 4096.0));
  AudioFileSamples out;
  std::vector<float>& result = out.samples;
  result.reserve(static_cast<size_t>(static_cast<double>(file.length()) * target / rate) + 16);

  // The rate changes as the file streams: one resampler keeps its state from
  // chunk to chunk, so the result equals one pass over the whole file.
  std::unique_ptr<AudioFormatConverter> resampler;
  if (rate != target) {
    resampler = AudioFormatConverter::make(monoFormat(rate), monoFormat(target), AudioFormatConverter::Quality::mastering);
    if (!resampler) throw AudioConverterError(AudioConverterError::Kind::failedToCreateConverter);
  }
  AudioPCMBuffer chunk = makeBuffer(format, readSize);
  AudioPCMBuffer monoChunk = makeBuffer(monoFormat(rate), readSize);
  // Holds one resampled chunk plus 64 spare frames: 44100 frames to 16000 Hz need 16000, so 16064
  // are allocated. Output beyond that is fetched by the loop in pump.
  AudioPCMBuffer converted = makeBuffer(monoFormat(target), checkedFrames(std::ceil(readSize * target / rate)) + 64);
  size_t collected = 0;
  bool ended = false;
  const AudioPCMBuffer* pendingInput = nullptr;
  // Hands over the pending chunk once, then says noDataNow while the file goes on. Answering
  // endOfStream between chunks would tell the resampler to finish early and break the continuous
  // pass.
  auto input = [&](uint32_t, AudioFormatConverter::InputStatus& status) -> const AudioPCMBuffer* {
    if (pendingInput) {
      status = AudioFormatConverter::InputStatus::haveData;
      auto* b = pendingInput;
      pendingInput = nullptr;
      return b;
    }
    status = ended ? AudioFormatConverter::InputStatus::endOfStream : AudioFormatConverter::InputStatus::noDataNow;
    return nullptr;
  };
  auto pump = [&] {
    std::string errorText;
    while (true) {
      auto status = resampler->convert(converted, input, &errorText);
      if (status == AudioFormatConverter::OutputStatus::error) throw AudioConverterError::conversionFailed(errorText);
      appendFirstChannel(converted, result);
      // Any status but haveData ends this round: the resampler either wants the next chunk or has
      // finished.
      if (status != AudioFormatConverter::OutputStatus::haveData) break;
    }
  };
  while (true) {
    try {
      file.read(chunk, readSize);
    } catch (const AudioFileError& error) {
      // A damaged recording is worth what could be read of it; only a file
      // that gives nothing at all is an error.
      if (collected == 0) throw;
      // Leaves the read loop but not the method, so the resampler is still flushed below and the
      // samples read so far are kept complete.
      out.cutShort = error.what();
      break;
    }
    if (chunk.frameLength() == 0) break;
    // File chunks are planar float: average the channels straight into the mono chunk.
    const uint32_t frames = chunk.frameLength();
    auto planes = chunk.floatChannelData();
    float* mono = monoChunk.floatChannelData()[0];
    // The first plane is copied and the others are added to it, then the sum is scaled by one over
    // the channel count. A mono file needs only the copy.
    std::memcpy(mono, planes[0], frames * sizeof(float));
    if (planes.size() > 1) {
      for (size_t c = 1; c < planes.size(); ++c)
        for (uint32_t i = 0; i < frames; ++i) mono[i] += planes[c][i];
      const float scale = 1.0f / static_cast<float>(planes.size());
      for (uint32_t i = 0; i < frames; ++i) mono[i] *= scale;
    }
    monoChunk.setFrameLength(frames);
    // Counts source frames rather than output, because the resampler may have taken input without
    // returning samples yet.
    collected += frames;
    if (!resampler) {
      result.insert(result.end(), mono, mono + frames);
      continue;
    }
    // pendingInput points at monoChunk, which the next read overwrites, so pump must run before
    // the loop goes round again.
    pendingInput = &monoChunk;
    pump();
  }
  // A file that ends at once without a read error returns no samples and leaves cutShort unset.
  if (collected == 0) {
    result.clear();
    return out;
  }
  if (resampler) {
    // The flag must be set before the last pump; otherwise the input block would answer noDataNow
    // and the held-back tail would never come out.
    ended = true;
    pump();
  }
  // A reason caught from a read error takes precedence over the file's own verdict.
  if (!out.cutShort) out.cutShort = file.endedShort();
  return out;
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path, const AppLogger& logger) const {
  AudioFileSamples audio = resampleAudioFile(path);
  if (audio.truncated()) logger.warning(audio.cutShortNote(path, targetFormat_.sampleRate));
  // The explicit move is needed because a member of a local object is not moved implicitly on
  // return; without it the samples would be copied.
  return std::move(audio.samples);
}

AudioPCMBuffer AudioConverter::extractAVAudioPCMBuffer(const AudioSampleBuffer& sampleBuffer) const {
  if (!sampleBuffer.formatDescription)
    throw AudioConverterError(AudioConverterError::Kind::sampleBufferFormatMissing);
  auto format = sampleBuffer.formatDescription->audioFormat();
  if (!format) throw AudioConverterError(AudioConverterError::Kind::failedToCreateSourceFormat);
  // A negative numSamples fails here as failedToCreateBuffer, before any copy is tried.
  uint32_t frames = checkedFrames(static_cast<double>(sampleBuffer.numSamples));
  AudioPCMBuffer buffer = makeBuffer(*format, frames);
  // copyPCMData doesn't set the length, and with the initial 0 the converted result would be
  // empty.
  buffer.setFrameLength(frames);
  if (frames > 0) {
    int32_t status = sampleBuffer.copyPCMData(0, frames, buffer);
    if (status != 0) throw AudioConverterError::sampleBufferCopyFailed(status);
  }
  return buffer;
}

std::vector<float> AudioConverter::resampleSampleBuffer(const AudioSampleBuffer& sampleBuffer) const {
  // The extracted buffer is a temporary that lives until the whole call returns, which covers the
  // references held by the input block. Audio already in the target format still goes through
  // convertBuffer, unlike in resampleBuffer.
  return convertBuffer(extractAVAudioPCMBuffer(sampleBuffer), targetFormat_);
}

}  // namespace voxlet
