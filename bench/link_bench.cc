// Speed of the link formats and the passcode exchange.
//
//   PasscodeExchange       one whole exchange, both sides, in one process (target: under 1 ms)
//   MediaPacketStream      media packets of live video fed in 64 KiB reads
//   DecodeFull             a Full of almost 64 MiB fed in 64 KiB reads (target: 300 MB/s);
//                          photos:0 is all transcript, photos:1 three quarters strip photos
//   SmallFramesOneByteAtATime  small frames fed one byte at a time (target: linear)
#include <benchmark/benchmark.h>

#include "src/core/link/link_frame.h"
#include "src/core/link/video_packet.h"
#include "src/link_crypto/passcode_exchange.h"

namespace {

using namespace corvel;

// The four steps depend on each other: the viewer's start feeds the host's answer, its reply feeds
// the viewer's finish, and the resulting confirmation is checked against what the host expected.
// Both sides get the same passcode and binding, so the check should succeed; a failure ends the
// run with an error.
void PasscodeExchange(benchmark::State& state) {
  const core::ChannelBinding binding{"webrtc", "sha-256 AA:BB", "sha-256 CC:DD"};
  for (auto _ : state) {
    crypto::ViewerExchange viewer("482915", "k3Q5vT6mD5jM4jPe", binding);
    auto answer = crypto::HostExchange::answer(viewer.start(), "482915", binding);
    auto finish = viewer.finish(answer->reply);
    const bool ok = crypto::HostExchange::confirms(finish->confirm, answer->expected);
    if (!ok) state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(PasscodeExchange)->Unit(benchmark::kMicrosecond);

void MediaPacketStream(benchmark::State& state) {
  core::Bytes stream;
  // Every thirtieth packet is a large key packet: 20 of 120,000 bytes and 580 of 9,000 make 7.62
  // MB of payload before packet headers.
  for (int i = 0; i < 600; ++i) {
    const core::Bytes p = core::VideoPacket{i * 33'333, i % 30 == 0, core::Bytes(i % 30 == 0 ? 120'000 : 9'000, 7), false}.encode();
    stream.insert(stream.end(), p.begin(), p.end());
  }
  const std::size_t read = 64 * 1024;
  for (auto _ : state) {
    core::VideoPacketDecoder decoder;
    std::size_t packets = 0;
    // Reads are cut without regard to packet borders, so the decoder has to join packets across
    // calls; a payload of 120,000 bytes never fits in one read. The last read is shortened to what
    // is left.
    for (std::size_t i = 0; i < stream.size(); i += read) {
      packets += decoder.feed(core::ByteView(stream).subspan(i, std::min(read, stream.size() - i))).size();
    }
    benchmark::DoNotOptimize(packets);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(MediaPacketStream)->Unit(benchmark::kMillisecond);

// A Full of about 64 MiB: a long transcript plus strip photos.
core::Full bigFull(std::size_t targetBytes, bool photoHeavy) {
  core::Full full;
  full.folder = "2026-01-02 1030";
  full.data.title = "Marathon";
  const base::Uuid speaker = base::Uuid::random();
  full.data.speakers.push_back(core::Speaker{speaker, 1, std::string("Ana"), 0});
  // Photos fill three quarters of the text; base64 grows them by 4/3.
  const std::size_t photoBytes = photoHeavy ? targetBytes / 16 * 9 : 0;
  // For a target of 63 MiB (66,060,288 bytes) the photos take 37,158,912 raw bytes, 4,644,864
  // each. In base64 that is 49,545,216, exactly three quarters of the target.
  for (int i = 0; i < 8 && photoHeavy; ++i) {
    core::Bytes photo(photoBytes / 8);
    // The bytes vary with position and photo, wrapping at 256, so no two photos are the same.
    for (std::size_t k = 0; k < photo.size(); ++k) photo[k] = static_cast<std::uint8_t>(k * 31 + i);
    full.strips.push_back(core::StripLook{"Strip " + std::to_string(i), i, photo});
  }
  const std::size_t wordBytes = photoHeavy ? targetBytes / 4 : targetBytes;
  // A typical word is written out as JSON to estimate how many fit; the 1 added to its length is
  // for the comma between words.
  base::Json sample = core::Word{"word999", 12345.678, 12345.978, speaker};
  const std::size_t words = wordBytes / (sample.dump().size() + 1);
  full.data.words.reserve(words);
  for (std::size_t i = 0; i < words; ++i) {
    const double t = static_cast<double>(i) * 0.37;
    full.data.words.push_back(core::Word{"word" + std::to_string(i % 1000), t, t + 0.3, speaker});
  }
  // Trim to the target: the numbers' lengths vary.
  core::Json j;
  // The estimate is checked against the real length of the whole message as JSON.
  full.writeTo(j);
  const std::size_t size = j.dump().size();
  if (size > targetBytes) {
    // The average bytes per word are the length without the base64 photos, divided by the word
    // count. The 1 added makes up for rounding down: 1,000 bytes too many at 100 bytes a word
    // drops 11 words. The min below keeps the new count from going under zero.
    const std::size_t excess = (size - targetBytes) / ((size - photoBytes * 4 / 3) / full.data.words.size()) + 1;
    full.data.words.resize(full.data.words.size() - std::min(excess, full.data.words.size()));
  }
  return full;
}

void DecodeFull(benchmark::State& state) {
  const bool photoHeavy = state.range(0) != 0;
  // The target is 63 MiB, which leaves 1 MiB below 64 for what the estimate misses. Building and
  // encoding happen once, outside the timed loop.
  const core::Bytes frame = core::Framing::encode(core::LinkMessage{core::LinkMessage::LiveFull{bigFull((64u << 20) - (1u << 20), photoHeavy)}});
  const std::size_t read = 64 * 1024;
  for (auto _ : state) {
    core::FrameDecoder decoder;
    std::size_t messages = 0;
    for (std::size_t i = 0; i < frame.size(); i += read) {
      messages += decoder.feed(core::ByteView(frame).subspan(i, std::min(read, frame.size() - i))).size();
    }
    // The reads together hold exactly one frame, so any other count means that decoding went
    // wrong.
    if (messages != 1) state.SkipWithError("no message");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  state.counters["frameMiB"] = static_cast<double>(frame.size()) / (1 << 20);
}
BENCHMARK(DecodeFull)->Arg(0)->Arg(1)->ArgNames({"photos"})->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The hardest split for a decoder: a frame can only be complete at its last byte, so nearly every
// call returns nothing. Work repeated over bytes already held would show up as growth faster than
// linear.
void SmallFramesOneByteAtATime(benchmark::State& state) {
  core::Bytes stream;
  const auto count = static_cast<std::size_t>(state.range(0));
  for (std::size_t i = 0; i < count; ++i) {
    const core::Bytes f = core::Framing::encode(core::LinkMessage{core::LinkMessage::ChatSend{"line " + std::to_string(i)}});
    stream.insert(stream.end(), f.begin(), f.end());
  }
  for (auto _ : state) {
    core::FrameDecoder decoder;
    std::size_t messages = 0;
    // The view covers the loop's own copy of the byte and is valid only during that call.
    for (std::uint8_t byte : stream) messages += decoder.feed(core::ByteView(&byte, 1)).size();
    if (messages != count) state.SkipWithError("lost messages");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  // The frame count is the N of the complexity fit. Counts of 10,000, 20,000 and 40,000 should
  // double the time at each step if decoding is linear, as the frames differ in length only by the
  // digits of their number.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(SmallFramesOneByteAtATime)->Arg(10'000)->Arg(20'000)->Arg(40'000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
