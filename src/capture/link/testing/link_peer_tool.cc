// One end of the client room as a process of its own, driven by lines on
// stdin and reporting what happens as lines on stdout, for the tests that
// run a host and its viewers as separate processes over loopback.
//
//   corvel_link_peer_tool host [--room R] [--passcode P] [--sessions DIR] [--avahi] [--name N]
//                              [--code-spacing ADDRESS_S,CROWDED_S,FREE] [--code-timeout S]
//     prints "port N"; then "joinRequest CODE" and "asked NAME CODE", "chat AUTHOR: TEXT", "admitted N",
//     "guessing TEXT" / "guessing none" (the recording machine's warning as it changes),
//     "viewer ID NAME connected|gone" for each listed viewer on "roster?", then "roster done"
//     reads "word TEXT", "chat TEXT", "frames N", "roster?", "quit"
//   corvel_link_peer_tool viewer --id UUID (--endpoint HOST:PORT | --browse) [--room R] [--passcode P]
//                                [--keys FILE] [--cache DIR] [--avahi] [--name N]
//     prints "state KIND", "full WORDS", "words W1 W2 ...", "chat AUTHOR: TEXT",
//     "sessions N", "chunk NAME OFFSET", "downloaded", "download failed", "frame WxH", "audio",
//     "frames N" (pictures decoded so far, on "frames?")
//     reads "pair CODE", "chat TEXT", "download FOLDER", "cutat OFFSET", "video", "frames?", "quit"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "src/capture/link/file_transfer.h"
#include "src/capture/link/link_client.h"
#include "src/capture/link/testing/tool_host.h"
#include "src/capture/link/testing/tool_lines.h"
#include "src/capture/link/link_host.h"
#include "src/core/link/room_lines.h"

using namespace corvel;
using namespace corvel::capture;

