// Two peer connections in one process over loopback ICE: offer/answer with
// trickled candidates, an ordered data channel both ways, the relay test
// from statistics, a picture sent on a video transceiver, and what the
// receiving end holds back until it trusts the other.
#include "src/platform/webrtc/webrtc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "src/base/log.h"

namespace corvel::platform {
namespace webrtc_test {

using namespace std::chrono_literals;

// What the callbacks of one side saw, for the test thread to wait on.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<RtcIceCandidate> candidates;
  std::vector<RtcIceConnectionState> states;
  std::shared_ptr<RtcDataChannel> remoteChannel;
  std::vector<std::vector<std::uint8_t>> messages;
  bool open = false;
  bool closed = false;
  int frames = 0;
  int frameWidth = 0;
  int frameHeight = 0;
  int centreLuma = -1;  // the green of the newest frame's middle pixel

  template <class P>
  bool wait(P predicate, std::chrono::seconds timeout = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return predicate(*this); });
  }
  template <class F>
  void update(F f) {
    {
      std::lock_guard lock(mutex);
      f(*this);
    }
    changed.notify_all();
  }
};

// The local ports of the UDP sockets this process holds.
std::set<int> udpPortsHeld() {
  std::set<std::string> inodes;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<int> ports;
  for (const char* table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (colon != std::string::npos && inodes.count(inode) != 0) ports.insert(std::stoi(local.substr(colon + 1), nullptr, 16));
    }
  }
  return ports;
}

// GStreamer's threads may still call a peer's delegate after the test has
// closed its peers and returned, so callbacks hold the test's Seen weakly and
// keep it alive only while they run.
template <class F>
auto into(const std::shared_ptr<Seen>& seen, F f) {
  return [w = std::weak_ptr<Seen>(seen), f](auto&&... args) {
    if (auto s = w.lock()) f(*s, std::forward<decltype(args)>(args)...);
  };
}

RtcPeerConnection::Delegate delegateFor(const std::shared_ptr<Seen>& seen) {
  RtcPeerConnection::Delegate d;
  d.onCandidate = into(seen, [](Seen& s, RtcIceCandidate c) { s.update([&](Seen& v) { v.candidates.push_back(c); }); });
  d.onIceState = into(seen, [](Seen& s, RtcIceConnectionState st) { s.update([&](Seen& v) { v.states.push_back(st); }); });
  d.onDataChannel = into(seen, [seen = std::weak_ptr<Seen>(seen)](Seen& s, std::shared_ptr<RtcDataChannel> c) {
    RtcDataChannel::Delegate cd;
    cd.onMessage = [seen](std::vector<std::uint8_t> m) {
      if (auto v = seen.lock()) v->update([&](Seen& x) { x.messages.push_back(m); });
    };
    cd.onState = [seen](RtcDataChannelState st) {
      if (auto v = seen.lock(); v && st == RtcDataChannelState::open) v->update([](Seen& x) { x.open = true; });
      if (auto v = seen.lock(); v && st == RtcDataChannelState::closed) v->update([](Seen& x) { x.closed = true; });
    };
    c->setDelegate(cd, 0);
    const bool open = c->readyState() == RtcDataChannelState::open;
    s.update([&](Seen& v) {
      v.remoteChannel = c;
      v.open = v.open || open;
    });
  });
  d.onVideoFrame = into(seen, [](Seen& s, RtcVideoFrame f) {
    s.update([&](Seen& v) {
      ++v.frames;
      v.frameWidth = f.width;
      v.frameHeight = f.height;
      const std::size_t middle = (static_cast<std::size_t>(f.height / 2) * f.width + f.width / 2) * 4;
      v.centreLuma = middle + 1 < f.bgra.size() ? f.bgra[middle + 1] : -1;
    });
  });
  return d;
}

bool connected(const Seen& s) {
  for (auto st : s.states) {
    if (st == RtcIceConnectionState::connected || st == RtcIceConnectionState::completed) return true;
  }
  return false;
}

