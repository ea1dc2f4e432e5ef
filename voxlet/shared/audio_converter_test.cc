/*
 * Checks the WAV writer and the audio converter against values worked out by hand and against
 * other programs. Signals are built in memory or by sox, ffmpeg and espeak-ng run in a shell,
 * converted, then judged by sample count, by the strength of a known tone or by signal-to-noise
 * ratio. Exact equality is asked for where no filter should touch the samples, and tolerances
 * elsewhere. Log tests route the process's system log into a collector for one scope. File tests
 * need those command-line tools installed, and work inside a temporary folder.
 */
#include "voxlet/shared/audio_converter.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/shared/audio_file.h"
#include "voxlet/shared/audio_wav.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace {

using testing::rms;
using testing::run;
using testing::snrDecibels;
using testing::TempFolder;

// The frame count comes from the first array, so `data` needs an entry for each channel and no
// entry longer than the first, or the copy would run past its plane.
AudioPCMBuffer floatBuffer(double rate, uint32_t channels, const std::vector<std::vector<float>>& data) {
  AudioPCMBuffer b(AudioFormat{CommonFormat::pcmFloat32, rate, channels, false}, static_cast<uint32_t>(data[0].size()));
  b.setFrameLength(static_cast<uint32_t>(data[0].size()));
  auto planes = b.floatChannelData();
  for (uint32_t c = 0; c < channels; ++c) std::copy(data[c].begin(), data[c].end(), planes[c]);
  return b;
}

std::vector<float> sine(double frequency, double rate, size_t n, double amplitude = 0.5) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
  return x;
}