namespace {

using testing::options;
using testing::say;

std::shared_ptr<platform::Discovery> discoveryFor(const std::map<std::string, std::string>& o) {
  return o.count("avahi") ? platform::avahiDiscovery() : platform::FakeDiscovery::make();
}

int runHost(const std::map<std::string, std::string>& o) {
  LinkHost::Options options;
  options.hostName = o.count("name") ? o.at("name") : "Studio";
  options.discovery = discoveryFor(o);
  options.advertise = o.count("avahi") > 0;
  if (o.count("room")) {
    options.access = core::RoomAccess{o.at("room"), o.count("passcode") ? std::optional(o.at("passcode")) : std::nullopt};
  }
  if (o.count("code-spacing")) {
    std::istringstream in(o.at("code-spacing"));
    char comma = 0;
    in >> options.pairingCodes.addressInterval >> comma >> options.pairingCodes.crowdedInterval >> comma >>
        options.pairingCodes.freeCount;
  }
  if (o.count("code-timeout")) options.budget.askedCode = std::stod(o.at("code-timeout"));
  auto host = LinkHost::make(std::move(options));
  // The host's last holder may be a frame still encoding on its video queue,
  // which then tears it down there; main() must not return (and end the
  // encoder's threads under it) before that is done. The host lets go of its
  // callbacks once its teardown has run.
  auto gone = std::make_shared<std::promise<void>>();
  auto hostGone = gone->get_future();
  std::shared_ptr<void> farewell(nullptr, [gone](void*) { gone->set_value(); });
  host->onJoinRequest = [](const core::Viewer& v, const std::string& code) {
    say("joinRequest " + code);
    say("asked " + v.name + " " + code);
  };
  host->onChat = [farewell](const core::ChatMessage& m) { say("chat " + m.author + ": " + m.text); };
  farewell.reset();
  testing::sayAdmitted(*host);
  // The warning the recording machine shows, each time it changes.
  auto counting = host->onRoster;
  auto guessing = std::make_shared<std::optional<std::string>>();
  host->onRoster = [counting, guessing](const core::Roster& roster) {
    counting(roster);
    const auto line = core::RoomLines::guessing(roster);
    if (line == *guessing) return;
    *guessing = line;
    say("guessing " + line.value_or("none"));
  };
  host->start();
  testing::serveSessions(*host, o);
  testing::ToolLiveSession live;
  host->publish(live.full());
  say("port " + std::to_string(host->port().value_or(0)));

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("word ", 0) == 0) {
      host->publish(live.append(line.substr(5)));
    } else if (line.rfind("chat ", 0) == 0) {
      host->postChat(line.substr(5));
    } else if (line.rfind("frames ", 0) == 0) {
      const int n = std::stoi(line.substr(7));
      for (int i = 0; i < n; ++i) {
        host->pushFrame(testing::movingPicture(i), 30, std::nullopt);
        host->pushAudio(testing::steadyTone(), 48'000, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
      say("frames done");
    } else if (line == "roster?") {
      const core::Roster roster = host->roster();
      for (const auto& v : roster.viewers()) {
        say("viewer " + v.id.string() + " " + v.name + (v.isConnected ? " connected" : " gone"));
      }
      say("roster done");
    } else if (line == "quit") {
      break;
    }
  }
  host.reset();
  hostGone.wait_for(std::chrono::seconds(30));
  return 0;
}

int runViewer(const std::map<std::string, std::string>& o) {
  const auto id = base::Uuid::parse(o.at("id"));
  if (!id) return 2;
  std::shared_ptr<SessionCache> cache;
  if (o.count("cache")) cache = std::make_shared<SessionCache>(o.at("cache"));
  auto client = LinkClient::make(*id, o.count("name") ? o.at("name") : "Vi", "Test Mac", cache);
  if (o.count("keys")) {
    client->keys = std::make_shared<FileViewerKeys>(o.at("keys"));
  } else {
    client->keys = std::make_shared<MemoryViewerKeys>();
  }
  client->discovery = discoveryFor(o);
  // What the client's callbacks share with this loop. They run on the
  // client's queue and may still be running after the loop has let go of the
  // client (one holds it while it runs), so they own it with the loop.
  struct Shared {
    // The session channel in use, which "cutat" ends as a network cut would:
    // under the client, which reconnects by itself.
    std::mutex channelMutex;
    std::weak_ptr<LinkChannel> lastChannel;
    // The viewer's copy of the transcript, as updates rebuild it (merged or not).
    std::vector<std::string> words;
    std::mutex entriesMutex;
    std::vector<core::SessionEntry> entries;
    std::atomic<std::int64_t> cutAt{-1};
    std::atomic<int> frames{0};
    std::atomic<bool> heard{false};
  };
  const auto shared = std::make_shared<Shared>();
  auto made = client->makeSessionChannel;
  client->makeSessionChannel = [shared, made](const platform::NetEndpoint& e) {
    auto channel = made(e);
    std::lock_guard lock(shared->channelMutex);
    shared->lastChannel = channel;
    return channel;
  };
  static const char* names[] = {"needsCode", "connected", "refused", "browsing", "connecting", "reconnecting",
                                "passcodeLineBusy", "disconnected"};
  client->onState = [](const LinkClientState& s) {
    std::string line = std::string("state ") + names[static_cast<int>(s.kind)];
    if (s.kind == LinkClientState::Kind::refused) line += std::string(" ") + std::string(core::toString(s.reason));
    say(line);
  };
  client->onFull = [](const core::Full& f) { say("full " + std::to_string(f.data.words.size())); };
  client->onUpdate = [shared](const core::LiveUpdate& u) {
    auto& words = shared->words;
    words.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(u.fromWord, 0, static_cast<std::int64_t>(words.size()))));
    for (const auto& w : u.words) words.push_back(w.text);
    std::string line = "words";
    for (const auto& w : words) line += " " + w;
    say(line);
  };
  client->onChat = [](const core::ChatMessage& m) { say("chat " + m.author + ": " + m.text); };
  client->onSessions = [shared](const auto&, const std::vector<core::SessionEntry>& e, const auto&) {
    {
      std::lock_guard lock(shared->entriesMutex);
      shared->entries = e;
    }
    say("sessions " + std::to_string(e.size()));
  };
  // "cutat OFFSET": the connection is cut the moment that chunk arrives, so
  // the download is surely midway (this runs on the client's queue).
  client->chunkObserver = [shared](const core::Chunk& c) {
    say("chunk " + c.name + " " + std::to_string(c.offset));
    if (c.offset != shared->cutAt.load()) return;
    shared->cutAt = -1;
    std::lock_guard lock(shared->channelMutex);
    if (auto channel = shared->lastChannel.lock()) channel->close();
  };
  client->onLiveAudio = [shared](const std::vector<float>& s) {
    if (!s.empty() && !shared->heard.exchange(true)) say("audio");
  };

  if (o.count("browse")) {
    const std::string room = o.at("room");
    auto passcode = o.count("passcode") ? std::optional(o.at("passcode")) : std::nullopt;
    std::weak_ptr<LinkClient> weak = client;
    auto joined = std::make_shared<std::atomic<bool>>(false);
    client->browse([weak, room, passcode, joined](std::vector<LinkHostInfo> hosts) {
      auto host = LinkHostInfo::first(room, hosts);
      auto self = weak.lock();
      if (!host || !self || joined->exchange(true)) return;
      say("found " + host->name);
      self->connect(host->endpoint, room, passcode);
    });
  } else {
    const std::string endpoint = o.at("endpoint");
    const auto colon = endpoint.rfind(':');
    platform::NetEndpoint e{endpoint.substr(0, colon), static_cast<std::uint16_t>(std::stoi(endpoint.substr(colon + 1)))};
    client->connect(e, o.count("room") ? std::optional(o.at("room")) : std::nullopt,
                    o.count("passcode") ? std::optional(o.at("passcode")) : std::nullopt);
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("pair ", 0) == 0) {
      client->pair(line.substr(5));
    } else if (line.rfind("chat ", 0) == 0) {
      if (!client->sendChat(line.substr(5))) say("chat not sent");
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
                         if (folder && !error) {
                           say("downloaded " + folder->string());
                         } else {
                           say("download failed");
                         }
                       });
    } else if (line.rfind("cutat ", 0) == 0) {
      shared->cutAt = std::stoll(line.substr(6));
    } else if (line == "video") {
      client->watchVideo(true, [shared](SharedPixelBuffer f) {
        if (shared->frames.fetch_add(1) < 1) say("frame " + std::to_string(f->width) + "x" + std::to_string(f->height));
      });
    } else if (line == "frames?") {
      say("frames " + std::to_string(shared->frames.load()));
    } else if (line == "quit") {
      break;
    }
  }
  client->disconnect();
  client.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  av_log_set_level(AV_LOG_ERROR);
  const std::string mode = argv[1];
  const auto o = options(argc, argv);
  if (mode == "host") return runHost(o);
  if (mode == "viewer") return runViewer(o);
  return 2;
}