// The process's audio device as the framework would drive it: the test
// pushes the "microphone" and pulls the received mix through its delegate.
class TestAudioDevice final : public RtcAudioDevice {
 public:
  bool initializeWithDelegate(RtcAudioDeviceDelegate* d) override {
    delegate.store(d);
    return true;
  }
  bool terminateDevice() override { return true; }
  bool initializePlayout() override { return true; }
  bool startPlayout() override { return true; }
  bool stopPlayout() override { return true; }
  bool initializeRecording() override { return true; }
  bool startRecording() override { return true; }
  bool stopRecording() override { return true; }
  std::atomic<RtcAudioDeviceDelegate*> delegate{nullptr};
};

TestAudioDevice& testDevice() {
  static auto* device = new TestAudioDevice;
  return *device;
}

// RTP packets the connection has taken in, from its statistics.
double packetsReceived(RtcPeerConnection& peer) {
  auto report = std::make_shared<std::promise<RtcStatisticsReport>>();
  auto answer = report->get_future();
  peer.statistics([report](RtcStatisticsReport r) { report->set_value(std::move(r)); });
  if (answer.wait_for(10s) != std::future_status::ready) return 0;
  double packets = 0;
  for (const auto& [id, entry] : answer.get()) {
    if (entry.type != "inbound-rtp") continue;
    if (auto it = entry.values.find("packetsReceived"); it != entry.values.end()) {
      if (const auto* n = std::get_if<double>(&it->second)) packets += *n;
    }
  }
  return packets;
}

class WebRtcLoopback : public ::testing::Test {
 protected:
  void SetUp() override { RtcFactory::shared(&testDevice()).setLocalAddresses({"127.0.0.1"}); }

  // Offer from a to b, answer back, candidates trickled both ways until both
  // report connected.
  void negotiate(RtcPeerConnection& a, Seen& sa, RtcPeerConnection& b, Seen& sb) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<RtcSessionDescription> offer, answer;
    bool done = false;
    a.createOffer([&](std::optional<RtcSessionDescription> d) {
      std::lock_guard lock(m);
      offer = d;
      done = true;
      cv.notify_all();
    });
    auto waitDone = [&] {
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return done; }));
      done = false;
    };
    waitDone();
    ASSERT_TRUE(offer);
    bool ok = false;
    auto doneOk = [&](bool r) {
      std::lock_guard lock(m);
      ok = r;
      done = true;
      cv.notify_all();
    };
    a.setLocalDescription(*offer, doneOk);
    waitDone();
    ASSERT_TRUE(ok);
    b.setRemoteDescription(*offer, doneOk);
    waitDone();
    ASSERT_TRUE(ok);
    b.createAnswer([&](std::optional<RtcSessionDescription> d) {
      std::lock_guard lock(m);
      answer = d;
      done = true;
      cv.notify_all();
    });
    waitDone();
    ASSERT_TRUE(answer);
    b.setLocalDescription(*answer, doneOk);
    waitDone();
    ASSERT_TRUE(ok);
    a.setRemoteDescription(*answer, doneOk);
    waitDone();
    ASSERT_TRUE(ok);
    std::size_t fromA = 0, fromB = 0;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      std::vector<RtcIceCandidate> ca, cb;
      {
        std::lock_guard lock(sa.mutex);
        ca.assign(sa.candidates.begin() + static_cast<std::ptrdiff_t>(fromA), sa.candidates.end());
        fromA = sa.candidates.size();
      }
      {
        std::lock_guard lock(sb.mutex);
        cb.assign(sb.candidates.begin() + static_cast<std::ptrdiff_t>(fromB), sb.candidates.end());
        fromB = sb.candidates.size();
      }
      for (auto& c : ca) b.addIceCandidate(c);
      for (auto& c : cb) a.addIceCandidate(c);
      if (sa.wait(connected, 0s) && sb.wait(connected, 0s)) return;
      sa.wait([&](const Seen& s) { return s.candidates.size() > fromA || connected(s); }, 1s);
    }
    FAIL() << "ICE did not connect";
  }
};

