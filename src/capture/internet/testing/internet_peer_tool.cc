// One end of the client room over the internet as a process of its own,
// driven by lines on stdin and reporting lines on stdout, for the tests and
// benchmarks that run a host and a viewer as separate processes with the
// loopback realtime and rendezvous servers (and coturn) between them. ICE
// gathers on 127.0.0.1 only.
//
//   corvel_internet_peer_tool host --realtime URL --rendezvous URL --room R [--passcode P]
//                                  [--sessions DIR] [--relay-only] [--link-room R2]
//                                  [--passcode-spacing S] [--line-wait S]
//     (--link-room: answers the knocks on R's topic but admits by R2's access,
//     so it refuses every viewer of R before any passcode proof: a rogue host)
//     prints "ready", "admitted N", "relay yes|no", "reachable yes|no", "peers N"
//     reads "word TEXT", "frames N", "relay?", "quit"
//   corvel_internet_peer_tool rogue --realtime URL --rendezvous URL --room R
//     answers every knock on R's topic with a host's offer of its own and, once
//     the connection is up, sends its picture and sound; it never says a word on
//     the session channel, so it never proves a passcode
//     prints "ready", "media on"; reads "frames N", "quit"
//   corvel_internet_peer_tool viewer --realtime URL --rendezvous URL --room R [--passcode P]
//                                  [--cache DIR] [--relay-only] [--watch]
//     (--watch: watches live from before it joins, as the application does)
//     prints "state KIND", "problem KIND", "full N", "words W1 W2 ...", "sessions N",
//     "downloaded PATH", "download failed", "frame WxH", "audio", "session bytes" (once a
//     join's session channel carries its first bytes)
//     reads "video", "download FOLDER", "passcode P" (joins again with it, as the
//     passcode prompt does), "quit"
//   Both print the process's log lines as "log CATEGORY: MESSAGE".
#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "src/base/log.h"
#include "src/capture/internet/internet_host.h"
#include "src/capture/internet/live_audio_device.h"
#include "src/capture/internet/web_rtc_join.h"
#include "src/capture/link/file_transfer.h"
#include "src/capture/link/link_client.h"
#include "src/capture/link/testing/tool_host.h"
#include "src/capture/link/testing/tool_lines.h"
#include "src/core/internet/signal_topic.h"
#include "src/platform/net/discovery.h"

using namespace corvel;
using namespace corvel::capture;