// Amplitude of one frequency in a signal, by correlation.
double toneAmplitude(const std::vector<float>& x, double frequency, double rate, size_t skip) {
  // Correlating with both cosine and sine makes the result independent of the tone's phase.
  // Dropping `skip` samples at each end keeps the resampler's edges out of the figure. The signal
  // must be longer than twice `skip`: otherwise n stays 0 and the result is NaN, which fails any
  // EXPECT_NEAR.
  double re = 0, im = 0;
  size_t n = 0;
  for (size_t i = skip; i + skip < x.size(); ++i, ++n) {
    double phase = 2 * M_PI * frequency * static_cast<double>(i) / rate;
    re += x[i] * std::cos(phase);
    im += x[i] * std::sin(phase);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(n);
}

// Collects debug entries of the system log while alive.
struct DebugLog {
  std::mutex mutex;
  std::vector<std::string> messages;
  DebugLog() {
    // The callback holds `this`, so the destructor must take it out of the logger before the
    // members go. The first function answers true for every type, which lets debug entries
    // through.
    AppLogger::setSystemLog(AppLogger::SystemLog{[](AppLogger::SystemLogType) { return true; },
                                                 [this](const AppLogger::SystemLogEntry& e) {
                                                   std::lock_guard lock(mutex);
                                                   // Filtering by category keeps other components'
                                                   // entries out, so tests can assert an exact number
                                                   // of messages.
                                                   if (e.category == "AudioConverter") messages.push_back(e.message);
                                                 }});
  }
  ~DebugLog() { AppLogger::setSystemLog(std::nullopt); }
};

TEST(AudioWAV, HeaderAndSampleMapping) {
  auto empty = AudioWAV::data({}, 16000, false);
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(std::string(empty.begin(), empty.begin() + 4), "RIFF");
  // Reads little-endian. The top byte is widened to unsigned before its shift, since 128 or more
  // shifted by 24 would not fit a signed int.
  auto u32 = [](const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
  };
  auto s16 = [](const std::vector<uint8_t>& b, size_t at) { return static_cast<int16_t>(b[at] | b[at + 1] << 8); };
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 with no samples. The eight samples
  // below add 16 bytes, giving 52.
  EXPECT_EQ(u32(empty, 4), 36u);
  EXPECT_EQ(u32(empty, 40), 0u);
  EXPECT_EQ(std::string(empty.begin() + 8, empty.begin() + 16), "WAVEfmt ");

  std::vector<float> samples{1.0f, 2.0f, -1.0f, -3.0f, 0.5f, -0.5f, NAN, 0.0f};
  auto wav = AudioWAV::data(samples, 24000, false);
  EXPECT_EQ(u32(wav, 24), 24000u);
  EXPECT_EQ(u32(wav, 28), 48000u);
  EXPECT_EQ(u32(wav, 40), 16u);
  EXPECT_EQ(u32(wav, 4), 52u);
  // Values are clamped to -1..1, scaled by 32767 and truncated toward zero: 0.5 gives 16383.5,
  // stored as 16383. NaN is expected to come out as full positive scale.
  std::vector<int16_t> expected{32767, 32767, -32767, -32767, 16383, -16383, 32767, 0};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(s16(wav, 44 + 2 * i), expected[i]) << i;

  // Normalizing divides by the peak, here 0.5, so 0.25 becomes 0.5 (16383) and -0.5 becomes -1
  // (-32767). Silence has no peak to divide by and must stay 0.
  auto normalized = AudioWAV::data(std::vector<float>{0.25f, -0.5f}, 16000, true);
  EXPECT_EQ(s16(normalized, 44), 16383);
  EXPECT_EQ(s16(normalized, 46), -32767);
  auto zeros = AudioWAV::data(std::vector<float>{0, 0}, 16000, true);
  EXPECT_EQ(s16(zeros, 44), 0);
}

TEST(AudioConverterArrays, ShortcutsAndRateChange) {
  AudioConverter converter;
  EXPECT_TRUE(converter.resample({}, 48000).empty());
  auto same = sine(440, 16000, 1000);
  EXPECT_EQ(converter.resample(same, 16000), same);

  DebugLog log;
  AudioConverter chatty(std::nullopt, true);
  auto x = sine(1000, 48000, 4800);
  auto y = chatty.resample(x, 48000);
  // 4800 samples at 48 kHz last 0.1 s, which is 1600 at 16 kHz. The slack of 2 allows for rounding
  // at the ends.
  EXPECT_NEAR(static_cast<double>(y.size()), 1600, 2);
  EXPECT_NEAR(toneAmplitude(y, 1000, 16000, 100), 0.5, 0.01);
  ASSERT_EQ(log.messages.size(), 1u);
  // The expected ratio uses the real output size, so a count of 1599 or 1601 does not upset the
  // text comparison.
  EXPECT_EQ(log.messages[0], "Audio conversion: 4800 samples \u2192 " + std::to_string(y.size()) +
                                 " samples, ratio: " + shortestDecimal(static_cast<double>(y.size()) / 4800));
  EXPECT_EQ(shortestDecimal(1.0 / 3.0), "0.3333333333333333");
  EXPECT_EQ(shortestDecimal(48000), "48000.0");
  EXPECT_THROW(converter.resample(x, 0), AudioConverterError);
}

TEST(AudioConverterBuffers, ThreeOrMoreChannelsTakeTheMeanAndLinearPath) {
  AudioConverter converter(std::nullopt, true);
  std::vector<std::vector<float>> four{{1, 2, 3, 4}, {3, 4, 5, 6}, {5, 6, 7, 8}, {7, 8, 9, 10}};
  {
    DebugLog log;
    // The first frame averages (1 + 3 + 5 + 7) / 4 = 4. At the target rate nothing is resampled,
    // so even this debug converter logs no message.
    EXPECT_EQ(converter.resampleBuffer(floatBuffer(16000, 4, four)), (std::vector<float>{4, 5, 6, 7}));
    EXPECT_TRUE(log.messages.empty());
  }
  {
    DebugLog log;
    // The means are 4, 5, 6, 7. Halving the rate reads positions 0 and 2, which gives 4 and 6.
    EXPECT_EQ(converter.resampleBuffer(floatBuffer(32000, 4, four)), (std::vector<float>{4, 6}));
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0], "Manual resampling: 4 channels \u2192 mono, 32000.0Hz \u2192 16000.0Hz");
  }
  std::vector<std::vector<float>> three(3, std::vector<float>(441, 0.25f));
  EXPECT_EQ(converter.resampleBuffer(floatBuffer(44100, 3, three)).size(), 160u);
  std::vector<std::vector<float>> up{{0, 3, 6}, {0, 3, 6}, {0, 3, 6}};
  AudioConverter to32k = AudioConverter::withSampleRate(32000);
  // Doubling the rate steps by half a frame: positions 0, 0.5, 1, 1.5, 2 give 0, 1.5, 3, 4.5, 6.
  // Position 2.5 has no right-hand neighbour, so the last value is held.
  EXPECT_EQ(to32k.resampleBuffer(floatBuffer(16000, 3, up)), (std::vector<float>{0, 1.5f, 3, 4.5f, 6, 6}));

  AudioPCMBuffer ints(AudioFormat{CommonFormat::pcmInt16, 16000, 4, true}, 10);
  ints.setFrameLength(10);
  try {
    converter.resampleBuffer(ints);
    // Reached only when the call returns instead of throwing. An exception of another type passes
    // the catch below and fails the test through GoogleTest.
    ADD_FAILURE();
  } catch (const AudioConverterError& e) {
    EXPECT_EQ(e.kind(), AudioConverterError::Kind::failedToCreateBuffer);
    EXPECT_STREQ(e.what(), "Failed to create conversion buffer");
  }
}

