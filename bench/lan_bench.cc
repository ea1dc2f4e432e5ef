// Speed of the client room over loopback TCP.
//
//   WordToViewers: a final word published on the host until each connected
//     viewer has it (target for 20 viewers: median under 20 ms, worst under
//     100 ms). The room admits at most 8 viewers at once (Roster::capacity),
//     so the room's largest audience is what is measured.
//   LiveVideoToFourViewers: 1080p frames at 30 per second for 3 s, encoded once
//     and sent to 4 viewer processes; the host's CPU per second of video
//     (target: under one core).
//   Download/MB: a past session's file of that size into the viewer's cache
//     (target: 200 MB/s or more for 1 GB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>

extern "C" {
#include <libavutil/log.h>
}

#include "src/capture/link/file_transfer.h"
#include "src/capture/link/link_client.h"
#include "src/capture/link/link_host.h"
#include "src/capture/link/testing/peer_process.h"
#include "src/core/testing/temp_folder.h"
#include "build_paths.h"

namespace corvel::capture {
namespace {

namespace fs = std::filesystem;
const std::string kRoom = "RoomAbcdEfgh1234";

// Builds a host on a free-standing setup: fake discovery and no advertising, so viewers reach it
// only by the address and port they are given. The port is polled until it has a value, which is
// why callers may dereference host->port() at once.
std::shared_ptr<LinkHost> makeHost(std::optional<fs::path> sessions = std::nullopt) {
  LinkHost::Options o;
  o.discovery = platform::FakeDiscovery::make();
  o.advertise = false;
  o.access = core::RoomAccess{kRoom, std::nullopt};
  auto host = LinkHost::make(o);
  host->start();
  while (!host->port()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // With a sessions root the list of past sessions is published first, then the live session;
  // without one only the live session goes out.
  if (sessions) {
    host->setSessionsRoot(*sessions);
    host->publish(FileTransfer::entries(core::SessionStore(*sessions), std::nullopt, std::nullopt), std::nullopt);
  }
  host->publish(core::Full{"live", core::SessionData{}, {}});
  return host;
}

// The viewers' callbacks and the measuring loop share arrived, got and connected, guarded by one
// mutex; each viewer writes its own slot of arrived. Each turn publishes one word and waits until
// got reaches n, so turns never overlap.
void WordToViewers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto host = makeHost();
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::chrono::steady_clock::time_point> arrived(static_cast<std::size_t>(n));
  int got = 0;
  int connected = 0;
  std::vector<std::shared_ptr<LinkClient>> viewers;
  for (int i = 0; i < n; ++i) {
    auto v = LinkClient::make(base::Uuid::random(), "V" + std::to_string(i), "Mac", nullptr);
    v->onState = [&](const LinkClientState& s) {
      if (s.kind != LinkClientState::Kind::connected) return;
      std::lock_guard lock(mutex);
      ++connected;
      cv.notify_all();
    };
    v->onUpdate = [&, i](const core::LiveUpdate&) {
      std::lock_guard lock(mutex);
      // The time is taken with the lock held, so a viewer that waits for another's callback has
      // that wait in its latency.
      arrived[i] = std::chrono::steady_clock::now();
      ++got;
      cv.notify_all();
    };
    v->connect(platform::NetEndpoint{"127.0.0.1", *host->port()}, kRoom, std::nullopt);
    viewers.push_back(v);
  }
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return connected == n; });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the snapshots have gone out
  std::vector<double> latencies;
  std::int64_t words = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      // The count must be cleared before the publish: cleared afterwards, it could wipe out an
      // early arrival and the wait below would never end.
      got = 0;
    }
    core::LiveUpdate update;
    // Each update carries on where the last one ended: the first turn sends word 0 at 0 to 0.4 s,
    // the second word 1 at 1 to 1.4 s.
    update.fromWord = words;
    update.words = {core::Word{"word", double(words), double(words) + 0.4, {}}};
    ++words;
    // Taken before publish, so the host's own work in that call counts towards the latency.
    const auto sent = std::chrono::steady_clock::now();
    host->publish(update);
    // The lock is kept from the end of the wait until arrived has been read, so no callback can
    // change a time meanwhile.
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return got == n; });
    for (const auto& t : arrived) latencies.push_back(std::chrono::duration<double, std::milli>(t - sent).count());
    lock.unlock();
    // The host's tick is every half second; a little rest keeps turns apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One sample per viewer and turn: 8 viewers over 200 turns give 1,600, and the median is then
  // element 800 of the sorted list. The fixed number of turns also keeps the list from being
  // empty.
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  state.counters["worst_ms"] = latencies.back();
  // Disconnected while the mutex, the condition variable and the counters that the callbacks hold
  // by reference still exist.
  for (auto& v : viewers) v->disconnect();
  viewers.clear();
}
BENCHMARK(WordToViewers)->Arg(core::Roster::capacity)->Iterations(200)->Unit(benchmark::kMillisecond);

