// The sound of a streamed past session at both ends.
//
// On the recording machine a PastAudioEncoder turns the player's 48 kHz mono
// samples into one payload per 20 ms block (960 samples): an Opus packet
// (48 kHz mono, 64 kbit/s) or 16-bit little-endian PCM already halved to
// 24 kHz (480 samples in 960 bytes). Samples short of a whole block wait for
// the next call. One encoder serves one generation of a stream; the player
// replaces it (and drops what it holds) with every new segment.
//
// On the viewer a PastAudioDecoder turns each past-audio frame back into
// 24 kHz mono samples. A frame of a new generation resets the Opus decoder
// and the odd sample carried between packets, so sound after a seek never
// starts from the old segment's state.
//
// Neither has a lock: an encoder lives on its player's queue, a decoder on the
// link client's queue. Neither throws after construction; a codec that cannot
// be made or a packet that fails to code yields nothing for that block, and
// the next block codes from a clean state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "src/capture/link/internet_join.h"
#include "src/core/link/bytes.h"
#include "src/core/link/past_playback.h"

struct OpusEncoder;
struct OpusDecoder;

namespace corvel::capture {

class PastAudioEncoder final {
 public:
  static constexpr std::size_t blockSize = 960;  // 20 ms at 48 kHz
  static constexpr int sampleRate = 48'000;
  static constexpr int bitRate = 64'000;

  explicit PastAudioEncoder(core::PastAudioFormat format);
  ~PastAudioEncoder();
  PastAudioEncoder(const PastAudioEncoder&) = delete;
  PastAudioEncoder& operator=(const PastAudioEncoder&) = delete;

  // One payload per whole block now available, in order; the rest waits.
  std::vector<core::Bytes> encode(const std::vector<float>& samples);

  core::PastAudioFormat format() const { return format_; }
  std::size_t pendingCount() const { return pending_.size(); }

 private:
  core::Bytes opus(const float* block);

  core::PastAudioFormat format_;
  OpusEncoder* encoder_ = nullptr;
  std::vector<float> pending_;
};

// The viewer's decoder of both forms (Opus and PCM), named for the one that
// needs a codec.
class OpusPastAudioDecoder final : public PastAudioDecoder {
 public:
  static constexpr std::size_t maxPacketFrames = 5760;  // 120 ms at 48 kHz

  OpusPastAudioDecoder();
  ~OpusPastAudioDecoder() override;
  OpusPastAudioDecoder(const OpusPastAudioDecoder&) = delete;
  OpusPastAudioDecoder& operator=(const OpusPastAudioDecoder&) = delete;

  // 24 kHz mono samples of one frame; possibly none.
  std::vector<float> decode(const core::PastAudioFrame& frame) override;

  // 48 kHz to 24 kHz by averaging pairs, paired continuously across calls:
  // an odd sample left over waits in `carry` for the next call.
  static std::vector<float> halve(const std::vector<float>& samples, std::optional<float>& carry);

 private:
  std::vector<float> opus(core::ByteView payload);
  void reset();

  OpusDecoder* decoder_ = nullptr;
  std::optional<std::uint32_t> generation_;
  std::optional<float> carry_;
};

}  // namespace corvel::capture