TEST(AudioConverterBuffers, TargetFormatIsCopiedAndOthersConverted) {
  AudioConverter converter;
  auto x = sine(300, 16000, 512);
  EXPECT_EQ(converter.resampleBuffer(floatBuffer(16000, 1, {x})), x);
  // The buffer has room for 16 frames but its frame length is not set, so the result must follow
  // the length and not the capacity.
  AudioPCMBuffer none(AudioFormat::monoFloat(16000), 16);
  EXPECT_TRUE(converter.resampleBuffer(none).empty());

  // Interleaved 16-bit stereo at 48 kHz: left a 500 Hz tone, right silence: mono is half the tone.
  const uint32_t n = 9600;
  AudioPCMBuffer stereo(AudioFormat{CommonFormat::pcmInt16, 48000, 2, true}, n);
  stereo.setFrameLength(n);
  // Interleaved channels share one buffer, with left at 2i and right at 2i + 1. A peak of 16384 is
  // half of full scale, so the average with silence is 0.25. Taking the left channel alone, or the
  // sum, would give 0.5 and fail.
  auto* samples = reinterpret_cast<int16_t*>(stereo.buffers()[0].data());
  for (uint32_t i = 0; i < n; ++i) {
    samples[2 * i] = static_cast<int16_t>(16384 * std::sin(2 * M_PI * 500 * i / 48000.0));
    samples[2 * i + 1] = 0;
  }
  auto mono = converter.resampleBuffer(stereo);
  EXPECT_NEAR(static_cast<double>(mono.size()), 3200, 2);
  EXPECT_NEAR(toneAmplitude(mono, 500, 16000, 200), 0.25, 0.005);
}