TEST_F(WebRtcLoopback, DataChannelCarriesMessagesBothWaysAndThePairIsDirect) {
  auto seenA = std::make_shared<Seen>(), seenB = std::make_shared<Seen>();
  Seen &sa = *seenA, &sb = *seenB;
  auto a = RtcFactory::shared().peerConnection({}, delegateFor(seenA));
  auto b = RtcFactory::shared().peerConnection({}, delegateFor(seenB));
  ASSERT_TRUE(a && b);
  auto channel = a->createDataChannel("session", true);
  ASSERT_TRUE(channel);
  // As the host's connections: the data channel beside the media transceivers.
  ASSERT_TRUE(a->addTransceiver(RtcTrack::Kind::audio, {RtcEncoding{std::nullopt, std::nullopt, false}}));
  RtcDataChannel::Delegate cd;
  cd.onState = into(seenA, [](Seen& s, RtcDataChannelState st) {
    if (st == RtcDataChannelState::open) s.update([](Seen& v) { v.open = true; });
  });
  cd.onMessage = into(seenA, [](Seen& s, std::vector<std::uint8_t> m) { s.update([&](Seen& v) { v.messages.push_back(m); }); });
  channel->setDelegate(cd, 0);
  negotiate(*a, sa, *b, sb);
  ASSERT_TRUE(sa.wait([](const Seen& s) { return s.open; }));
  ASSERT_TRUE(sb.wait([](const Seen& s) { return s.remoteChannel && s.open; }));
  EXPECT_EQ(sb.remoteChannel->label(), "session");

  std::vector<std::uint8_t> big(200'000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(channel->sendData(big.data(), 60'000));
  ASSERT_TRUE(channel->sendData(big.data() + 60'000, 60'000));
  ASSERT_TRUE(sb.wait([](const Seen& s) { return s.messages.size() == 2; }));
  EXPECT_EQ(sb.messages[0], std::vector<std::uint8_t>(big.begin(), big.begin() + 60'000));
  EXPECT_EQ(sb.messages[1], std::vector<std::uint8_t>(big.begin() + 60'000, big.begin() + 120'000));
  const std::uint8_t back[] = {1, 2, 3};
  ASSERT_TRUE(sb.remoteChannel->sendData(back, 3));
  ASSERT_TRUE(sa.wait([](const Seen& s) { return s.messages.size() == 1; }));

  std::mutex m;
  std::condition_variable cv;
  std::optional<RtcStatisticsReport> report;
  a->statistics([&](RtcStatisticsReport r) {
    std::lock_guard lock(m);
    report = std::move(r);
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return report.has_value(); }));
  }
  bool sawHostCandidate = false;
  for (const auto& [id, entry] : *report) {
    if (entry.type != "local-candidate" && entry.type != "remote-candidate") continue;
    auto it = entry.values.find("candidateType");
    if (it != entry.values.end() && std::get_if<std::string>(&it->second) &&
        std::get<std::string>(it->second) == "host") {
      sawHostCandidate = true;
    }
  }
  if (std::getenv("CORVEL_DUMP_STATS")) {
    for (const auto& [id, entry] : *report) {
      std::string line = id + " " + entry.type + ":";
      for (const auto& [k, v] : entry.values) {
        line += " " + k + "=";
        if (auto* s = std::get_if<std::string>(&v)) line += *s;
        if (auto* d = std::get_if<double>(&v)) line += std::to_string(*d);
        if (auto* b2 = std::get_if<bool>(&v)) line += *b2 ? "true" : "false";
      }
      std::printf("%s\n", line.c_str());
    }
  }
  EXPECT_TRUE(sawHostCandidate);
  // Gathering asked no router to open a port: nothing listens for the
  // routers' UPnP discovery (SSDP, port 1900).
  EXPECT_EQ(udpPortsHeld().count(1900), 0u);
  channel->close();
  a->close();
  b->close();
}

