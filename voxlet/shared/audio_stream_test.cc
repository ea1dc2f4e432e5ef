/*
 * Drives AudioStream with numbered samples and checks which samples and which start time come out
 * in the chunks. Most tests share one setup, one-second chunks with a half-second skip at 16,000
 * Hz and room for 24,000 samples, so the expected numbers can be followed by hand. The cases run
 * from refused settings and startup through overflow, time stamps and callbacks to competing
 * readers and format conversion.
 */
#include "voxlet/shared/audio_stream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace voxlet {
namespace audio_stream_test {

using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

// Sample i has the value i, so a chunk names the samples it holds.
std::vector<float> ramp(int64_t from, int64_t count) {
  std::vector<float> v(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) v[static_cast<size_t>(i)] = static_cast<float>(from + i);
  return v;
}

AudioStream stream(Startup startup, Chunking chunking = Chunking::useFixedSkip) {
  // The stream holds a mutex and cannot be moved; returning it as a temporary builds it directly
  // in the caller's variable.
  return AudioStream(1.0, 0.5, 0.0, chunking, startup, 16000);
}

// The first and last sample values and the start time of a chunk.
struct Seen {
  float first, last;
  double time;
  size_t size;
  // Exact comparison works because the expected values are whole numbers and the times multiples
  // of half a second, which floating point holds exactly.
  bool operator==(const Seen&) const = default;
};
Seen seen(const AudioStream::Chunk& c) { return {c.first.front(), c.first.back(), c.second, c.first.size()}; }

TEST(AudioStreamSetup, SizesAndRefusals) {
  auto s = stream(Startup::waitForFullChunk);
  EXPECT_EQ(s.chunkSize(), 16000);
  EXPECT_EQ(s.skipSize(), 8000);
  EXPECT_EQ(s.overlapSize(), 8000);
  EXPECT_DOUBLE_EQ(s.chunkOverlap(), 0.5);
  EXPECT_EQ(s.capacity(), 24000);
  EXPECT_EQ(AudioStream(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000).skipSize(), 16000);

  // A chunk of 0.00001 s is 0.16 samples and rounds to 0. A rate of 0 or NaN would spoil the skip
  // as well, but the duration is checked first. A capacity of 1e300 s counts as too small because
  // its sample count does not fit an int64_t.
  struct Case {
    double duration;
    std::optional<double> skip;
    std::optional<double> capacity;
    double rate;
    AudioStreamError::Kind kind;
  } cases[] = {
      {1.0, 1.5, std::nullopt, 16000, AudioStreamError::Kind::invalidChunkSkip},
      {0.00001, std::nullopt, std::nullopt, 16000, AudioStreamError::Kind::invalidChunkDuration},
      {1.0, 0.5, 0.5, 16000, AudioStreamError::Kind::bufferTooSmall},
      {-1.0, 0.5, std::nullopt, 16000, AudioStreamError::Kind::invalidChunkDuration},
      {1.0, 0.0, std::nullopt, 16000, AudioStreamError::Kind::invalidChunkSkip},
      {1.0, 0.5, std::nullopt, 0, AudioStreamError::Kind::invalidChunkDuration},
      {1.0, 0.5, std::nullopt, NAN, AudioStreamError::Kind::invalidChunkDuration},
      {1.0, 0.5, 1e300, 16000, AudioStreamError::Kind::bufferTooSmall},
  };
  for (const auto& c : cases) {
    try {
      AudioStream(c.duration, c.skip, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, c.rate, c.capacity);
      ADD_FAILURE() << c.duration;
    } catch (const AudioStreamError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.duration;
    }
  }
}

TEST(AudioStreamPolling, StartupStrategiesAndFixedSkip) {
  auto wait = stream(Startup::waitForFullChunk);
  wait.write(ramp(0, 15999));
  EXPECT_FALSE(wait.readChunkIfAvailable());
  wait.write(ramp(15999, 1));
  EXPECT_EQ(seen(*wait.readChunkIfAvailable()), (Seen{0, 15999, 0.0, 16000}));
  EXPECT_FALSE(wait.hasNewChunk());
  // Taking the first chunk dropped 8,000 samples and left 8,000 as overlap, so one more skip
  // completes the next chunk.
  wait.write(ramp(16000, 8000));
  EXPECT_EQ(seen(*wait.readChunkIfAvailable()), (Seen{8000, 23999, 0.5, 16000}));

  auto silent = stream(Startup::startSilent);
  // The ramp starts at 1 so that real samples differ from the 8,000 zeros this strategy begins
  // with.
  silent.write(ramp(1, 8000));
  auto first = *silent.readChunkIfAvailable();
  EXPECT_EQ(first.second, -0.5);
  EXPECT_EQ(first.first[7999], 0.0f);
  EXPECT_EQ(first.first[8000], 1.0f);

  auto ramping = stream(Startup::rampUpChunkSize);
  std::vector<Seen> chunks;
  for (int k = 0; k < 3; ++k) {
    // The first chunk needs 8,000 samples and forgets none, so the second starts at sample 0 again
    // with 16,000. Only after that does the buffer advance by 8,000.
    ramping.write(ramp(8000 * k, 8000));
    chunks.push_back(seen(*ramping.readChunkIfAvailable()));
  }
  EXPECT_EQ(chunks, (std::vector<Seen>{{0, 7999, 0.0, 8000}, {0, 15999, 0.0, 16000}, {8000, 23999, 0.5, 16000}}));
}

TEST(AudioStreamCallbacks, OneLargeWriteUnderEachChunkingStrategy) {
  for (auto chunking : {Chunking::useFixedSkip, Chunking::useMostRecent}) {
    auto s = stream(Startup::waitForFullChunk, chunking);
    std::vector<Seen> delivered;
    s.bind([&](const std::vector<float>& chunk, double time) { delivered.push_back(seen({chunk, time})); });
    // The block exceeds the capacity of 24,000. The fixed skip keeps the last 24,000 samples,
    // enough for two chunks; the most recent strategy keeps only the last 16,000, which make one.
    s.write(ramp(0, 40000));
    if (chunking == Chunking::useFixedSkip) {
      EXPECT_EQ(delivered, (std::vector<Seen>{{16000, 31999, 1.0, 16000}, {24000, 39999, 1.5, 16000}}));
    } else {
      EXPECT_EQ(delivered, (std::vector<Seen>{{24000, 39999, 1.5, 16000}}));
      // The 8,000 samples of overlap and these 7,999 are one short of a chunk.
      s.write(ramp(40000, 7999));
      EXPECT_EQ(delivered.size(), 1u);
      s.write(ramp(47999, 1));
      ASSERT_EQ(delivered.size(), 2u);
      EXPECT_EQ(delivered[1], (Seen{32000, 47999, 2.0, 16000}));
    }
  }
}

TEST(AudioStreamTimestamps, GapsBecomeSilenceAndOverlapsAreOverwritten) {
  auto gap = stream(Startup::waitForFullChunk);
  gap.write(ramp(1, 1600), 0.1);
  gap.write(ramp(10001, 1600), 0.3);  // 1,600 zeros go before it
  // The stamp of 1.1 s is sample 17,600, just where the 4,800 held and these 12,800 end, so no
  // silence is added.
  gap.write(ramp(20001, 12800), 1.1);
  auto chunk = *gap.readChunkIfAvailable();
  EXPECT_EQ(chunk.second, 0.0);
  EXPECT_EQ(chunk.first[1599], 1600.0f);
  EXPECT_EQ(chunk.first[1600], 0.0f);
  EXPECT_EQ(chunk.first[3199], 0.0f);
  EXPECT_EQ(chunk.first[3200], 10001.0f);

  auto overlap = stream(Startup::waitForFullChunk);
  overlap.write(ramp(1, 1600), 0.1);
  // The stamp of 0.15 s is sample 2,400, but the block would end at 3,200, so the index goes back
  // by 800.
  overlap.write(ramp(10001, 1600), 0.15);  // overwrites the last 800 samples of the first block
  overlap.write(ramp(20001, 16000 - 2400), 1.0);
  auto c = *overlap.readChunkIfAvailable();
  EXPECT_EQ(c.first[799], 800.0f);
  EXPECT_EQ(c.first[800], 10001.0f);
  EXPECT_EQ(c.first[2399], 11600.0f);
  EXPECT_EQ(c.second, 0.0);

  // A block stamped before the buffer's start moves the start earlier.
  auto early = stream(Startup::waitForFullChunk);
  // The stamp puts the end at sample 8,000, so the 16,000 samples must begin half a second before
  // zero.
  early.write(ramp(0, 16000), 0.5);
  EXPECT_EQ(early.readChunkIfAvailable()->second, -0.5);
}

TEST(AudioStreamCallbacks, EmptyWritesLateBindsAndUnbindFromTheCallback) {
  auto s = stream(Startup::waitForFullChunk);
  s.write(ramp(0, 16000));  // a chunk is pending, no callback yet
  int calls = 0;
  // Binding delivers nothing by itself; the pending chunk goes out with the next write that holds
  // samples.
  s.bind([&](const std::vector<float>&, double) { ++calls; });
  EXPECT_EQ(calls, 0);
  s.write(std::span<const float>());
  EXPECT_EQ(calls, 0);  // an empty write delivers nothing
  s.write(ramp(16000, 1));
  EXPECT_EQ(calls, 1);

  auto t = stream(Startup::waitForFullChunk);
  int taken = 0;
  // The callback runs outside the stream's lock, so unbinding here does not deadlock, and the
  // write finds no callback for the second chunk.
  t.bind([&](const std::vector<float>&, double) {
    ++taken;
    t.unbind();
  });
  t.write(ramp(0, 24000));
  EXPECT_EQ(taken, 1);
  EXPECT_TRUE(t.hasNewChunk());  // the second chunk waits for a reader

  // The typed form converts each chunk to the caller's collection.
  auto u = stream(Startup::waitForFullChunk);
  std::deque<float> last;
  u.bind<std::deque<float>>([&](const std::deque<float>& chunk, double) { last = chunk; });
  u.write(ramp(0, 16000));
  EXPECT_EQ(last.size(), 16000u);
  auto v = stream(Startup::waitForFullChunk);
  v.write(ramp(0, 16000));
  auto size = v.withChunkIfAvailable<std::deque<float>>([](const std::deque<float>& c, double time) { return c.size() + static_cast<size_t>(time); });
  EXPECT_EQ(size, 16000u);
  EXPECT_FALSE(v.withChunkIfAvailable([](const std::vector<float>&, double) { return 1; }));
}

TEST(AudioStreamCallbacks, FailingCallbackEndsTheWriteAndKeepsTheRest) {
  auto s = stream(Startup::waitForFullChunk);
  int calls = 0;
  s.bind([&](const std::vector<float>&, double) {
    ++calls;
    throw std::runtime_error("consumer failed");
  });
  // Two chunks are ready: the first is consumed before the callback throws, the second stays for
  // the reader below.
  EXPECT_THROW(s.write(ramp(0, 24000)), std::runtime_error);
  EXPECT_EQ(calls, 1);
  s.unbind();
  EXPECT_EQ(seen(*s.readChunkIfAvailable()), (Seen{8000, 23999, 0.5, 16000}));
}

TEST(AudioStreamCallbacks, AsynchronousDeliveryDoesNotHoldUpTheWriter) {
  auto s = stream(Startup::waitForFullChunk);
  std::mutex m;
  std::condition_variable cv;
  std::vector<double> times;
  s.bind(TaskPriority::userInitiated, [&](const std::vector<float>&, double time) {
    std::lock_guard lock(m);
    times.push_back(time);
    cv.notify_all();
  });
  s.write(ramp(0, 24000));
  {
    std::unique_lock lock(m);
    // The predicate also covers consumers that finished before the wait began. The times are
    // sorted afterwards because the two threads may finish in either order.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return times.size() == 2; }));
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times, (std::vector<double>{0.0, 0.5}));
  }