TEST(AudioConverterSampleBuffers, FormatsAndFailures) {
  AudioConverter converter;
  AudioSampleBuffer missing;
  missing.numSamples = 10;
  try {
    converter.resampleSampleBuffer(missing);
    ADD_FAILURE();
  } catch (const AudioConverterError& e) {
    EXPECT_STREQ(e.what(), "Sample buffer is missing a valid audio format description.");
  }

  AudioFormat stereo{CommonFormat::pcmFloat32, 32000, 2, true};
  AudioSampleBuffer captured;
  captured.formatDescription = AudioStreamBasicDescription::describing(stereo);
  captured.numSamples = 3200;
  captured.data.resize(3200 * 2 * sizeof(float));
  auto* f = reinterpret_cast<float*>(captured.data.data());
  // Both channels carry the same tone, so averaging them keeps the amplitude at 0.5.
  for (int i = 0; i < 3200; ++i) f[2 * i] = f[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 700 * i / 32000.0));
  auto pcm = converter.extractAVAudioPCMBuffer(captured);
  // Extraction changes neither rate, channel count nor interleaving; the conversion to mono at 16
  // kHz belongs to resampleSampleBuffer().
  EXPECT_EQ(pcm.format(), stereo);
  EXPECT_EQ(pcm.frameLength(), 3200u);
  auto out = converter.resampleSampleBuffer(captured);
  EXPECT_NEAR(static_cast<double>(out.size()), 1600, 2);
  EXPECT_NEAR(toneAmplitude(out, 700, 16000, 100), 0.5, 0.01);

  // numSamples still announces 3200 stereo frames, or 25600 bytes, so the copy must be refused
  // rather than read past the 100 bytes present.
  captured.data.resize(100);
  try {
    converter.resampleSampleBuffer(captured);
    ADD_FAILURE();
  } catch (const AudioConverterError& e) {
    EXPECT_EQ(e.kind(), AudioConverterError::Kind::sampleBufferCopyFailed);
    EXPECT_THAT(e.what(), ::testing::StartsWith("Failed to copy samples from CMSampleBuffer (status: -"));
  }
  // This copy keeps the short data, yet the format error is expected: the format is checked before
  // the samples are copied.
  AudioSampleBuffer compressed = captured;
  compressed.formatDescription->formatID = 0x61616320;  // 'aac '
  try {
    converter.extractAVAudioPCMBuffer(compressed);
    ADD_FAILURE();
  } catch (const AudioConverterError& e) {
    EXPECT_STREQ(e.what(), "Failed to create a source audio format description for CMSampleBuffer.");
  }
  EXPECT_STREQ(AudioConverterError::conversionFailed(std::nullopt).what(), "Audio conversion failed: Unknown error");
}

// Files made by sox and ffmpeg, converted by us and by `sox rate -v` from the same decoded audio.
class AudioConverterFiles : public ::testing::Test {
 protected:
  TempFolder tmp;

  // sox's own very-high-quality conversion of a file that sox can read, mixed to mono.
  std::vector<float> soxReference(const std::string& wav) {
    auto ref = tmp / "ref.f32";
    // `-t f32` writes bare floats without a header, the layout readRawFloats() is given here.
    run("sox " + wav + " -t f32 -c 1 " + ref.string() + " rate -v 16000");
    return testing::readRawFloats(ref);
  }
};

TEST_F(AudioConverterFiles, MatchesSoxRateByLengthAndSignalToNoise) {
  // `file` is what our converter reads, while in.wav is what sox reads. For AAC, in.wav is decoded
  // from in.m4a and not from src.wav, so the codec's loss is on both sides and the comparison
  // measures the conversion.
  struct Case {
    const char* name;
    std::string make;  // writes in.wav (and, for compressed files, the file converted)
    std::string file;
  } cases[] = {
      {"44.1 kHz mono float", "sox -n -r 44100 -e floating-point -b 32 -c 1 in.wav synth 3 sine 440 sine 3000 gain -3", "in.wav"},
      {"48 kHz stereo 16-bit", "sox -n -r 48000 -b 16 -c 2 in.wav synth 3 sine 440 sine 1000 gain -6", "in.wav"},
      {"48 kHz six channels", "sox -n -r 48000 -e floating-point -b 32 -c 6 in.wav synth 2 sine 200 sine 400 sine 600 sine 800 sine 1000 sine 1200",
       "in.wav"},
      {"44.1 kHz AAC m4a",
       "sox -n -r 44100 -c 2 -e floating-point -b 32 src.wav synth 3 sine 440 sine 2500 gain -6 && ffmpeg -v error -y -i src.wav -c:a aac -b:a 160k "
       "in.m4a && ffmpeg -v error -y -i in.m4a -c:a pcm_f32le in.wav",
       "in.m4a"},
      {"48 kHz FLAC", "sox -n -r 48000 -c 1 -b 16 in.flac synth 2 sine 330 && sox in.flac -e floating-point -b 32 in.wav", "in.flac"},
      {"speech from espeak-ng", "espeak-ng -w in.wav 'Voxlet turns any audio into sixteen kilohertz samples.'", "in.wav"},
  };
  AudioConverter converter;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run("cd " + tmp.path().string() + " && " + c.make));
    auto read = converter.resampleAudioFile(tmp / c.file);
    // GoogleTest evaluates the streamed message only on failure, so the empty optional is not
    // dereferenced when the file read to its end.
    EXPECT_FALSE(read.truncated()) << *read.cutShort;
    const auto& ours = read.samples;
    auto reference = soxReference((tmp / "in.wav").string());
    EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(reference.size()), 1.0);
    // 70 dB means the difference from sox has about 1/3162 of the signal's level. The rms check
    // after it rules out two nearly silent results that agree.
    EXPECT_GT(snrDecibels(ours, reference), 70.0);
    EXPECT_GT(rms(ours), 0.01);
  }
}

