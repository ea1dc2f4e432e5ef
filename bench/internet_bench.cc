// Speed of the client room over loopback WebRTC (run inside a private
// network namespace: unshare --net, loopback up).
//
//   KnockToLiveSession: a new viewer joining over the internet, from its
//     knock until it is admitted and holds the live session (target: median
//     under 2 s).
//   SessionBytesOverDataLink/MB: that many bytes of a session over the data
//     link channel, paced as file chunks (target: 20 MB/s or more for 100 MB).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "src/capture/internet/internet_host.h"
#include "src/capture/internet/live_audio_device.h"
#include "src/capture/internet/testing/realtime_server.h"
#include "src/capture/internet/testing/rendezvous_server.h"
#include "src/capture/internet/web_rtc_join.h"
#include "src/capture/link/file_transfer.h"
#include "src/capture/link/link_client.h"
#include "src/core/internet/signal_topic.h"
#include "src/core/testing/temp_folder.h"
#include "src/platform/net/discovery.h"

namespace corvel::capture {
namespace {

namespace fs = std::filesystem;
const std::string kRoom = "RoomAbcdEfgh1234";

struct Room {
  testing::RealtimeServer realtime;
  testing::RendezvousServer rendezvous;
  std::shared_ptr<LinkHost> link;
  std::shared_ptr<InternetHost> host;

  explicit Room(std::optional<fs::path> sessions = std::nullopt) {
    platform::RtcFactory::shared(&LiveAudioDevice::shared()).setLocalAddresses({"127.0.0.1"});
    LinkHost::Options o;
    o.discovery = platform::FakeDiscovery::make();
    o.advertise = false;
    o.access = core::RoomAccess{kRoom, "123456"};
    link = LinkHost::make(o);
    link->start();
    if (sessions) {
      link->setSessionsRoot(*sessions);
      link->publish(FileTransfer::entries(core::SessionStore(*sessions), std::nullopt, std::nullopt), std::nullopt);
    }
    link->publish(core::Full{"live", core::SessionData{}, {}});
    host = InternetHost::make(link, kRoom, socket(), fetch());
    host->start();
  }
  ~Room() { host->stop(); }

  std::shared_ptr<SignalSocket> socket() {
    return SignalSocket::make(core::SignalTopic::name(kRoom), platform::makeWebSocketTransport(), realtime.url());
  }
  WebRtcJoin::IceFetch fetch() {
    return [endpoint = rendezvous.endpoint()] { return IceConfig::fetchAnswer(endpoint); };
  }
  std::shared_ptr<LinkClient> viewer(std::shared_ptr<SessionCache> cache = nullptr) {
    auto v = LinkClient::make(base::Uuid::random(), "V", "Mac", cache);
    v->keys = std::make_shared<MemoryViewerKeys>();
    v->discovery = platform::FakeDiscovery::make();
    v->makeInternetJoin = [this](const std::string& room) -> std::shared_ptr<InternetJoin> {
      return WebRtcJoin::make(room, socket(), fetch());
    };
    return v;
  }
};

// A viewer's first full snapshot. The viewer's callback owns it, not the
// waiting loop: set_value() wakes the loop while call_once has yet to mark
// its flag done, and later snapshots may still arrive after the loop moved on.
struct FirstFull {
  std::once_flag once;
  std::promise<void> arrived;
};

void KnockToLiveSession(benchmark::State& state) {
  Room room;
  // Viewers stay alive until the end: a link client released while its own
  // queue still runs its last work would be torn down on that queue.
  std::vector<std::shared_ptr<LinkClient>> done;
  for (auto _ : state) {
    auto viewer = room.viewer();
    auto first = std::make_shared<FirstFull>();
    auto full = first->arrived.get_future();
    viewer->onFull = [first](const core::Full&) { std::call_once(first->once, [&] { first->arrived.set_value(); }); };
    viewer->connect(kRoom, std::string("123456"));
    full.wait();
    state.PauseTiming();
    viewer->disconnect();
    done.push_back(std::move(viewer));
    state.ResumeTiming();
  }
}
BENCHMARK(KnockToLiveSession)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->UseRealTime()
    ->ReportAggregatesOnly(false);

// A viewer over the internet streams past sessions rather than downloading
// them, so the session channel itself is measured here with the file
// transfer's pacing: 1 MiB chunks, the next sent when the last was taken.
void SessionBytesOverDataLink(benchmark::State& state) {
  platform::RtcFactory::shared(&LiveAudioDevice::shared()).setLocalAddresses({"127.0.0.1"});
  const std::int64_t bytes = state.range(0) * 1'000'000;
  const IceConfig config{};
  // What the channels' events report to. Declared before the queues, so it
  // outlives the last events they run: the channels' closing ones.
  std::mutex mutex;
  std::condition_variable changed;
  bool hostReady = false;
  std::int64_t received = 0;
  // The channels' queues outlive the peers that finish them.
  base::DispatchQueue hostQueue("bench-host"), viewerQueue("bench-viewer");
  auto host = InternetPeer::make(InternetPeer::Role::host, config, true);
  auto viewer = InternetPeer::make(InternetPeer::Role::viewer, config, true);
  std::weak_ptr<InternetPeer> weakHost = host, weakViewer = viewer;
  auto relay = [](std::weak_ptr<InternetPeer> to) {
    return [to](core::Signal::Kind kind, std::optional<std::string> sdp, std::optional<core::IceCandidate> c) {
      if (auto p = to.lock()) p->handle(core::Signal(kind, base::Uuid(), std::nullopt, 4, sdp, c));
    };
  };
  host->onSignal = relay(weakViewer);
  viewer->onSignal = relay(weakHost);
  host->session()->start(hostQueue, [&](LinkChannelEvent e) {
    std::lock_guard lock(mutex);
    if (e.kind == LinkChannelEvent::Kind::ready) hostReady = true;
    changed.notify_all();
  });
  viewer->session()->start(viewerQueue, [&](LinkChannelEvent e) {
    std::lock_guard lock(mutex);
    if (e.kind == LinkChannelEvent::Kind::data) received += static_cast<std::int64_t>(e.data.size());
    changed.notify_all();
  });
  host->makeOffer();
  {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return hostReady; })) {
      state.SkipWithError("the session channel did not open");
      return;
    }
  }
  const auto chunk = platform::share(core::Bytes(FileTransfer::chunkSize, 0x5A));
  for (auto _ : state) {
    std::int64_t target;
    {
      std::lock_guard lock(mutex);
      target = received + bytes;
    }
    for (std::int64_t sent = 0; sent < bytes; sent += FileTransfer::chunkSize) {
      std::promise<bool> taken;
      hostQueue.async([&] { host->session()->send(chunk, [&](std::optional<std::error_code> e) { taken.set_value(!e); }); });
      if (!taken.get_future().get()) {
        state.SkipWithError("the session channel failed");
        return;
      }
    }
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return received >= target; });
  }
  state.SetBytesProcessed(state.iterations() * (bytes + FileTransfer::chunkSize - 1) / FileTransfer::chunkSize *
                          FileTransfer::chunkSize);
  host->close();
  viewer->close();
}
BENCHMARK(SessionBytesOverDataLink)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace corvel::capture

BENCHMARK_MAIN();
