/*
 * Turns PCM buffers of one format into 32-bit float buffers of another. Each input buffer is first
 * mapped to the output's channel count in mixed_, then resampled, or passed through when the rates
 * match, and appended to pending_. convert() drains pending_ into the caller's buffer and pulls
 * more input while room is left. Mixing comes before resampling, so the resampler is created with
 * the output's channel count. Frames that do not fit stay in pending_ and open the next call's
 * output.
 */
#include "voxlet/shared/audio_format_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace voxlet {

std::unique_ptr<AudioFormatConverter> AudioFormatConverter::make(const AudioFormat& input, const AudioFormat& output,
                                                                 Quality quality) {
  // A zero count must stop here: convert() divides by the output's count and consume() by the
  // input's.
  if (input.channelCount == 0 || output.channelCount == 0) return nullptr;
  // Written as !(rate > 0) so that NaN, which fails every comparison, is refused along with zero
  // and negative rates.
  if (!(input.sampleRate > 0) || !(output.sampleRate > 0) || !std::isfinite(input.sampleRate) ||
      !std::isfinite(output.sampleRate))
    return nullptr;
  if (output.commonFormat != CommonFormat::pcmFloat32) return nullptr;
  // Three channels to one are averaged and one to three is copied, but three to two has no defined
  // mapping and is refused.
  bool channelsWork = input.channelCount == output.channelCount || output.channelCount == 1 || input.channelCount == 1;
  if (!channelsWork) return nullptr;
  std::unique_ptr<AudioFormatConverter> converter(new AudioFormatConverter(input, output, quality));
  // The constructor cannot report failure, and resampleInto() reads a null soxr_ as equal rates.
  // Without this check the samples would pass through at the wrong rate.
  if (input.sampleRate != output.sampleRate && !converter->soxr_) return nullptr;
  return converter;
}

AudioFormatConverter::AudioFormatConverter(const AudioFormat& input, const AudioFormat& output, Quality quality)
    : input_(input), output_(output), quality_(quality) {
  if (input.sampleRate != output.sampleRate) {
    soxr_error_t error = nullptr;
    // Interleaved float on both sides, the layout of mixed_ and pending_.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(quality == Quality::mastering ? SOXR_VHQ : SOXR_HQ, 0);
    soxr_ = soxr_create(input.sampleRate, output.sampleRate, output.channelCount, &error, &io, &q, nullptr);
    if (error) {
      soxr_delete(static_cast<soxr_t>(soxr_));
      soxr_ = nullptr;
    }
  }
}

AudioFormatConverter::~AudioFormatConverter() {
  if (soxr_) soxr_delete(static_cast<soxr_t>(soxr_));
}

void AudioFormatConverter::resampleInto(const float* samples, size_t frames) {
  const size_t channels = output_.channelCount;
  if (!soxr_) {
    // With equal rates the mixed frames are already final.
    pending_.insert(pending_.end(), samples, samples + frames * channels);
    return;
  }
  double ratio = output_.sampleRate / input_.sampleRate;
  // Room for the expected output plus 64 frames: 1000 frames from 44100 to 16000 Hz need 363, so
  // 427 are reserved. On a flush, frames is 0 and the 64 are the whole buffer, used repeatedly by
  // the loop.
  size_t room = static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio)) + 64;
  resampled_.resize(room * channels);
  size_t consumed = 0;
  while (true) {
    size_t used = 0, produced = 0;
    // A null input tells soxr that the stream has ended, which makes it release the frames its
    // filter still holds.
    soxr_process(static_cast<soxr_t>(soxr_), samples ? samples + consumed * channels : nullptr, samples ? frames - consumed : 0,
                 &used, resampled_.data(), room, &produced);
    pending_.insert(pending_.end(), resampled_.data(), resampled_.data() + produced * channels);
    consumed += used;
    // With input, a completely filled buffer means more output may be waiting, so the loop goes on
    // even when all frames are consumed. On a flush it runs until nothing more comes out.
    if (samples ? consumed >= frames && produced < room : produced == 0) break;
  }
}

void AudioFormatConverter::flushResampler() {
  if (soxr_) resampleInto(nullptr, 0);
}

