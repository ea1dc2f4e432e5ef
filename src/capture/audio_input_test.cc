/*
 * Feeds hand-made buffers straight into process() without starting a device, so the callbacks have
 * run by the time the call returns and no waiting or locking is needed. A recorder attached to the
 * input copies each product and the order of the calls, and the tests compare levels, mixes and
 * clocks with values worked out by hand. Settings are made between calls and hold from the next
 * buffer on. Compressors, clock and sync map carry over from buffer to buffer, so each test makes
 * its own input.
 */
#include "src/capture/audio_input.h"

#include <gtest/gtest.h>

#include "src/capture/testing/capture_test_support.h"

namespace corvel::capture {
namespace {

using testing::planarBuffer;
using testing::rmsOf;
using testing::sine;

// Everything one input handed out, in order.
struct Taps {
  // Samples are copied in each callback because the spans and buffers end with the call. One entry
  // is added per call, so index 3 is the fourth buffer when every buffer produced that output.
  std::vector<std::string> order;
  std::vector<std::vector<float>> programme, rawProgramme, transcript, buffers;
  std::vector<std::vector<std::vector<float>>> rawChannels;
  std::vector<std::vector<float>> levels, timecode;
  std::vector<std::optional<double>> timecodeClocks;
  std::vector<double> hosts, levelClocks;
  // Kept for comparing addresses only; the buffer may be gone once process() has returned.
  const voxlet::AudioPCMBuffer* lastBuffer = nullptr;

