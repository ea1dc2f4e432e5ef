// Host and viewers in one process over loopback WebRTC: viewers joining one
// after the other with the passcode, each holding the live session, and
// leaving again; the room's host keeps serving the next one.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "src/capture/internet/internet_host.h"
#include "src/capture/internet/live_audio_device.h"
#include "src/capture/internet/testing/realtime_server.h"
#include "src/capture/internet/testing/rendezvous_server.h"
#include "src/capture/internet/web_rtc_join.h"
#include "src/capture/link/link_client.h"
#include "src/core/internet/signal_topic.h"
#include "src/platform/net/discovery.h"

namespace corvel::capture {
namespace {

const std::string kJoinRoom = "RoomAbcdEfgh1234";

struct FirstFull {
  std::once_flag once;
  std::promise<void> arrived;
};

TEST(InternetJoin, ViewersJoinOneAfterAnotherAndLeave) {
  testing::RealtimeServer realtime;
  testing::RendezvousServer rendezvous;
  platform::RtcFactory::shared(&LiveAudioDevice::shared()).setLocalAddresses({"127.0.0.1"});
  LinkHost::Options o;
  o.discovery = platform::FakeDiscovery::make();
  o.advertise = false;
  o.access = core::RoomAccess{kJoinRoom, "123456"};
  auto link = LinkHost::make(o);
  link->start();
  link->publish(core::Full{"live", core::SessionData{}, {}});
  auto socket = [&] {
    return SignalSocket::make(core::SignalTopic::name(kJoinRoom), platform::makeWebSocketTransport(), realtime.url());
  };
  auto fetch = [endpoint = rendezvous.endpoint()] { return IceConfig::fetchAnswer(endpoint); };
  auto host = InternetHost::make(link, kJoinRoom, socket(), fetch);
  host->start();
  for (int i = 0; i < 4; ++i) {
    auto viewer = LinkClient::make(base::Uuid::random(), "V", "Mac", nullptr);
    viewer->keys = std::make_shared<MemoryViewerKeys>();
    viewer->discovery = platform::FakeDiscovery::make();
    viewer->makeInternetJoin = [&](const std::string& room) -> std::shared_ptr<InternetJoin> {
      return WebRtcJoin::make(room, socket(), fetch);
    };
    // Owned by the callback: set_value() wakes this loop before call_once
    // has marked the flag done, and the viewer may outlive the iteration.
    auto first = std::make_shared<FirstFull>();
    auto full = first->arrived.get_future();
    viewer->onFull = [first](const core::Full&) { std::call_once(first->once, [&] { first->arrived.set_value(); }); };
    viewer->connect(kJoinRoom, std::string("123456"));
    ASSERT_EQ(full.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "viewer " << i;
    viewer->disconnect();
    viewer.reset();
  }
  // A leaving viewer keeps its signalling connection a moment for its bye;
  // then it is given up, with the threads behind it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (realtime.connections() > 1 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(realtime.connections(), 1);
  host->stop();
}

// The link client lets go of its join as soon as it has closed it: the
// viewer's sealed bye still goes out every time, and the host lets the viewer
// go at once (its peer's own close may never reach the host).
TEST(InternetJoin, AViewerThatLeavesSaysItsSealedByeAndTheHostLetsItGoAtOnce) {
  // Declared before the server: its thread calls the observer until the
  // server is gone.
  std::atomic<int> sealedByes{0};
  testing::RealtimeServer realtime;
  testing::RendezvousServer rendezvous;
  platform::RtcFactory::shared(&LiveAudioDevice::shared()).setLocalAddresses({"127.0.0.1"});
  LinkHost::Options o;
  o.discovery = platform::FakeDiscovery::make();
  o.advertise = false;
  o.access = core::RoomAccess{kJoinRoom, "123456"};
  auto link = LinkHost::make(o);
  link->start();
  link->publish(core::Full{"live", core::SessionData{}, {}});
  auto socket = [&] {
    return SignalSocket::make(core::SignalTopic::name(kJoinRoom), platform::makeWebSocketTransport(), realtime.url());
  };
  auto fetch = [endpoint = rendezvous.endpoint()] { return IceConfig::fetchAnswer(endpoint); };
  auto host = InternetHost::make(link, kJoinRoom, socket(), fetch);
  const base::Uuid hostID = host->id();
  realtime.onBroadcast([&](const std::string&, const std::string& payload) {
    auto s = core::Signal::decode(core::ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    if (s && s->kind == core::Signal::Kind::bye && s->to == hostID && s->mac) ++sealedByes;
  });
  host->start();
  const auto within = [](double seconds, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("viewer " + std::to_string(i));
    auto viewer = LinkClient::make(base::Uuid::random(), "V", "Mac", nullptr);
    viewer->keys = std::make_shared<MemoryViewerKeys>();
    viewer->discovery = platform::FakeDiscovery::make();
    viewer->makeInternetJoin = [&](const std::string& room) -> std::shared_ptr<InternetJoin> {
      return WebRtcJoin::make(room, socket(), fetch);
    };
    auto first = std::make_shared<FirstFull>();
    auto full = first->arrived.get_future();
    viewer->onFull = [first](const core::Full&) { std::call_once(first->once, [&] { first->arrived.set_value(); }); };
    viewer->connect(kJoinRoom, std::string("123456"));
    ASSERT_EQ(full.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(link->openConnections(), 1u);
    viewer->disconnect();
    viewer.reset();
    EXPECT_TRUE(within(5, [&] { return sealedByes.load() == i + 1; })) << sealedByes.load() << " sealed byes";
    EXPECT_TRUE(within(5, [&] { return link->openConnections() == 0 && host->peers().empty(); }))
        << link->openConnections() << " connections, " << host->peers().size() << " peers";
    // Its signalling connection is given up once the bye has had its moment.
    EXPECT_TRUE(within(10, [&] { return realtime.connections() == 1; })) << realtime.connections();
  }
  host->stop();
  realtime.onBroadcast(nullptr);
}

}  // namespace
}  // namespace corvel::capture