  // The typed form hands each detached consumer its own converted copy.
  size_t firstSize = 0;
  s.bind<std::deque<float>>(TaskPriority::utility, [&](const std::deque<float>& chunk, double) {
    std::lock_guard lock(m);
    firstSize = chunk.size();
    cv.notify_all();
  });
  // These samples join the 8,000 left over from the first write to make a full chunk.
  s.write(ramp(24000, 8000));
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return firstSize == 16000; }));
}

TEST(AudioStreamConcurrency, TwoReadersNeverShareAChunk) {
  // Chunks hold 160 samples. The ten-second buffer has room for 160,000 and the test writes
  // 32,000, so nothing is shifted out unread however slow the readers are.
  auto s = AudioStream(0.01, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 10.0);
  std::atomic<int> taken{0};
  std::atomic<bool> done{false};
  std::vector<float> firsts[2];
  std::thread readers[2];
  for (int r = 0; r < 2; ++r)
    readers[r] = std::thread([&, r] {
      // A reader stops only when writing is over and no chunk is left. The other reader may win
      // the chunk between the test and the read, which then returns nothing.
      while (!done || s.hasNewChunk())
        if (auto c = s.readChunkIfAvailable()) firsts[r].push_back(c->first[0]), ++taken;
    });
  for (int k = 0; k < 200; ++k) s.write(ramp(160 * k, 160));
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(taken.load(), 200);
  std::vector<float> all(firsts[0]);
  all.insert(all.end(), firsts[1].begin(), firsts[1].end());
  std::sort(all.begin(), all.end());
  // The chunks start at different samples, so equal neighbours in the sorted list would mean one
  // was handed out twice.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(AudioStreamConversion, PlatformBuffersAreConvertedToTheStreamRate) {
  auto s = stream(Startup::waitForFullChunk);
  AudioPCMBuffer stereo(AudioFormat{CommonFormat::pcmFloat32, 48000, 2, false}, 48000);
  stereo.setFrameLength(48000);
  for (auto* channel : stereo.floatChannelData()) std::fill_n(channel, 48000, 0.5f);
  s.write(stereo);
  auto chunk = s.readChunkIfAvailable();
  ASSERT_TRUE(chunk);
  // One second at 48,000 Hz must fill a whole chunk at 16,000 Hz; the sample checked lies in the
  // middle, away from the ends of the conversion.
  EXPECT_NEAR(chunk->first[8000], 0.5f, 1e-3);

  AudioSampleBuffer missing;
  missing.numSamples = 4;
  EXPECT_THROW(s.write(missing), AudioConverterError);
}

}  // namespace audio_stream_test
}  // namespace voxlet
