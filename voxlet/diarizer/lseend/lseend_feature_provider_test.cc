#include "voxlet/diarizer/lseend/lseend_feature_provider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "voxlet/diarizer/lseend/lseend_error.h"
#include "voxlet/diarizer/testing/conversation_fixture.h"
#include "voxlet/diarizer/lseend/testing/lseend_test_support.h"

namespace voxlet {
namespace lseend_feature_provider_test {

using testing::standInMetadata;

// A fixed seed gives the same samples on every run, so a failure can be repeated.
std::vector<float> noise(size_t n, unsigned seed = 3) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> x(n);
  for (auto& v : x) v = d(rng);
  return x;
}

// Owns copies of one step's data, since emitNextChunk refills the same input each time; equality
// compares the floats exactly.
struct Chunk {
  std::vector<float> features, mask;
  int64_t warmup;
  bool operator==(const Chunk&) const = default;
};

std::vector<Chunk> drainChunks(LSEENDFeatureProvider& p) {
  std::vector<Chunk> out;
  while (LSEENDInput* in = p.emitNextChunk())
    out.push_back({in->melFeatures()->toFloats(), in->decoderMask()->toFloats(), in->warmupFrames()});
  return out;
}

// Samples per model step at the stand-in's geometry (8 kHz, hop 80, 10 mel frames per output frame).
int64_t samplesPerChunk(const LSEENDMetadata& m) { return m.hopLength * m.subsampling * m.chunkSize; }

TEST(LSEENDFeatureProviderTest, NothingIsReadyBeforeAWholeWindow) {
  const LSEENDMetadata m = standInMetadata(2);
  LSEENDFeatureProvider p(m);
  // An empty piece must not reach the converter even though its rate differs from the model's.
  p.enqueueAudio(std::vector<float>{}, 16000.0, true);
  EXPECT_EQ(p.audioQueue().unreadFloats(), m.nFFT() / 2);  // only the left padding
  // At hop 80 and nFFT 256 a window needs 1600 + 176 samples, but only 128 + 1599 are queued here.
  p.enqueueAudio(noise(static_cast<size_t>(samplesPerChunk(m)) - 1), std::nullopt, true);
  EXPECT_EQ(p.readyChunks(), 0);
  EXPECT_EQ(p.cmnCount(), 0);  // not one audio chunk: no features
  EXPECT_EQ(p.emitNextChunk(), nullptr);
  p.enqueueAudio(noise(static_cast<size_t>(3 * samplesPerChunk(m))), std::nullopt, true);
  // The queue has now taken 128 + 6399 samples in all; less the 176 of overlap that is 3 whole
  // chunks of 1600, or 60 frames.
  EXPECT_EQ(p.cmnCount(), 3 * m.subsampling * m.chunkSize);
  EXPECT_EQ(p.readyChunks(), 3);
}

TEST(LSEENDFeatureProviderTest, FeaturesAreLog10MelWithARunningMeanTakenOff) {
  const LSEENDMetadata m = standInMetadata(1);
  LSEENDFeatureProvider p(m);
  const auto audio = noise(static_cast<size_t>(4 * samplesPerChunk(m)), 5);
  p.enqueueAudio(audio, std::nullopt, false);
  LSEENDInput* in = p.emitNextChunk();
  ASSERT_NE(in, nullptr);
  const auto features = in->melFeatures()->toFloats();
  // The same frames computed directly: the stream padded with nFFT/2 zeros in front.
  AudioMelSpectrogram mel(8000, 23, 256, 80, 200, 0.0f, 1, 1e-10f, AudioMelSpectrogram::LogFloorMode::clamped, true);
  // The direct call adds no padding of its own, so the zeros that the provider's queue starts with
  // are put in by hand.
  std::vector<float> padded(static_cast<size_t>(m.nFFT() / 2), 0.0f);
  padded.insert(padded.end(), audio.begin(), audio.end());
  auto direct = mel.computeFlatTransposed(padded, 0, AudioMelSpectrogram::PaddingMode::prePadded, std::nullopt);
  std::vector<double> mean(23, 0.0);
  const int64_t W = m.nMels;
  // The first window: contextSize zero frames, then the stream's frames.
  for (int64_t k = 0; k < m.contextSize * W; ++k) ASSERT_EQ(features[static_cast<size_t>(k)], 0.0f);
  for (int64_t f = 0; f < m.melFrames() - m.contextSize; ++f)
    for (int64_t j = 0; j < W; ++j) {
      const double value = direct.mel[static_cast<size_t>(f * W + j)] * 0.43429446;
      // Same order as the provider, mean first and then the difference, but in double precision;
      // the tolerance of 2e-4 leaves room for the float rounding there.
      mean[static_cast<size_t>(j)] += (value - mean[static_cast<size_t>(j)]) / static_cast<double>(f + 1);
      EXPECT_NEAR(features[static_cast<size_t>((m.contextSize + f) * W + j)], value - mean[static_cast<size_t>(j)], 2e-4);
    }
}

TEST(LSEENDFeatureProviderTest, DrainedStreamsEndOnAWholeChunk) {
  for (int64_t n : {0, 1, 799, 800, 1234, 5000}) {
    const LSEENDMetadata m = standInMetadata(3);
    LSEENDFeatureProvider p(m);
    p.enqueueAudio(noise(static_cast<size_t>(n)), std::nullopt, false);
    p.drainRightContextWithSilence(false);
    const auto q = p.audioQueue();
    EXPECT_EQ((q.unreadFloats() - q.contextFloats) % q.chunkFloats, 0) << n;
    // At least the full flush silence must be queued; the pad that completes a chunk may add more.
    EXPECT_GE(q.unreadFloats() - q.contextFloats, n + p.flushSampleCount() - m.nFFT() / 2) << n;
  }
}

TEST(LSEENDFeatureProviderTest, TheFirstConvDelayFramesOfAStreamAreWarmUp) {
  struct Case {
    int64_t chunkSize, convDelay;
    std::vector<int64_t> warmups;
  };
  // For chunkSize 1 and convDelay 2 the mask 0 0 1 is read one entry at a time, so two steps are
  // warm-up; for 5 and 2 the first step covers both zeros.
  const std::vector<Case> cases = {{5, 2, {2, 0, 0}}, {1, 2, {1, 1, 0}}, {3, 0, {0, 0, 0}}, {2, 3, {2, 1, 0}}};
  for (const auto& c : cases) {
    const LSEENDMetadata m = standInMetadata(c.chunkSize, c.convDelay);
    LSEENDFeatureProvider p(m);
    p.enqueueAudio(noise(static_cast<size_t>(4 * samplesPerChunk(m))), std::nullopt, true);
    auto chunks = drainChunks(p);
    // Fatal on failure, because the loop below indexes chunks by the table's length.
    ASSERT_GE(chunks.size(), c.warmups.size());
    for (size_t i = 0; i < c.warmups.size(); ++i) {
      EXPECT_EQ(chunks[i].warmup, c.warmups[i]) << c.chunkSize << "/" << c.convDelay << " chunk " << i;
      const auto zeros = std::count(chunks[i].mask.begin(), chunks[i].mask.end(), 0.0f);
      EXPECT_EQ(zeros, c.warmups[i]);
      EXPECT_EQ(chunks[i].mask.size(), static_cast<size_t>(c.chunkSize));
    }
  }
}

TEST(LSEENDFeatureProviderTest, RollbackReturnsToTheSnapshot) {
  const LSEENDMetadata m = standInMetadata(2);
  const auto audio = noise(static_cast<size_t>(10 * samplesPerChunk(m)), 9);
  const auto part = [&](int from, int to) {
    return std::span<const float>(audio).subspan(static_cast<size_t>(from * samplesPerChunk(m)),
                                                 static_cast<size_t>((to - from) * samplesPerChunk(m)));
  };
  LSEENDFeatureProvider reference(m);
  reference.enqueueAudio(part(0, 3), std::nullopt, true);
  // Only the chunks that follow the first three parts are compared, so these are thrown away.
  drainChunks(reference);
  reference.enqueueAudio(part(3, 5), std::nullopt, true);
  const auto expected = drainChunks(reference);

  for (bool keepingState : {false, true}) {
    LSEENDFeatureProvider p(m);
    p.enqueueAudio(part(0, 3), std::nullopt, true);
    drainChunks(p);
    auto snapshot = p.takeSnapshot();
    p.input().state().encRetScale->setNumber(0, 41.0);  // the state moves on after the snapshot
    // Other audio and the closing silence disturb the queues and the running mean, which rollback
    // has to undo.
    p.enqueueAudio(part(6, 9), std::nullopt, true);
    drainChunks(p);
    p.drainRightContextWithSilence(true);
    p.rollback(std::move(snapshot), keepingState);
    EXPECT_EQ(p.input().state().encRetScale->number(0), keepingState ? 41.0 : 0.0);
    p.input().state().encRetScale->setNumber(0, 0.0);

    // This snapshot is taken before p receives more audio, so both providers continue from the
    // same point.
    LSEENDFeatureProvider resumed(m, p.takeSnapshot());
    p.enqueueAudio(part(3, 5), std::nullopt, true);
    EXPECT_EQ(drainChunks(p), expected) << keepingState;
    resumed.enqueueAudio(part(3, 5), std::nullopt, true);
    EXPECT_EQ(drainChunks(resumed), expected) << "a provider made from the snapshot";
  }
}

TEST(LSEENDFeatureProviderTest, ResetReplaysTheSameChunks) {
  const LSEENDMetadata m = standInMetadata(3);
  LSEENDFeatureProvider p(m);
  const auto audio = noise(12345, 4);
  // Callers may hold on to the input's address, so reset must keep the same object.
  const LSEENDInput* input = &p.input();
  p.enqueueAudio(audio, std::nullopt, false);
  p.drainRightContextWithSilence(true);
  const auto first = drainChunks(p);
  p.input().state().decRetKv->setNumber(3, 1.0);
  p.reset();
  EXPECT_EQ(&p.input(), input);
  EXPECT_EQ(p.input().state().decRetKv->number(3), 0.0);
  EXPECT_EQ(p.cmnCount(), 0);
  p.enqueueAudio(audio, std::nullopt, false);
  p.drainRightContextWithSilence(true);
  EXPECT_EQ(drainChunks(p), first);
}

TEST(LSEENDFeatureProviderTest, OtherRatesAreConvertedAndFilesRead) {
  const LSEENDMetadata m = standInMetadata(2);
  LSEENDFeatureProvider p(m);
  p.enqueueAudio(noise(16000), 16000.0, false);
  // One second at 16 kHz becomes about 8000 samples at the model's 8 kHz; the tolerance of 2
  // leaves room for rounding in the resampler.
  EXPECT_NEAR(static_cast<double>(p.audioQueue().unreadFloats() - m.nFFT() / 2), 8000.0, 2.0);
  testing::TempFolder folder;
  EXPECT_THROW(p.enqueueAudioFile(folder / "missing.wav"), std::exception);
  // The failed read must leave the queue as it was.
  EXPECT_NEAR(static_cast<double>(p.audioQueue().unreadFloats() - m.nFFT() / 2), 8000.0, 2.0);
}

}  // namespace lseend_feature_provider_test
}  // namespace voxlet