// User plus system time of all threads in this process. Child processes are not in it, which keeps
// the viewers' decoding out of the host's figure.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void LiveVideoToFourViewers(benchmark::State& state) {
  av_log_set_level(AV_LOG_ERROR);
  auto host = makeHost();
  std::vector<std::unique_ptr<testing::PeerProcess>> viewers;
  for (int i = 0; i < 4; ++i) {
    viewers.push_back(std::make_unique<testing::PeerProcess>(std::vector<std::string>{
        CORVEL_LINK_PEER_TOOL, "viewer", "--id", base::Uuid::random().string(), "--endpoint",
        "127.0.0.1:" + std::to_string(*host->port()), "--room", kRoom}));
    // Video is asked for only once the viewer reports that it is connected.
    viewers.back()->waitForPrefix("state connected");
    viewers.back()->write("video");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto frame = PixelBuffer::make(PixelBuffer::Format::yuv420p, 1920, 1080);
  double cpuPerVideoSecond = 0;
  for (auto _ : state) {
    // The span measured includes painting each test picture, not just encoding and sending it.
    const double cpu0 = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 90; ++i) {
      // The grey level rises by 2 a frame, from 0 to 178 at frame 89, so it stays within a byte.
      std::fill(frame->planes[0].begin(), frame->planes[0].end(), static_cast<std::uint8_t>(i * 2));
      // One white dot in every eighth row, 135 in all, moves 13 pixels right per frame. The index
      // takes rows to be 1920 bytes apart.
      for (int y = 0; y < 1080; y += 8) frame->planes[0][static_cast<std::size_t>(y) * 1920 + (i * 13) % 1920] = 255;
      host->pushFrame(frame, 30, std::nullopt);
      // Deadlines count from the start, not from the previous frame, so a slow push does not delay
      // all later ones. The last falls at 90 × 33,333 µs, about 3 s, which is the divisor below.
      std::this_thread::sleep_until(start + std::chrono::microseconds(33'333 * (i + 1)));
    }
    cpuPerVideoSecond = (processCpuSeconds() - cpu0) / 3.0;
  }
  state.counters["host_cores"] = cpuPerVideoSecond;
  for (auto& v : viewers) v->write("quit");
}
// Real time is reported because the thread sleeps for much of the run.
BENCHMARK(LiveVideoToFourViewers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Download(benchmark::State& state) {
  core::testing::TempFolder folder;
  const fs::path sessions = folder.path / "sessions";
  const fs::path session = sessions / "2026-01-02 1030";
  fs::create_directories(session);
  core::SessionStore(sessions).save(core::SessionData{}, session);
  // Decimal megabytes: an argument of 256 makes a file of 256,000,000 bytes.
  const std::int64_t bytes = state.range(0) * 1'000'000;
  {
    std::ofstream out(session / "video.mov", std::ios::binary);
    std::string block(1 << 20, 'v');
    // Whole blocks of 1 MiB, then a shorter last one: 256,000,000 bytes take 244 full blocks and
    // 147,456 bytes more. The enclosing scope closes the file before the host lists the session.
    for (std::int64_t n = 0; n < bytes; n += static_cast<std::int64_t>(block.size())) {
      out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(block.size(), bytes - n)));
    }
  }
  auto host = makeHost(sessions);
  auto cache = std::make_shared<SessionCache>(folder.path / "cache");
  auto viewer = LinkClient::make(base::Uuid::random(), "V", "Mac", cache);
  std::promise<std::vector<core::SessionEntry>> listed;
  auto once = std::make_shared<std::once_flag>();
  // The flag belongs to the callback: call_once marks it after the waiter wakes.
  viewer->onSessions = [&listed, once](auto&, const std::vector<core::SessionEntry>& e, auto&) {
    // A promise can be set only once and would throw the second time, so any later listing is
    // ignored.
    std::call_once(*once, [&] { listed.set_value(e); });
  };
  viewer->connect(platform::NetEndpoint{"127.0.0.1", *host->port()}, kRoom, std::nullopt);
  const auto entries = listed.get_future().get();
  for (auto _ : state) {
    // The cache is emptied with the clock stopped, so every turn has to fetch the file again and
    // the emptying is not counted.
    state.PauseTiming();
    cache->clear();
    cache->use(std::nullopt);
    state.ResumeTiming();
    std::promise<void> done;
    // The download reports its end through a callback; the promise turns that into something this
    // thread can wait for, so the turn lasts until the callback has run.
    viewer->download(entries.at(0), cache, [](int) {}, [&](auto, std::exception_ptr) { done.set_value(); });
    done.get_future().wait();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  viewer->disconnect();
}
BENCHMARK(Download)->Arg(256)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace corvel::capture

BENCHMARK_MAIN();