  // The callbacks hold this object's address, so it must not move or die while the input is still
  // fed.
  void attach(AudioInput& input) {
    input.onTimecodeSamples = [this](std::span<const float> s, double, std::optional<double> clock) {
      order.push_back("timecode");
      timecode.emplace_back(s.begin(), s.end());
      timecodeClocks.push_back(clock);
    };
    input.onHostAudio = [this](std::span<const float> s, double rate, double host) {
      order.push_back("host");
      EXPECT_EQ(rate, 48000);
      programme.emplace_back(s.begin(), s.end());
      hosts.push_back(host);
    };
    input.onRawChannelAudio = [this](std::span<const std::span<const float>> blocks, double, double) {
      order.push_back("rawChannels");
      std::vector<std::vector<float>> copy;
      for (auto b : blocks) copy.emplace_back(b.begin(), b.end());
      rawChannels.push_back(copy);
    };
    input.onRawHostAudio = [this](std::span<const float> s, double, double) {
      order.push_back("rawHost");
      rawProgramme.emplace_back(s.begin(), s.end());
    };
    input.onChannelLevels = [this](std::span<const float> l, double clock, double) {
      order.push_back("levels");
      levels.emplace_back(l.begin(), l.end());
      levelClocks.push_back(clock);
    };
    input.onTranscriptBuffer = [this](const voxlet::AudioPCMBuffer& b) {
      order.push_back("transcript");
      transcript.emplace_back(b.floatChannel(0), b.floatChannel(0) + b.frameLength());
    };
    input.onBuffer = [this](const voxlet::AudioPCMBuffer& b) {
      order.push_back("buffer");
      buffers.emplace_back(b.floatChannel(0), b.floatChannel(0) + b.frameLength());
      lastBuffer = &b;
    };
  }
};

std::vector<std::vector<float>> fourChannels(std::size_t frames = 4096) {
  return {std::vector<float>(frames, 0.1f), std::vector<float>(frames, 0.2f), std::vector<float>(frames, 0.4f),
          std::vector<float>(frames, 0.8f)};
}

TEST(AudioInputProcess, AMono48kFloatBufferIsTheProgrammeItself) {
  AudioInput input;
  Taps taps;
  taps.attach(input);
  const auto buffer = planarBuffer({sine(4096, 48000, 440, 0.5)}, 48000);
  input.process(buffer, 100.0);
  // Uncompressed input already in the canonical format reaches onBuffer as the same object, with
  // no conversion or copy in between.
  EXPECT_EQ(taps.lastBuffer, &buffer);
  EXPECT_EQ(taps.order, (std::vector<std::string>{"host", "rawChannels", "rawHost", "levels", "transcript", "buffer"}));
  EXPECT_EQ(input.startHostSeconds(), 100.0);
  EXPECT_NEAR(input.clock(), 4096 / 48000.0, 1e-12);
}

TEST(AudioInputProcess, TheTimecodeChannelIsLeftOutOfEveryMix) {
  AudioInput input;
  Taps taps;
  taps.attach(input);
  input.setTimecodeChannel(2);
  input.process(planarBuffer(fourChannels(), 48000), 5.0);
  ASSERT_EQ(taps.order.front(), "timecode");
  ASSERT_EQ(taps.timecode.size(), 1u);
  EXPECT_EQ(taps.timecode[0][0], 0.4f);
  EXPECT_EQ(taps.timecodeClocks[0], 0.0);
  ASSERT_EQ(taps.buffers.size(), 1u);
  // The divisor is the three channels left: 1.1 / 3 = 0.367, where all four would give 0.375.
  EXPECT_FLOAT_EQ(taps.buffers[0][100], (0.1f + 0.2f + 0.8f) / 3);
  ASSERT_EQ(taps.rawChannels[0].size(), 3u);
  EXPECT_EQ(taps.rawChannels[0][0][0], 0.1f);
  EXPECT_EQ(taps.rawChannels[0][1][0], 0.2f);
  EXPECT_EQ(taps.rawChannels[0][2][0], 0.8f);
  ASSERT_EQ(taps.levels[0].size(), 4u) << "levels cover every channel";
  EXPECT_FLOAT_EQ(taps.levels[0][2], 0.4f);
}

// Files written from the raw channels keep their channels when the mix
// changes under them (a strip muted mid-recording).
TEST(AudioInputProcess, RawChannelsStayPutWhileTheMixChanges) {
  AudioInput input;
  Taps taps;
  taps.attach(input);
  input.setTimecodeChannel(3);
  // The raw list is fixed on its own, so narrowing the mix to channel 2 moves the programme from
  // 0.233 to 0.4 and leaves three raw arrays.
  input.setRawChannels(std::vector<int>{0, 1, 2});
  input.setMixChannels(std::vector<int>{0, 1, 2});
  input.process(planarBuffer(fourChannels(), 48000), 1.0);
  input.setMixChannels(std::vector<int>{2});
  input.process(planarBuffer(fourChannels(), 48000), 2.0);
  ASSERT_EQ(taps.rawChannels.size(), 2u);
  for (const auto& raw : taps.rawChannels) {
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[0][0], 0.1f);
    EXPECT_EQ(raw[1][0], 0.2f);
    EXPECT_EQ(raw[2][0], 0.4f);
  }
  EXPECT_FLOAT_EQ(taps.buffers[1][0], 0.4f) << "the programme follows the mix";
  input.setRawChannels(std::nullopt);
  input.process(planarBuffer(fourChannels(), 48000), 3.0);
  EXPECT_EQ(taps.rawChannels.back().size(), 1u) << "without a list the mixed channels are delivered";
}

TEST(AudioInputProcess, ChosenChannelsShapeTheProgrammeAndUnknownOnesAreIgnored) {
  struct Case {
    std::vector<int> mix;
    float programme;
    std::size_t rawArrays;
  };
  // Channels 7 and -2 do not exist and do not count in the divisor, so {3, 7, -2} gives 0.8 / 1.
  // An empty list is not the same as none set: it yields a silent programme and no raw arrays, and
  // the callbacks still run.
  for (const Case& c : {Case{{0, 1}, 0.15f, 2}, Case{{3, 7, -2}, 0.8f, 1}, Case{{}, 0.0f, 0}}) {
    AudioInput input;
    Taps taps;
    taps.attach(input);
    input.setMixChannels(c.mix);
    input.process(planarBuffer(fourChannels(), 48000), 1.0);
    ASSERT_EQ(taps.buffers.size(), 1u);
    EXPECT_FLOAT_EQ(taps.buffers[0][0], c.programme);
    EXPECT_EQ(taps.rawChannels[0].size(), c.rawArrays);
    EXPECT_EQ(taps.levels[0].size(), 4u);
    if (c.mix.empty()) {
      EXPECT_EQ(rmsOf(taps.transcript[0]), 0.0) << "no channel: a silent transcription mix";
    }
  }
}

TEST(AudioInputProcess, CompressionShapesTheProgrammeButNotTheRawProgramme) {
  AudioInput input;
  Taps taps;
  taps.attach(input);
  input.setCompressor(core::CompressorSettings::standard);
  const auto loud = sine(4096, 48000, 300, 0.9);
  // Both channels are equal, so their mean is the sine itself. The fourth buffer is measured after
  // three that let the compressor's state build up.
  for (int i = 0; i < 4; ++i) input.process(planarBuffer({loud, loud}, 48000), 1.0 + i * 4096 / 48000.0);
  ASSERT_EQ(taps.programme.size(), 4u);
  ASSERT_EQ(taps.rawProgramme.size(), 4u);
  // A sine's RMS is its peak over √2, here 0.636; the buffer holds 25.6 periods, not a whole
  // number, hence the tolerance.
  EXPECT_NEAR(rmsOf(taps.rawProgramme[3]), 0.9 / std::sqrt(2.0), 1e-3);
  EXPECT_GT(std::fabs(rmsOf(taps.programme[3]) - rmsOf(taps.rawProgramme[3])), 0.01);
}

TEST(AudioInputProcess, EachChosenChannelKeepsItsOwnCompressorAndTheOthersStayRaw) {
  // Five channels, a chosen few out of order and the timecode channel among
  // them: the compressed programme must equal an uncompressed input fed with
  // the chosen channels each compressed alone, buffer after buffer (a
  // compressor's state handed to the wrong channel shows from the second
  // buffer on, since the channels' loudness differs and changes).
  AudioInput compressing, plain;
  Taps compressedTaps, plainTaps;
  compressedTaps.attach(compressing);
  plainTaps.attach(plain);
  const auto settings = core::CompressorSettings::standard;
  compressing.setCompressor(settings);
  for (AudioInput* input : {&compressing, &plain}) {
    input->setMixChannels(std::vector<int>{3, 1, 2});
    input->setTimecodeChannel(2);
  }
  // One compressor per channel, kept across the buffers as its state must carry on; only 1 and 3
  // are used.
  std::vector<core::Compressor> alone(5);
  const std::vector<double> loudness{0.9, 0.05, 0.6, 0.8, 0.3};
  for (int b = 0; b < 4; ++b) {
    std::vector<std::vector<float>> channels;
    // The loudness list turns by one place per buffer: channel 1 gets 0.05, 0.6, 0.8, 0.3 and
    // channel 3 gets 0.8, 0.3, 0.9, 0.05.
    for (int c = 0; c < 5; ++c) {
      channels.push_back(sine(4096, 48000, 200 + 50 * c, loudness[static_cast<std::size_t>((c + b) % 5)]));
    }
    auto expected = channels;
    for (int c : {1, 3}) alone[static_cast<std::size_t>(c)].process(expected[static_cast<std::size_t>(c)], settings, 48000);
    const double host = 1.0 + b * 4096 / 48000.0;
    compressing.process(planarBuffer(channels, 48000), host);
    plain.process(planarBuffer(expected, 48000), host);
  }
  ASSERT_EQ(compressedTaps.programme.size(), 4u);
  EXPECT_EQ(compressedTaps.programme, plainTaps.programme);
  EXPECT_EQ(compressedTaps.timecode, plainTaps.timecode) << "the timecode channel is never compressed";
}

TEST(AudioInputProcess, ABufferWithoutHostTimeLeavesTheStartUnknownForGood) {
  AudioInput input;
  Taps taps;
  taps.attach(input);
  input.process(planarBuffer({std::vector<float>(4800, 0.1f)}, 48000), std::nullopt);
  input.process(planarBuffer({std::vector<float>(4800, 0.1f)}, 48000), 50.0);
  // Only the first buffer could have set the start; the 50.0 of the second does not, as it is not
  // the recording's beginning.
  EXPECT_FALSE(input.startHostSeconds());
  EXPECT_NEAR(input.clock(), 0.2, 1e-12);
  EXPECT_EQ(taps.hosts.size(), 1u) << "host-time callbacks need a host time";
  EXPECT_EQ(taps.levelClocks, (std::vector<double>{0.0, 0.1}));
  ASSERT_EQ(input.syncMap().anchors.size(), 1u);
  // The first buffer adds no anchor. The second pairs its host time with the clock at its start,
  // 4800 / 48000 = 0.1, not at its end.
  EXPECT_EQ(input.syncMap().anchors[0], (core::SyncMap::Anchor{0.1, 50.0}));
}

TEST(AudioInputProcess, AnInterleavedBufferHasNoLevelsNorRawChannels) {
  AudioInput input;
  Taps taps;
  taps.attach(input);
  voxlet::AudioPCMBuffer interleaved(voxlet::AudioFormat{voxlet::CommonFormat::pcmFloat32, 48000, 2, true}, 4096);
  interleaved.setFrameLength(4096);
  input.process(interleaved, 1.0);
  ASSERT_EQ(taps.levels.size(), 1u);
  // Levels are still reported, one zero per channel, so listeners keep the channel count.
  EXPECT_EQ(taps.levels[0], (std::vector<float>{0, 0}));
  EXPECT_TRUE(taps.rawChannels.empty());
  EXPECT_TRUE(taps.transcript.empty());
  EXPECT_EQ(taps.buffers.size(), 1u);
}

TEST(AudioInputProcess, LevelsAreScaledOnReadingAndLookBackOnTheHostClock) {
  AudioInput input;
  // Stamped with the present host time because the delayed reads below look back from now on that
  // same clock.
  input.process(planarBuffer({std::vector<float>(4800, 0.1f), std::vector<float>(4800, 0.5f)}, 48000),
                platform::hostTimeNow());
  EXPECT_FLOAT_EQ(input.level(), 1.0f) << "min(rms(0.3) × 4, 1)";
  const auto levels = input.channelLevels();
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_FLOAT_EQ(levels[0], 0.4f);
  EXPECT_FLOAT_EQ(levels[1], 1.0f);
  // Half a second ago there was nothing yet.
  EXPECT_EQ(input.level(0.5), 0.0f);
  // Before the first reading the values are zeros for both channels, not an empty list.
  EXPECT_EQ(input.channelLevels(0.5), (std::vector<float>{0, 0}));
}

}  // namespace
}  // namespace corvel::capture