TEST_F(WebRtcLoopback, PictureOnAVideoTransceiverArrivesDecoded) {
  auto seenA = std::make_shared<Seen>(), seenB = std::make_shared<Seen>();
  Seen &sa = *seenA, &sb = *seenB;
  auto a = RtcFactory::shared().peerConnection({}, delegateFor(seenA));
  auto b = RtcFactory::shared().peerConnection({}, delegateFor(seenB));
  ASSERT_TRUE(a && b);
  auto channel = a->createDataChannel("session", true);
  auto sender = a->addTransceiver(RtcTrack::Kind::video, {RtcEncoding{2'500'000, 30.0, true}});
  ASSERT_TRUE(sender);
  auto source = RtcFactory::shared().videoSource();
  sender->setTrack(std::make_shared<RtcTrack>(RtcTrack{RtcTrack::Kind::video, "corvel-video", source}));
  negotiate(*a, sa, *b, sb);
  b->acceptRemoteMedia();
  // Sizes change on the running track, as a crop or a stored session's
  // portrait does; rows that are not a multiple of four or eight wide
  // (406 = a 9:16 cut of 720 rows) must come through as well as 320.
  std::int64_t time = 0;
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{320, 240}, {406, 720}, {202, 360}, {98, 54}}) {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    // Flat grey, each plane with a stride wider than its rows.
    std::vector<std::uint8_t> y((width + 6) * height, 150), u((cw + 3) * ch, 128), v((cw + 3) * ch, 128);
    const auto arrived = [&](const Seen& s) { return s.frameWidth == width && s.frameHeight == height; };
    for (int i = 0; i < 200 && !sb.wait(arrived, 0s); ++i) {
      time += 70'000'000LL;
      source->pushI420(width, height, y.data(), width + 6, u.data(), cw + 3, v.data(), cw + 3, time);
      sb.wait(arrived, 1s);
    }
    ASSERT_TRUE(sb.wait(arrived)) << width << "x" << height;
    int green = -1;
    sb.wait([&](const Seen& s) {
      green = s.centreLuma;
      return true;
    });
    // Y 150 is about 156 in full-range green; coding moves a flat picture a little.
    EXPECT_NEAR(green, 156, 20) << width << "x" << height;
  }
  a->close();
  b->close();
}

