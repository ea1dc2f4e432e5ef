/*
 * Packs sound into fixed blocks for sending and unpacks the received frames. The encoder holds
 * back samples that do not fill a block until a later call completes it, then writes each block as
 * PCM or as an Opus packet. The decoder keeps Opus state and at most one left-over sample between
 * frames, and clears both when a frame's generation changes. Frames must therefore be decoded in
 * order.
 */
#include "src/capture/playback/past_audio_codec.h"

#include <opus/opus.h>

#include <algorithm>

#include "src/core/link/live_audio.h"

namespace corvel::capture {

namespace {
// Opus never needs more for 20 ms of mono at 64 kbit/s; the frame format
// carries at most PastAudioFrame::maxPayload bytes anyway.
constexpr int kMaxPacket = 1500;
}  // namespace

PastAudioEncoder::PastAudioEncoder(core::PastAudioFormat format) : format_(format) {
  pending_.reserve(2 * blockSize);
  if (format_ != core::PastAudioFormat::opus) return;
  int error = OPUS_OK;
  encoder_ = opus_encoder_create(sampleRate, 1, OPUS_APPLICATION_AUDIO, &error);
  // Without an encoder the object stays usable, but opus then returns an empty packet for each
  // block and encode yields no payloads.
  if (error != OPUS_OK || !encoder_) {
    encoder_ = nullptr;
    return;
  }
  opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitRate));
}

PastAudioEncoder::~PastAudioEncoder() {
  if (encoder_) opus_encoder_destroy(encoder_);
}

// With one and a half blocks waiting, this returns one payload and keeps the half for the next
// call.
std::vector<core::Bytes> PastAudioEncoder::encode(const std::vector<float>& samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  std::vector<core::Bytes> payloads;
  std::size_t used = 0;
  for (; pending_.size() - used >= blockSize; used += blockSize) {
    const float* block = pending_.data() + used;
    if (format_ == core::PastAudioFormat::pcm) {
      payloads.push_back(core::LiveAudio::encode(std::vector<float>(block, block + blockSize), sampleRate));
    } else if (auto packet = opus(block); !packet.empty()) {
      payloads.push_back(std::move(packet));
    }
  }
  // Erased once after the loop, because block points into pending_ and erasing earlier would shift
  // the samples under it.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  return payloads;
}

core::Bytes PastAudioEncoder::opus(const float* block) {
  if (!encoder_) return {};
  core::Bytes packet(kMaxPacket);
  const int n = opus_encode_float(encoder_, block, static_cast<int>(blockSize), packet.data(), kMaxPacket);
  // An error drops this block only; a size past what a frame carries is never sent.
  if (n <= 0 || static_cast<std::size_t>(n) > core::PastAudioFrame::maxPayload) return {};
  packet.resize(static_cast<std::size_t>(n));
  return packet;
}

OpusPastAudioDecoder::OpusPastAudioDecoder() {
  int error = OPUS_OK;
  decoder_ = opus_decoder_create(PastAudioEncoder::sampleRate, 1, &error);
  if (error != OPUS_OK) decoder_ = nullptr;
}

OpusPastAudioDecoder::~OpusPastAudioDecoder() {
  if (decoder_) opus_decoder_destroy(decoder_);
}

void OpusPastAudioDecoder::reset() {
  if (decoder_) opus_decoder_ctl(decoder_, OPUS_RESET_STATE);
}

// A new generation is a different stretch of sound, so neither the decoder's history nor the odd
// sample may run into it. PCM payloads are returned as decoded; only Opus output is halved.
std::vector<float> OpusPastAudioDecoder::decode(const core::PastAudioFrame& frame) {
  if (generation_ != frame.generation) {
    generation_ = frame.generation;
    reset();
    carry_.reset();
  }
  if (frame.format == core::PastAudioFormat::pcm) return core::LiveAudio::decode(frame.payload);
  return halve(opus(frame.payload), carry_);
}

std::vector<float> OpusPastAudioDecoder::opus(core::ByteView payload) {
  // Refused before the library is called, because an empty packet would reach Opus as a lost one.
  if (!decoder_ || payload.empty() || payload.size() > core::PastAudioFrame::maxPayload) return {};
  std::vector<float> out(maxPacketFrames);
  const int n = opus_decode_float(decoder_, payload.data(), static_cast<opus_int32>(payload.size()), out.data(),
                                  static_cast<int>(maxPacketFrames), 0);
  if (n < 0) {
    // The next packet starts from a clean state rather than a broken one.
    reset();
    return {};
  }
  // The buffer was made for the largest packet; n is the number of samples really decoded.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Halves the sample rate by averaging neighbouring pairs, carrying an odd last sample into the
// next call so pairs run on across packets. {0.2, 0.4, 0.6} gives {0.3} and carries 0.6; a
// following {0.8} then gives {0.7}. Empty input gives no output and leaves a carried sample
// waiting.
std::vector<float> OpusPastAudioDecoder::halve(const std::vector<float>& samples, std::optional<float>& carry) {
  std::vector<float> joined;
  const std::vector<float>* in = &samples;
  if (carry) {
    joined.reserve(samples.size() + 1);
    joined.push_back(*carry);
    joined.insert(joined.end(), samples.begin(), samples.end());
    in = &joined;
    carry.reset();
  }
  std::size_t count = in->size();
  if (count % 2 == 1) {
    carry = in->back();
    --count;
  }
  std::vector<float> out(count / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = ((*in)[2 * i] + (*in)[2 * i + 1]) * 0.5f;
  return out;
}

}  // namespace corvel::capture
