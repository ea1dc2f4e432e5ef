/*
 * Builds the five-channel recording the audio tests play and compare against, and supplies the
 * helpers that write WAV files and run tools. The first call to standardFixture() in a process has
 * make() fill a folder through buildOnce, then reads the finished WAV back, so the samples handed
 * out are the ones the file holds. make() speaks and resamples four sentences, staggers and pads
 * them to one length, and adds timecode cut to that same length. Tools go through run(), so one
 * that fails ends the build with an exception.
 */
#include "src/platform/audio/testing/audio_fixtures.h"

#include <ltc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "src/core/testing/tool_runner.h"
#include "src/platform/audio/float_wav.h"
#include "voxlet/shared/audio_file.h"

namespace corvel::platform::testing {

using core::testing::shellQuote;

namespace {

// Keeps channel 0 only. A read that yields no frames marks the end of the file, so an empty file
// gives an empty vector.
std::vector<float> readMono(const std::filesystem::path& path) {
  voxlet::AudioFile file(path);
  voxlet::AudioPCMBuffer buffer(file.processingFormat(), 65536);
  std::vector<float> out;
  for (;;) {
    file.read(buffer, 65536);
    if (buffer.frameLength() == 0) break;
    const float* c0 = buffer.floatChannel(0);
    out.insert(out.end(), c0, c0 + buffer.frameLength());
  }
  return out;
}

// Every channel of a float WAV file.
std::vector<std::vector<float>> readChannels(const std::filesystem::path& path) {
  voxlet::AudioFile file(path);
  voxlet::AudioPCMBuffer buffer(file.processingFormat(), 65536);
  std::vector<std::vector<float>> out(file.processingFormat().channelCount);
  for (;;) {
    file.read(buffer, 65536);
    if (buffer.frameLength() == 0) break;
    for (std::uint32_t c = 0; c < out.size(); ++c) {
      out[c].insert(out[c].end(), buffer.floatChannel(c), buffer.floatChannel(c) + buffer.frameLength());
    }
  }
  return out;
}

StandardFixture make(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  // Sentences and voices are both indexed by speech channel, so each array needs speechChannels
  // entries.
  const std::array<const char*, 4> sentences = {
      "Welcome back to the show. Today we talk about recording studios.",
      "Thanks for having me. I have been building microphones for twenty years.",
      "Tell us how a good room changes the sound of a voice.",
      "Every wall reflects a little, and the listener hears all of it.",
  };
  const std::array<const char*, 4> voices = {"en-us", "en-gb", "en-us+f3", "en-gb+m3"};
  StandardFixture fixture;
  std::size_t longest = 0;
  for (int i = 0; i < StandardFixture::speechChannels; ++i) {
    const auto raw = folder / ("speech-" + std::to_string(i) + ".wav");
    const auto resampled = folder / ("speech-" + std::to_string(i) + "-48k.wav");
    run("espeak-ng -v " + std::string(voices[static_cast<std::size_t>(i)]) + " -w " + shellQuote(raw.string()) + " " +
        shellQuote(sentences[static_cast<std::size_t>(i)]));
    // Resampling comes before any padding, so the offsets and lengths below all count frames at
    // the fixture's rate.
    run("sox " + shellQuote(raw.string()) + " -r 48000 " + shellQuote(resampled.string()));
    // The stagger is leading silence: channel 3 begins with 0.5 * 3 * 48000 = 72000 zero frames,
    // channel 0 with none.
    std::vector<float> channel(static_cast<std::size_t>(0.5 * i * StandardFixture::rate), 0.0f);
    const auto speech = readMono(resampled);
    channel.insert(channel.end(), speech.begin(), speech.end());
    longest = std::max(longest, channel.size());
    fixture.samples.push_back(std::move(channel));
  }
  // Half a second (24000 frames) is added after the longest channel, so even that one ends in
  // silence; the resize then brings the others to the same length.
  longest += static_cast<std::size_t>(0.5 * StandardFixture::rate);
  for (auto& channel : fixture.samples) channel.resize(longest, 0.0f);
  // Appended after the speech, which puts it at index 4, the value of timecodeChannel.
  fixture.samples.push_back(timecodeFromTen(longest));
  fixture.wav = folder / "studio.wav";
  writeFloatWav(fixture.wav, fixture.samples, StandardFixture::rate);
  return fixture;
}

}  // namespace

std::vector<float> timecodeFromTen(std::size_t frames) {
  std::vector<float> out;
  // At 25 fps an LTC frame is about 48000 / 25 = 1920 samples. The loop appends whole frames and
  // may overshoot by less than one, which the extra 4000 leaves room for.
  out.reserve(frames + 4000);
  LTCEncoder* e = ltc_encoder_create(StandardFixture::rate, 25, LTC_TV_625_50, 0);
  ltc_encoder_set_volume(e, -12);
  SMPTETimecode st{};
  std::snprintf(st.timezone, sizeof st.timezone, "+0000");
  st.hours = 10;
  ltc_encoder_set_timecode(e, &st);
  while (out.size() < frames) {
    ltc_encoder_encode_frame(e);
    ltcsnd_sample_t* buf = nullptr;
    // The last argument resets the encoder's write position, so the next frame doesn't come back
    // with this one in front of it. The samples stay in the encoder's own buffer and are copied
    // out before it is reused.
    const int n = ltc_encoder_get_bufferptr(e, &buf, 1);
    // libltc gives unsigned 8-bit samples centred on 128: 128 becomes 0.0, 255 becomes 1.0 and 1
    // becomes -1.0.
    for (int i = 0; i < n; ++i) out.push_back((static_cast<float>(buf[i]) - 128.0f) / 127.0f);
    ltc_encoder_inc_timecode(e);
  }
  ltc_encoder_free(e);
  // Trims the overshoot, so the last timecode frame may be cut short.
  out.resize(frames);
  return out;
}

// Made once per machine (every test process would otherwise speak it
// again): built in a private folder, then moved into place whole.
const StandardFixture& standardFixture() {
  // A function-local static: concurrent first callers wait for one initialisation, and if it
  // throws, the next call tries again.
  static const StandardFixture fixture = [] {
    const auto cache =
        core::testing::buildOnce("corvel-standard-fixture-1", "studio.wav", [](const auto& at) { make(at); });
    StandardFixture f;
    f.wav = cache / "studio.wav";
    f.samples = readChannels(f.wav);
    if (f.samples.size() != StandardFixture::channels) throw std::runtime_error("Bad fixture " + f.wav.string());
    return f;
  }();
  return fixture;
}

void writeFloatWav(const std::filesystem::path& path, const std::vector<std::vector<float>>& channels, double rate) {
  const std::string bytes = floatWavBytes(channels, rate);
  std::ofstream out(path, std::ios::binary);
  // If the file could not be opened, the stream is already in a failed state and this writes
  // nothing; the check below reports that case too.
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("Cannot write " + path.string());
}

std::string run(const std::string& command) {
  const auto result = core::testing::runTool(command);
  if (result.status != 0) throw std::runtime_error("Command failed: " + command + "\n" + result.output);
  return result.output;
}

}  // namespace corvel::platform::testing
