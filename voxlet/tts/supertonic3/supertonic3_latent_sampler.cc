/*
 * Turns predicted durations into the noise tensor that synthesis starts from. Seconds become
 * samples, samples become whole frames rounded up, and the longest item sets the frame count of
 * the batch. Noise is drawn for the full rectangle, then the frames past each item's own length
 * are zeroed to agree with the mask. The state kept between calls is the per-thread buffer of
 * random words behind the default source.
 */
#include "voxlet/tts/supertonic3/supertonic3_latent_sampler.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <memory>
#include <system_error>

#include "voxlet/tts/supertonic3/supertonic3_constants.h"

namespace voxlet::tts {
namespace {

// Truncates toward zero, so 0.05 s at 44100 Hz gives 2205. The range is checked before the cast
// because converting a NaN or an oversized float to an integer is undefined; stopping at 2^62 also
// leaves room for the later rounding up to frames.
int64_t samplesOf(float seconds, int64_t sampleRate) {
  const float product = seconds * static_cast<float>(sampleRate);
  if (!std::isfinite(product) || product >= 0x1p62f || product <= -0x1p62f)
    throw Supertonic3Error::inferenceFailed("duration_predictor",
                                            "predicted duration " + std::to_string(seconds) + " s is out of range");
  return static_cast<int64_t>(product);
}

}  // namespace

float Supertonic3LatentSampler::systemRandom() {
  // 64 bits per draw, fetched from the kernel a few hundred draws at a time
  // (one system call per draw would cost more than the rest of the engine).
  // On the heap: a thread_local object's bytes are set up in every thread
  // the process starts, not only in those that speak.
  thread_local std::unique_ptr<std::array<uint64_t, 256>> draws;
  thread_local size_t next = 0;
  if (!draws) {
    draws = std::make_unique<std::array<uint64_t, 256>>();
    // Marks the new buffer as used up, so the first draw takes the refill path.
    next = draws->size();
  }
  auto& buffer = *draws;
  if (next == buffer.size()) {
    auto* p = reinterpret_cast<unsigned char*>(buffer.data());
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from the bytes already received. If it throws, next still equals the buffer size
    // and the following call refills from the start.
    while (got < sizeof buffer) {
      const ssize_t n = ::getrandom(p + got, sizeof buffer - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "getrandom");
      }
      got += static_cast<size_t>(n);
    }
    next = 0;
  }
  // 24 bits fit a float's significand exactly, so the largest result is 1 - 2^-24 and rounding can
  // never produce 1.0.
  return static_cast<float>(buffer[next++] & 0xFFFFFFu) * 0x1p-24f;
}

float Supertonic3LatentSampler::boxMuller(float u1, float u2) {
  const float twoPi = std::bit_cast<float>(0x40C90FDAu);  // 6.283185
  // The floor on u1 keeps the logarithm finite at 0 and bounds the result to about 4.292 in
  // magnitude.
  return std::cos(twoPi * u2) * std::sqrt(-2.0f * std::log(std::max(u1, 0.0001f)));
}

std::vector<float> Supertonic3LatentSampler::mask(const std::vector<int64_t>& lengths, int64_t maxLen) {
  const size_t row = static_cast<size_t>(std::max<int64_t>(maxLen, 0));
  std::vector<float> out(lengths.size() * row, 0.0f);
  for (size_t i = 0; i < lengths.size(); ++i)
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i * row), std::clamp<int64_t>(lengths[i], 0, maxLen), 1.0f);
  return out;
}

Supertonic3LatentSampler::Sample Supertonic3LatentSampler::sampleNoisyLatent(const std::vector<float>& durations,
                                                                             int64_t sampleRate, int64_t baseChunkSize,
                                                                             int64_t chunkCompress, int64_t latentDim,
                                                                             const RandomSource& rng) {
  Sample s;
  s.bsz = static_cast<int64_t>(durations.size());
  const float longest = durations.empty() ? 0.0f : *std::max_element(durations.begin(), durations.end());
  const int64_t wavLengthMax = samplesOf(longest, sampleRate);
  const int64_t frame = baseChunkSize * chunkCompress;
  // Rounds up to whole frames: 88200 samples with a frame of 3072 give (88200 + 3071) / 3072 = 29.
  s.length = wavLengthMax <= 0 ? 0 : (wavLengthMax + frame - 1) / frame;
  s.channels = chunkCompress * latentDim;
  s.noisyLatent.assign(static_cast<size_t>(s.bsz * s.channels * s.length), 0.0f);
  for (float& v : s.noisyLatent) {
    // Two separate statements fix the order of the draws; as arguments of one call their order
    // would be unspecified.
    const float u1 = rng();
    const float u2 = rng();
    v = boxMuller(u1, u2);
  }
  std::vector<int64_t> lengths;
  for (float d : durations) lengths.push_back(std::max<int64_t>((samplesOf(d, sampleRate) + frame - 1) / frame, 0));
  s.latentMask = mask(lengths, s.length);
  for (int64_t b = 0; b < s.bsz; ++b)
    for (int64_t c = 0; c < s.channels; ++c)
      for (int64_t t = lengths[static_cast<size_t>(b)]; t < s.length; ++t)
        s.noisyLatent[static_cast<size_t>((b * s.channels + c) * s.length + t)] = 0.0f;
  return s;
}

}  // namespace voxlet::tts