TEST_F(AudioConverterFiles, ReadsTheAudioOfVideoFilesAndMp3) {
  ASSERT_TRUE(run("cd " + tmp.path().string() +
                  " && ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=2 -f lavfi -i "
                  "sine=frequency=500:sample_rate=48000:duration=2 -c:v mpeg4 -c:a aac -shortest clip.mp4 && "
                  "ffmpeg -v error -y -f lavfi -i sine=frequency=800:sample_rate=44100:duration=2 -c:a libmp3lame -b:a 128k tone.mp3"));
  AudioConverter converter;
  // The clip holds a picture stream as well, so the reader has to pick the audio stream out of
  // mixed packets. Two seconds make 32000 samples, and the tolerance leaves room for codec
  // padding.
  auto video = converter.resampleAudioFile(tmp / "clip.mp4").samples;
  EXPECT_NEAR(static_cast<double>(video.size()), 32000, 1200);
  EXPECT_NEAR(toneAmplitude(video, 500, 16000, 2000), 0.125, 0.02);  // lavfi sine is 1/8 of full scale
  auto mp3 = converter.resampleAudioFile(tmp / "tone.mp3").samples;
  EXPECT_NEAR(static_cast<double>(mp3.size()), 32000, 1200);
  EXPECT_NEAR(toneAmplitude(mp3, 800, 16000, 2000), 0.125, 0.02);
}

