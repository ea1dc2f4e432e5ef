// Speed of the link formats and the passcode exchange.
//
//   PasscodeExchange       one whole exchange, both sides, in one process (target: under 1 ms)
//   MediaPacketStream      media packets of live video fed in 64 KiB reads
#include <benchmark/benchmark.h>

#include "src/core/link/video_packet.h"
#include "src/link_crypto/passcode_exchange.h"

namespace {

using namespace corvel;

void PasscodeExchange(benchmark::State& state) {
  const core::ChannelBinding binding{"webrtc", "sha-256 AA:BB", "sha-256 CC:DD"};
  for (auto _ : state) {
    crypto::ViewerExchange viewer("482915", "k3J9xQ2mP7vR4tWz", binding);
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
  for (int i = 0; i < 600; ++i) {
    const core::Bytes p = core::VideoPacket{i * 33'333, i % 30 == 0, core::Bytes(i % 30 == 0 ? 120'000 : 9'000, 7), false}.encode();
    stream.insert(stream.end(), p.begin(), p.end());
  }
  const std::size_t read = 64 * 1024;
  for (auto _ : state) {
    core::VideoPacketDecoder decoder;
    std::size_t packets = 0;
    for (std::size_t i = 0; i < stream.size(); i += read) {
      packets += decoder.feed(core::ByteView(stream).subspan(i, std::min(read, stream.size() - i))).size();
    }
    benchmark::DoNotOptimize(packets);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(MediaPacketStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