void AudioFormatConverter::consume(const AudioPCMBuffer& buffer) {
  const uint32_t frames = buffer.frameLength();
  const uint32_t inChannels = input_.channelCount, outChannels = output_.channelCount;
  mixed_.resize(static_cast<size_t>(frames) * outChannels);
  auto floats = buffer.floatChannelData();
  // Planar float is read directly through the channel pointers; integer or interleaved input goes
  // through sampleAt().
  bool planarFloat = !floats.empty() && !input_.interleaved;
  if (outChannels == inChannels) {
    for (uint32_t c = 0; c < inChannels; ++c)
      for (uint32_t i = 0; i < frames; ++i)
        mixed_[static_cast<size_t>(i) * outChannels + c] = planarFloat ? floats[c][i] : buffer.sampleAt(c, i);
  } else if (outChannels == 1) {
    // Averaging instead of summing keeps the mix within the range of its inputs: 0.6 and 0.2 give
    // 0.4.
    const float scale = 1.0f / static_cast<float>(inChannels);
    if (planarFloat) {
      std::copy(floats[0], floats[0] + frames, mixed_.begin());
      for (uint32_t c = 1; c < inChannels; ++c)
        for (uint32_t i = 0; i < frames; ++i) mixed_[i] += floats[c][i];
      for (uint32_t i = 0; i < frames; ++i) mixed_[i] *= scale;
    } else {
      for (uint32_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (uint32_t c = 0; c < inChannels; ++c) sum += buffer.sampleAt(c, i);
        mixed_[i] = sum * scale;
      }
    }
  } else {  // a mono source copied to every output channel
    for (uint32_t i = 0; i < frames; ++i) {
      float v = planarFloat ? floats[0][i] : buffer.sampleAt(0, i);
      for (uint32_t c = 0; c < outChannels; ++c) mixed_[static_cast<size_t>(i) * outChannels + c] = v;
    }
  }
  resampleInto(mixed_.data(), frames);
}

AudioFormatConverter::OutputStatus AudioFormatConverter::convert(AudioPCMBuffer& output, const InputBlock& input,
                                                                 std::string* errorText) {
  const size_t channels = output_.channelCount;
  uint32_t written = 0;
  const uint32_t capacity = output.frameCapacity();
  // Moves as many whole frames as fit from pending_ to the output. pendingStart_ counts samples,
  // not frames, hence the factor channels throughout.
  auto drainPending = [&] {
    size_t available = (pending_.size() - pendingStart_) / channels;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(available, capacity - written));
    if (n == 0) return;
    const float* from = pending_.data() + pendingStart_;
    auto out = output.floatChannelData();
    if (output_.interleaved || channels == 1) {
      std::memcpy(out[0] + static_cast<size_t>(written) * channels, from, static_cast<size_t>(n) * channels * sizeof(float));
    } else {
      for (uint32_t i = 0; i < n; ++i)
        for (size_t c = 0; c < channels; ++c) out[c][written + i] = from[static_cast<size_t>(i) * channels + c];
    }
    pendingStart_ += static_cast<size_t>(n) * channels;
    written += n;
    if (pendingStart_ == pending_.size()) {
      pending_.clear();
      pendingStart_ = 0;
    } else if (pendingStart_ > (1u << 20)) {
      // Erasing shifts the whole remainder, so the consumed front is dropped only once it exceeds
      // 1,048,576 samples.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pendingStart_));
      pendingStart_ = 0;
    }
  };
  // Checked before any input is pulled, so a mismatched output buffer costs no audio.
  if (output.format().commonFormat != CommonFormat::pcmFloat32 || output.format().channelCount != output_.channelCount) {
    if (errorText) *errorText = "Output buffer does not match the converter's output format";
    output.setFrameLength(0);
    return OutputStatus::error;
  }
  while (true) {
    drainPending();
    // With a capacity of 0 this would hold at once, so that case goes on to consume one input
    // buffer and leaves the loop further down.
    if (written == capacity && capacity > 0) break;
    // With a non-zero capacity, pending_ is empty here. If the last frames exactly fill a buffer,
    // that call returns haveData and the next one returns endOfStream with 0 frames.
    if (ended_) {
      output.setFrameLength(written);
      return OutputStatus::endOfStream;
    }
    // A block that returns without setting the status thereby ends the stream.
    InputStatus status = InputStatus::endOfStream;
    // Output room expressed in input frames: 777 free frames at 16000 Hz ask for 2142 at 44100 Hz.
    uint32_t wanted = static_cast<uint32_t>(
        std::ceil(static_cast<double>(capacity - written) * input_.sampleRate / output_.sampleRate));
    const AudioPCMBuffer* buffer = input(std::max(wanted, 1u), status);
    if (status == InputStatus::haveData && buffer) {
      const AudioFormat& f = buffer->format();
      // The interleaved flag counts only above one channel, because mono samples lie the same way
      // in both layouts.
      if (f.channelCount != input_.channelCount || f.commonFormat != input_.commonFormat ||
          f.sampleRate != input_.sampleRate || (f.interleaved && f.channelCount > 1) != (input_.interleaved && input_.channelCount > 1)) {
        if (errorText) *errorText = "Input buffer " + f.description() + " does not match " + input_.description();
        output.setFrameLength(written);
        return OutputStatus::error;
      }
      consume(*buffer);
      if (capacity == 0) break;
    } else if (status == InputStatus::noDataNow) {
      // No flush here: the resampler keeps its history, so the next call continues without a seam.
      output.setFrameLength(written);
      return OutputStatus::inputRanDry;
    } else {
      // Also reached when the block reports haveData but returns null. ended_ is never reset, so
      // the converter is finished after this one stream.
      flushResampler();
      ended_ = true;
    }
  }
  output.setFrameLength(written);
  return OutputStatus::haveData;
}

}  // namespace voxlet