namespace {

using testing::options;
using testing::say;

std::shared_ptr<SignalSocket> socketFor(const std::map<std::string, std::string>& o, const std::string& room) {
  return SignalSocket::make(core::SignalTopic::name(room), platform::makeWebSocketTransport(), o.at("realtime"));
}

std::function<std::optional<IceConfig>()> fetchFor(const std::map<std::string, std::string>& o) {
  const std::string endpoint = o.at("rendezvous");
  return [endpoint] { return IceConfig::fetchAnswer(endpoint); };
}

void setUpWebRtc(const std::map<std::string, std::string>& o) {
  base::log::setSink([](std::string_view category, std::string_view message) {
    say("log " + std::string(category) + ": " + std::string(message));
  });
  platform::RtcFactory::shared(&LiveAudioDevice::shared()).setLocalAddresses({"127.0.0.1"});
  if (o.count("relay-only")) platform::RtcFactory::shared().setRelayOnly(true);
}

// The picture and sound a host sends while a viewer watches live: N frames
// at 30 a second, with their share of a steady tone.
void sendLive(int n) {
  for (int i = 0; i < n; ++i) {
    if (InternetMedia::isWanted()) {
      InternetMedia::pushFrame(testing::movingPicture(i), std::nullopt);
      LiveAudioDevice::shared().pushMix(testing::steadyTone(), 48'000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  say("frames done");
}

int runHost(const std::map<std::string, std::string>& o) {
  setUpWebRtc(o);
  const std::string room = o.at("room");
  LinkHost::Options options;
  options.hostName = "Studio";
  options.discovery = platform::FakeDiscovery::make();
  options.advertise = false;
  const std::string linkRoom = o.count("link-room") ? o.at("link-room") : room;
  options.access = core::RoomAccess{linkRoom, o.count("passcode") ? std::optional(o.at("passcode")) : std::nullopt};
  if (o.count("passcode-spacing")) options.passcodeSpacing = std::stod(o.at("passcode-spacing"));
  if (o.count("line-wait")) options.lineWait = std::stod(o.at("line-wait"));
  auto link = LinkHost::make(std::move(options));
  testing::sayAdmitted(*link);
  link->start();
  testing::serveSessions(*link, o);
  testing::ToolLiveSession live;
  link->publish(live.full());
  auto host = InternetHost::make(link, room, socketFor(o, room), fetchFor(o));
  host->onRelay = [](const IceConfig& c) { say(std::string("config relay ") + (c.relay ? "on" : "off")); };
  host->onReachable = [](bool r) { say(std::string("reachable ") + (r ? "yes" : "no")); };
  host->start();
  say("ready");

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("word ", 0) == 0) {
      link->publish(live.append(line.substr(5)));
    } else if (line.rfind("frames ", 0) == 0) {
      sendLive(std::stoi(line.substr(7)));
    } else if (line == "relay?") {
      auto peers = host->peers();
      say("peers " + std::to_string(peers.size()));
      for (const auto& p : peers) {
        // The callback's, not this frame's: set_value() may still be running
        // when get() has returned.
        auto relayed = std::make_shared<std::promise<bool>>();
        auto answer = relayed->get_future();
        p->usesRelay([relayed](bool r) { relayed->set_value(r); });
        say(std::string("relay ") + (answer.get() ? "yes" : "no"));
      }
    } else if (line == "quit") {
      break;
    }
  }
  host->stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return 0;
}

int runRogue(const std::map<std::string, std::string>& o) {
  setUpWebRtc(o);
  const std::string room = o.at("room");
  const auto config = keepOrFallBack(fetchFor(o)(), std::nullopt);
  const auto me = base::Uuid::random();
  base::DispatchQueue queue{"rogue"};
  std::map<base::Uuid, std::shared_ptr<InternetPeer>> peers;
  auto socket = socketFor(o, room);
  std::weak_ptr<SignalSocket> weakSocket = socket;
  socket->onState = [](SignalSocket::State state) {
    if (state == SignalSocket::State::joined) say("ready");
  };
  socket->onSignal = [&, weakSocket](const core::Signal& signal) {
    queue.async([&, weakSocket, signal] {
      if (signal.kind == core::Signal::Kind::knock) {
        auto peer = InternetPeer::make(InternetPeer::Role::host, config, false);
        const auto viewer = signal.from;
        peer->onSignal = [weakSocket, me, viewer](core::Signal::Kind kind, std::optional<std::string> sdp,
                                                  std::optional<core::IceCandidate> candidate) {
          if (auto s = weakSocket.lock()) s->send(core::Signal(kind, me, viewer, core::Signal::version, sdp, candidate));
        };
        std::weak_ptr<InternetPeer> weakPeer = peer;
        peer->onState = [weakPeer](platform::RtcIceConnectionState state) {
          using S = platform::RtcIceConnectionState;
          if (state != S::connected && state != S::completed) return;
          if (auto p = weakPeer.lock()) {
            p->setMedia(true);
            say("media on");
          }
        };
        peer->makeOffer();
        peers[viewer] = peer;
        return;
      }
      if (!signal.to || *signal.to != me) return;
      if (auto it = peers.find(signal.from); it != peers.end()) it->second->handle(signal);
    });
  };
  socket->start();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("frames ", 0) == 0) {
      sendLive(std::stoi(line.substr(7)));
    } else if (line == "quit") {
      break;
    }
  }
  queue.sync([&] {
    for (auto& [id, peer] : peers) peer->close();
    peers.clear();
  });
  socket->stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return 0;
}