TEST_F(AudioConverterFiles, DamagedRecordingsGiveWhatReadsMarkedAsCutShort) {
  // The moov box first (as a finished recorder writes it), then the media
  // data: cut in half, and cut a few bytes into the first packet.
  ASSERT_TRUE(run("cd " + tmp.path().string() +
                  " && ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 -ac 2 -c:a aac "
                  "-movflags +faststart whole.m4a && head -c $(( $(stat -c %s whole.m4a) / 2 )) whole.m4a > cut.m4a && "
                  "head -c $(( $(grep -obUa mdat whole.m4a | head -n 1 | cut -d: -f1) + 12 )) whole.m4a > head.m4a"));
  AudioConverter converter;
  auto whole = converter.resampleAudioFile(tmp / "whole.m4a");
  EXPECT_FALSE(whole.truncated());
  EXPECT_NEAR(static_cast<double>(whole.samples.size()), 160000, 1100);

  auto cut = converter.resampleAudioFile(tmp / "cut.m4a");
  // An ASSERT, because the next line dereferences cutShort.
  ASSERT_TRUE(cut.truncated());
  EXPECT_THAT(*cut.cutShort, ::testing::HasSubstr("cut.m4a"));
  // About the first half, and the same audio as the whole file up to there.
  EXPECT_NEAR(static_cast<double>(cut.samples.size()), 80000, 8000);
  ASSERT_LT(cut.samples.size(), whole.samples.size());
  // Leaves out the last quarter of a second: of about 80000 samples, 76000 are compared.
  const size_t compared = cut.samples.size() - 4000;  // the resampler's tail differs at the cut
  EXPECT_GT(snrDecibels(std::vector<float>(cut.samples.begin(), cut.samples.begin() + compared),
                        std::vector<float>(whole.samples.begin(), whole.samples.begin() + compared)),
            60.0);
  EXPECT_THAT(cut.cutShortNote(tmp / "cut.m4a", 16000),
              ::testing::MatchesRegex("Audio file .*cut\\.m4a was cut short \\(.*\\); using the first [0-9]+\\.[0-9]{2} s"));

  // Nothing readable at all is an error, not an empty "cut short" result.
  try {
    // head.m4a ends 8 bytes after the mdat name, with the moov box complete before it. Opening
    // therefore succeeds, and the failure has to surface as readFailed, not openFailed.
    auto samples = converter.resampleAudioFile(tmp / "head.m4a");
    ADD_FAILURE() << "a file without readable audio gave " << samples.samples.size() << " samples";
  } catch (const AudioFileError& e) {
    EXPECT_EQ(e.kind(), AudioFileError::Kind::readFailed);
  }

  // A lossless file at the target rate cut short: every frame decoded before
  // the damage comes back exactly, none after it.
  ASSERT_TRUE(run("cd " + tmp.path().string() +
                  " && sox -n -r 16000 -c 1 -b 16 whole.flac synth 10 sine 300 && "
                  "head -c $(( $(stat -c %s whole.flac) * 4 / 10 )) whole.flac > short.flac"));
  auto wholeFlac = converter.resampleAudioFile(tmp / "whole.flac").samples;
  auto flac = converter.resampleAudioFile(tmp / "short.flac");
  ASSERT_TRUE(flac.truncated());
  // Four tenths of the bytes hold roughly 4 of the 10 seconds. Compressed size does not follow
  // time exactly, hence a full second of slack.
  EXPECT_NEAR(static_cast<double>(flac.samples.size()), 16000 * 4, 16000);
  ASSERT_LT(flac.samples.size(), wholeFlac.size());
  EXPECT_TRUE(std::equal(flac.samples.begin(), flac.samples.end(), wholeFlac.begin()));
}

TEST_F(AudioConverterFiles, OpenFailuresAndEmptyFiles) {
  AudioConverter converter;
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // converter opens the file.
  std::ofstream(tmp / "notes.txt") << "not audio at all";
  for (const auto& name : {"absent.wav", "notes.txt"}) {
    try {
      converter.resampleAudioFile(tmp / name);
      ADD_FAILURE() << name;
    } catch (const AudioFileError& e) {
      EXPECT_EQ(e.kind(), AudioFileError::Kind::openFailed) << name;
    }
  }
  // A valid header with no samples is a complete, empty recording: it gives an empty result and no
  // exception, unlike head.m4a above.
  auto header = AudioWAV::data({}, 16000, false);
  std::ofstream(tmp / "empty.wav", std::ios::binary).write(reinterpret_cast<const char*>(header.data()), 44);
  EXPECT_TRUE(converter.resampleAudioFile(tmp / "empty.wav").samples.empty());
  // A file already at the target rate comes back sample for sample.
  auto x = sine(250, 16000, 4000);
  auto wav = AudioWAV::data(x, 16000, false);
  std::ofstream(tmp / "same.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  auto back = converter.resampleAudioFile(tmp / "same.wav").samples;
  ASSERT_EQ(back.size(), x.size());
  // Writing scales by 32767 and truncates, while FFmpeg reads 16-bit samples back over 32768. So
  // 0.5 becomes 16383 and returns as 0.49997, inside the limit of about 0.00006.
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(back[i], x[i], 2.0 / 32767);
}

}  // namespace
}  // namespace voxlet