// The other end's picture and sound reach this end's transport from the
// moment ICE is up, but anyone who answered a signal can be at the other
// end: none of it is decoded, shown or played until the owner accepts it.
TEST_F(WebRtcLoopback, ReceivedPictureAndSoundWaitForTheOwnersAcceptance) {
  auto seenA = std::make_shared<Seen>(), seenB = std::make_shared<Seen>();
  Seen &sa = *seenA, &sb = *seenB;
  auto a = RtcFactory::shared().peerConnection({}, delegateFor(seenA));
  auto b = RtcFactory::shared().peerConnection({}, delegateFor(seenB));
  ASSERT_TRUE(a && b);
  auto channel = a->createDataChannel("session", true);
  auto video = a->addTransceiver(RtcTrack::Kind::video, {RtcEncoding{2'500'000, 30.0, true}});
  auto audio = a->addTransceiver(RtcTrack::Kind::audio, {RtcEncoding{std::nullopt, std::nullopt, true}});
  ASSERT_TRUE(channel && video && audio);
  auto source = RtcFactory::shared().videoSource();
  video->setTrack(std::make_shared<RtcTrack>(RtcTrack{RtcTrack::Kind::video, "corvel-video", source}));
  audio->setTrack(std::make_shared<RtcTrack>(RtcTrack{RtcTrack::Kind::audio, "corvel-audio", nullptr}));
  negotiate(*a, sa, *b, sb);
  // The session channel is open on b: its certificate check has passed.
  ASSERT_TRUE(sb.wait([](const Seen& s) { return s.remoteChannel && s.open; }));
  RtcAudioDeviceDelegate* device = testDevice().delegate.load();
  ASSERT_NE(device, nullptr);

  const int width = 160, height = 120;
  std::vector<std::uint8_t> y(width * height, 150), uv(width * height / 4, 128);
  std::vector<std::int16_t> tone(480), mix(480);
  std::int64_t time = 0;
  std::size_t toneAt = 0;
  int loudest = 0;
  // One picture and 30 ms of sound out, 30 ms of the received mix in.
  const auto step = [&] {
    time += 33'000'000;
    source->pushI420(width, height, y.data(), width, uv.data(), width / 2, uv.data(), width / 2, time);
    for (int block = 0; block < 3; ++block) {
      for (auto& sample : tone) sample = static_cast<std::int16_t>(8000 * std::sin(toneAt++ * 2 * M_PI * 440 / 48'000));
      device->deliverRecordedData(tone.data(), tone.size());
      device->getPlayoutData(mix.data(), mix.size());
      for (auto sample : mix) loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
    }
    // The media at their own pace.
    std::this_thread::sleep_for(30ms);
  };

  const auto until = std::chrono::steady_clock::now() + 60s;
  double packets = 0;
  while (packets < 150 && std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 10; ++i) step();
    packets = packetsReceived(*b);
  }
  ASSERT_GE(packets, 150) << "the media never reached the other end";
  EXPECT_TRUE(sb.wait([](const Seen& s) { return s.frames == 0; }, 0s)) << "a picture came before acceptance";
  EXPECT_LT(loudest, 100) << "sound played before acceptance";

  b->acceptRemoteMedia();
  while (!(sb.wait([](const Seen& s) { return s.frames > 0; }, 0s) && loudest > 2000) &&
         std::chrono::steady_clock::now() < until + 30s) {
    step();
  }
  EXPECT_TRUE(sb.wait([](const Seen& s) { return s.frames > 0; }, 0s)) << "no picture after acceptance";
  EXPECT_GT(loudest, 2000) << "no sound after acceptance";
  a->close();
  b->close();
}

// A data channel keeps what arrives while its certificate check runs; a
// flood past 64 messages closes it, with the reason logged, instead of
// leaving a hole in the owner's byte stream.
TEST_F(WebRtcLoopback, ADataChannelFloodedBeforeItsCertificateCheckClosesWithAReason) {
  struct Logged {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  auto logged = std::make_shared<Logged>();
  base::log::setSink([logged](std::string_view category, std::string_view message) {
    std::lock_guard lock(logged->mutex);
    logged->lines.push_back(std::string(category) + ": " + std::string(message));
  });
  auto seenA = std::make_shared<Seen>(), seenB = std::make_shared<Seen>();
  Seen &sa = *seenA, &sb = *seenB;
  RtcFactory::shared().holdCertificateChecks(true);
  auto b = RtcFactory::shared().peerConnection({}, delegateFor(seenB));
  RtcFactory::shared().holdCertificateChecks(false);
  auto a = RtcFactory::shared().peerConnection({}, delegateFor(seenA));
  ASSERT_TRUE(a && b);
  auto channel = a->createDataChannel("session", true);
  ASSERT_TRUE(channel);
  // As the host's connections (ICE reports its state through the transceivers).
  ASSERT_TRUE(a->addTransceiver(RtcTrack::Kind::audio, {RtcEncoding{std::nullopt, std::nullopt, false}}));
  RtcDataChannel::Delegate cd;
  cd.onState = into(seenA, [](Seen& s, RtcDataChannelState st) {
    if (st == RtcDataChannelState::open) s.update([](Seen& v) { v.open = true; });
    if (st == RtcDataChannelState::closed) s.update([](Seen& v) { v.closed = true; });
  });
  channel->setDelegate(cd, 0);
  negotiate(*a, sa, *b, sb);
  ASSERT_TRUE(sa.wait([](const Seen& s) { return s.open; }));
  ASSERT_TRUE(sb.wait([](const Seen& s) { return s.remoteChannel != nullptr; }));
  EXPECT_EQ(sb.remoteChannel->readyState(), RtcDataChannelState::connecting);

  for (std::uint8_t i = 0; i < 65; ++i) ASSERT_TRUE(channel->sendData(&i, 1)) << int(i);
  EXPECT_TRUE(sb.wait([](const Seen& s) { return s.closed; })) << "the flooded channel stayed";
  EXPECT_TRUE(sa.wait([](const Seen& s) { return s.closed; })) << "the sender was not told";
  EXPECT_TRUE(sb.messages.empty());
  base::log::setSink(nullptr);
  {
    std::lock_guard lock(logged->mutex);
    EXPECT_EQ(std::count(logged->lines.begin(), logged->lines.end(),
                         "webrtc: The data channel \"session\" received more than 64 messages before the peer's "
                         "certificate was checked; closing it"),
              1);
  }
  a->close();
  b->close();
}

}  // namespace webrtc_test
}  // namespace corvel::platform