int runViewer(const std::map<std::string, std::string>& o) {
  setUpWebRtc(o);
  std::shared_ptr<SessionCache> cache;
  if (o.count("cache")) cache = std::make_shared<SessionCache>(o.at("cache"));
  auto client = LinkClient::make(base::Uuid::random(), "Vi", "Test Mac", cache);
  client->keys = std::make_shared<MemoryViewerKeys>();
  client->discovery = platform::FakeDiscovery::make();
  client->makeInternetJoin = [o](const std::string& room) -> std::shared_ptr<InternetJoin> {
    auto join = WebRtcJoin::make(room, socketFor(o, room), fetchFor(o));
    // The first bytes either way on a session channel: the passcode exchange began.
    auto told = std::make_shared<std::atomic<bool>>(false);
    join->tap = [told](const core::Bytes&) {
      if (!told->exchange(true)) say("session bytes");
    };
    return join;
  };
  static const char* names[] = {"needsCode", "connected", "refused", "browsing", "connecting", "reconnecting",
                                "passcodeLineBusy", "disconnected"};
  client->onState = [](const LinkClientState& s) {
    std::string line = std::string("state ") + names[static_cast<int>(s.kind)];
    if (s.kind == LinkClientState::Kind::refused) line += std::string(" ") + std::string(core::toString(s.reason));
    say(line);
  };
  client->onInternetProblem = [](const std::optional<InternetJoinError>& e) {
    if (!e) return;
    static const char* kinds[] = {"refused", "noAnswer", "relayOff", "hostMayBeOld"};
    say(std::string("problem ") + kinds[static_cast<int>(e->kind)]);
  };
  client->onFull = [](const core::Full& f) { say("full " + std::to_string(f.data.words.size())); };
  // What the client's callbacks share with this loop. They run on the
  // client's queue and may still be running after the loop has let go of the
  // client (one holds it while it runs), so they own it with the loop.
  struct Shared {
    std::vector<std::string> words;
    std::mutex entriesMutex;
    std::vector<core::SessionEntry> entries;
    std::atomic<bool> heard{false};
    std::atomic<int> frames{0};
  };
  const auto shared = std::make_shared<Shared>();
  client->onUpdate = [shared](const core::LiveUpdate& u) {
    auto& words = shared->words;
    words.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(u.fromWord, 0, static_cast<std::int64_t>(words.size()))));
    for (const auto& w : u.words) words.push_back(w.text);
    std::string line = "words";
    for (const auto& w : words) line += " " + w;
    say(line);
  };
  client->onSessions = [shared](const auto&, const std::vector<core::SessionEntry>& e, const auto&) {
    {
      std::lock_guard lock(shared->entriesMutex);
      shared->entries = e;
    }
    say("sessions " + std::to_string(e.size()));
  };
  client->claimPlayout = [](std::function<void(std::vector<float>)> handler) {
    return LiveAudioDevice::shared().claimPlayout(std::move(handler));
  };
  client->releasePlayout = [](const base::Uuid& id) { LiveAudioDevice::shared().releasePlayout(id); };
  client->onLiveAudio = [shared](const std::vector<float>& samples) {
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    if (peak > 0.05f && !shared->heard.exchange(true)) say("audio");
  };
  const auto watch = [client, shared] {
    client->watchVideo(true, [shared](SharedPixelBuffer f) {
      if (shared->frames.fetch_add(1) < 1) say("frame " + std::to_string(f->width) + "x" + std::to_string(f->height));
    });
    // Watching live is what switches the host's media on for this viewer.
    client->setActivity(core::ViewerActivity{core::ViewerActivity::WatchingLive{}});
  };
  if (o.count("watch")) watch();
  client->connect(o.at("room"), o.count("passcode") ? std::optional(o.at("passcode")) : std::nullopt);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "video") {
      watch();
    } else if (line.rfind("download ", 0) == 0) {
      std::optional<core::SessionEntry> entry;
      {
        std::lock_guard lock(shared->entriesMutex);
        for (const auto& e : shared->entries) {
          if (e.folder == line.substr(9)) entry = e;
        }
      }
      if (!entry || !cache) {
        say("download failed");
        continue;
      }
      client->download(*entry, cache, [](int) {},
                       [](std::optional<std::filesystem::path> folder, std::exception_ptr error) {
                         say(folder && !error ? "downloaded " + folder->string() : std::string("download failed"));
                       });
    } else if (line.rfind("passcode ", 0) == 0) {
      client->connect(o.at("room"), line.substr(9));
    } else if (line == "quit") {
      break;
    }
  }
  client->disconnect();
  client.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  const auto o = options(argc, argv);
  if (!o.count("realtime") || !o.count("rendezvous") || !o.count("room")) return 2;
  if (mode == "host") return runHost(o);
  if (mode == "viewer") return runViewer(o);
  if (mode == "rogue") return runRogue(o);
  return 2;
}
