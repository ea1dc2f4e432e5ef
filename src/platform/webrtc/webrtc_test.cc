// Two peer connections in one process over loopback ICE: offer/answer with
// trickled candidates, an ordered data channel both ways, the relay test
// from statistics, a picture sent on a video transceiver, what the
// receiving end holds back until it trusts the other, pictures at a stored
// session's pace and its still, and what a viewer sees of the picture over a
// path that loses packets; a data channel let go of while a streaming thread
// the machine put off still sends its last messages, and connections taken
// down while a send is in SCTP, one of them a send that does not return.
#include "src/platform/webrtc/webrtc.h"

#include <gst/gst.h>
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

#include "build_paths.h"
#include "src/base/log.h"
#include "src/platform/webrtc/pipeline_teardown.h"
#include "src/platform/webrtc/testing/lossy_path.h"
#include "src/platform/webrtc/testing/preempted.h"
#include "src/platform/webrtc/testing/slow_stack.h"

namespace corvel::platform {
namespace webrtc_test {

// The log's lines ("category: message") while it lives.
class LoggedLines {
 public:
  LoggedLines() {
    base::log::setSink([lines = lines_](std::string_view category, std::string_view message) {
      std::lock_guard lock(lines->mutex);
      lines->said.push_back(std::string(category) + ": " + std::string(message));
    });
  }
  ~LoggedLines() { base::log::setSink(nullptr); }
  LoggedLines(const LoggedLines&) = delete;
  LoggedLines& operator=(const LoggedLines&) = delete;
  std::vector<std::string> lines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->said;
  }

 private:
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> said;
  };
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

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

// The connection's statistics report, empty when none came within 10 s.
RtcStatisticsReport statisticsOf(RtcPeerConnection& peer) {
  auto report = std::make_shared<std::promise<RtcStatisticsReport>>();
  auto answer = report->get_future();
  peer.statistics([report](RtcStatisticsReport r) { report->set_value(std::move(r)); });
  return answer.wait_for(10s) == std::future_status::ready ? answer.get() : RtcStatisticsReport{};
}

// RTP packets the connection has taken in, from its statistics.
double packetsReceived(RtcPeerConnection& peer) {
  double packets = 0;
  for (const auto& [id, entry] : statisticsOf(peer)) {
    if (entry.type != "inbound-rtp") continue;
    if (auto it = entry.values.find("packetsReceived"); it != entry.values.end()) {
      if (const auto* n = std::get_if<double>(&it->second)) packets += *n;
    }
  }
  return packets;
}

// The local port of the connection's candidate pair, from its statistics.
// (webrtcbin reports each candidate under the other's type; the pair names
// its local one rightly.)
int localUdpPort(RtcPeerConnection& peer) {
  const auto stats = statisticsOf(peer);
  const auto text = [](const RtcStatistics& entry, const char* key) -> std::string {
    const auto it = entry.values.find(key);
    const auto* v = it == entry.values.end() ? nullptr : std::get_if<std::string>(&it->second);
    return v ? *v : std::string();
  };
  for (const auto& [id, entry] : stats) {
    if (entry.type != "candidate-pair") continue;
    const auto local = stats.find(text(entry, "localCandidateId"));
    if (local == stats.end() || text(local->second, "protocol") != "udp") continue;
    const auto port = local->second.values.find("port");
    const auto* n = port == local->second.values.end() ? nullptr : std::get_if<double>(&port->second);
    if (n) return static_cast<int>(*n);
  }
  return 0;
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
  using testing::SlowStack;
  if (!SlowStack::inside()) return SlowStack::relaunch(CORVEL_SLOW_STACK_SHIM);
  LoggedLines logged;
  auto seenA = std::make_shared<Seen>(), seenB = std::make_shared<Seen>();
  Seen &sa = *seenA, &sb = *seenB;
  // The answering end's handshake has not shown it the other's certificate:
  // its channel waits in "connecting" for the check.
  SlowStack::holdAnsweringEndsCertificate(true);
  auto b = RtcFactory::shared().peerConnection({}, delegateFor(seenB));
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
  EXPECT_GT(SlowStack::certificatesWithheld(), 0) << "the answering end's check never waited: the test tried nothing";
  SlowStack::holdAnsweringEndsCertificate(false);
  const auto lines = logged.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "webrtc: The data channel \"session\" received more than 64 messages before the peer's "
                       "certificate was checked; closing it"),
            1);
  a->close();
  b->close();
}

// A viewer's first picture is decoded by whatever decodebin picks for H.264,
// whose plugin (FFmpeg's, usually) is large: loaded only when that picture
// arrived, on a busy machine it held the picture back by many seconds. The
// factory loads it as soon as it is made, with no connection yet.
TEST_F(WebRtcLoopback, TheDecodersOfAFirstPictureAndSoundAreLoadedBeforeAnyConnection) {
  const auto best = [](GstElementFactoryListType type, const char* caps) -> std::string {
    GList* all = gst_element_factory_list_get_elements(type, GST_RANK_MARGINAL);
    GstCaps* wanted = gst_caps_from_string(caps);
    GList* able = g_list_sort(gst_element_factory_list_filter(all, wanted, GST_PAD_SINK, FALSE),
                              gst_plugin_feature_rank_compare_func);
    std::string name = able ? GST_OBJECT_NAME(able->data) : "";
    gst_plugin_feature_list_free(able);
    gst_plugin_feature_list_free(all);
    gst_caps_unref(wanted);
    return name;
  };
  const auto loaded = [](const std::string& name) {
    GstElementFactory* factory = gst_element_factory_find(name.c_str());
    GstPlugin* plugin = factory ? gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(factory)) : nullptr;
    const bool is = plugin && gst_plugin_is_loaded(plugin);
    if (plugin) gst_object_unref(plugin);
    if (factory) gst_object_unref(factory);
    return is;
  };
  for (const auto& name :
       {best(GstElementFactoryListType(GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO),
             "video/x-h264, stream-format=avc, alignment=au"),
        best(GstElementFactoryListType(GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO),
             "audio/x-opus")}) {
    ASSERT_FALSE(name.empty()) << "no decoder installed";
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!loaded(name) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(loaded(name)) << name << " was not loaded ahead of the first connection";
  }
}

// ---------------------------------------------------------------------------
// On a machine that puts the streaming threads off

// Two connections with one channel open between them: a is this end, b the
// other. The end that makes the channel offers it, beside a transceiver as
// the host's connections have; whatever the maker's channel hears goes to
// its own Seen. Only `here` and `there` hold the channel's two ends.
class ChannelBetweenTwo : public WebRtcLoopback {
 protected:
  void open(bool madeHere) {
    a = RtcFactory::shared().peerConnection({}, delegateFor(seenA));
    b = RtcFactory::shared().peerConnection({}, delegateFor(seenB));
    ASSERT_TRUE(a && b);
    Seen &sa = *seenA, &sb = *seenB;
    auto& maker = madeHere ? a : b;
    auto made = maker->createDataChannel("session", true);
    ASSERT_TRUE(made);
    ASSERT_TRUE(maker->addTransceiver(RtcTrack::Kind::audio, {RtcEncoding{std::nullopt, std::nullopt, false}}));
    const auto& madeSeen = madeHere ? seenA : seenB;
    RtcDataChannel::Delegate cd;
    cd.onState = into(madeSeen, [](Seen& s, RtcDataChannelState st) {
      if (st == RtcDataChannelState::open) s.update([](Seen& v) { v.open = true; });
      if (st == RtcDataChannelState::closed) s.update([](Seen& v) { v.closed = true; });
    });
    cd.onMessage = into(madeSeen, [](Seen& s, std::vector<std::uint8_t> m) { s.update([&](Seen& v) { v.messages.push_back(m); }); });
    made->setDelegate(cd, 0);
    if (madeHere) {
      negotiate(*a, sa, *b, sb);
    } else {
      negotiate(*b, sb, *a, sa);
    }
    const auto ready = [](bool received) { return [received](const Seen& s) { return s.open && (!received || s.remoteChannel); }; };
    ASSERT_TRUE(sa.wait(ready(!madeHere)));
    ASSERT_TRUE(sb.wait(ready(madeHere)));
    {
      std::scoped_lock lock(sa.mutex, sb.mutex);
      here = madeHere ? made : sa.remoteChannel;
      there = madeHere ? sb.remoteChannel : made;
      sa.remoteChannel.reset();
      sb.remoteChannel.reset();
    }
    // The end that did not make the channel acknowledges it on the channel's
    // own streaming thread, which may run after both ends have called the
    // channel open (late on a busy machine): a test that then holds this
    // process's sends inside SCTP would hold that one too, and with it the
    // teardown of an end that stands for another machine. A message sent
    // after the acknowledgement, heard by the maker, shows it has gone out.
    auto& receiver = madeHere ? there : here;
    Seen& makerSeen = madeHere ? sa : sb;
    const std::uint8_t after[] = {1};
    ASSERT_TRUE(receiver->sendData(after, sizeof after));
    ASSERT_TRUE(makerSeen.wait([](const Seen& s) { return !s.messages.empty(); }))
        << "the channel's maker never heard the other end";
    makerSeen.update([](Seen& s) { s.messages.clear(); });
  }

  // Sends a message on `here` whose thread, from now on, is put off `ms`
  // each time it lets go of a lock inside the SCTP library the plugin
  // bundles (past the plugin's own check that the socket is open); returns
  // once the send is in there (a fatal failure when it never gets there).
  void sendHeldInsideSctp(int ms) {
    testing::Preempted::hold("appsrc", "libgstsctp.so", ms, testing::Preempted::pthread);
    const std::vector<std::uint8_t> message(1000, 7);
    ASSERT_TRUE(here->sendData(message.data(), message.size()));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (testing::Preempted::count() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_GT(testing::Preempted::count(), 0) << "the send never reached the SCTP plugin";
    // Only the threads of this send from now on: the other end's, in this
    // process here, stand for another machine's, which nothing holds.
    testing::Preempted::keepToThoseHeld();
  }

  std::shared_ptr<Seen> seenA = std::make_shared<Seen>(), seenB = std::make_shared<Seen>();
  std::shared_ptr<RtcPeerConnection> a, b;
  std::shared_ptr<RtcDataChannel> here, there;
};

// A channel's owner lets go of it as soon as it has closed it (a leaving
// viewer does), its last messages still queued. The streaming thread that
// sends them may be put off right after one of them, and go on once the
// channel has closed on both ends; the channel must still be there for it.
struct LetGoCase {
  const char* name;
  bool madeHere;             // this end made the channel; else the other end did
  bool otherEndClosesFirst;  // right after the messages were sent
};
void PrintTo(const LetGoCase& c, std::ostream* out) { *out << c.name; }

class ChannelLetGo : public ChannelBetweenTwo, public ::testing::WithParamInterface<LetGoCase> {};

INSTANTIATE_TEST_SUITE_P(Ends, ChannelLetGo,
                         ::testing::Values(LetGoCase{"MadeHereClosedHere", true, false},
                                           LetGoCase{"MadeHereClosedThereFirst", true, true},
                                           LetGoCase{"MadeThereClosedHere", false, false},
                                           LetGoCase{"MadeThereClosedThereFirst", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ChannelLetGo, TheThreadStillSendingItsLastMessagesNeverFindsItGone) {
  if (!testing::Preempted::inside()) return testing::Preempted::relaunch(CORVEL_PREEMPTING_SHIM);
  const LetGoCase& param = GetParam();
  ASSERT_NO_FATAL_FAILURE(open(param.madeHere));
  Seen& sb = *seenB;

  testing::Preempted::hold("appsrc", "libgstwebrtc.so", 200);
  const std::vector<std::uint8_t> last(1000, 7);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(here->sendData(last.data(), last.size())) << i;
  if (param.otherEndClosesFirst) there->close();
  here->close();
  here.reset();
  EXPECT_TRUE(sb.wait([](const Seen& s) { return s.closed; })) << "the other end never saw the channel close";
  EXPECT_GT(testing::Preempted::count(), 0) << "no streaming thread was put off: the test tried nothing";
  // The thread put off goes on now, and must find the channel it sends for.
  testing::Preempted::release();
  std::this_thread::sleep_for(500ms);
  a->close();
  b->close();
}

// GStreamer's own account of a connection's SCTP: the moments an SCTP
// element goes from PAUSED to READY (each closes the connection's SCTP
// socket), and the sends SCTP failed (a send that found the socket closed
// under it, or its association gone, says so at the error level).
class SctpAccount {
 public:
  static void watch() {
    gst_debug_set_active(TRUE);
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_set_threshold_for_name("GST_STATES", GST_LEVEL_INFO);
    gst_debug_set_threshold_for_name("sctpassociation", GST_LEVEL_ERROR);
    gst_debug_add_log_function(&heard, nullptr, nullptr);
  }
  static int stops() { return stopped.load(); }
  // Whether `n` stops are counted within `within`.
  static bool waitForStops(int n, std::chrono::seconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (stops() < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return stops() >= n;
  }
  static std::vector<std::string> failedSends() {
    std::lock_guard lock(mutex);
    return failures;
  }

 private:
  static inline std::atomic<int> stopped{0};
  static inline std::mutex mutex;
  static inline std::vector<std::string> failures;
  static void heard(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint, GObject* object,
                    GstDebugMessage* message, gpointer) {
    const std::string_view name = gst_debug_category_get_name(category);
    const char* text = gst_debug_message_get(message);
    if (text == nullptr) return;
    if (name == "sctpassociation" && level == GST_LEVEL_ERROR) {
      std::lock_guard lock(mutex);
      failures.emplace_back(text);
      return;
    }
    if (name != "GST_STATES" || object == nullptr || !GST_IS_ELEMENT(object)) return;
    GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(object));
    if (factory == nullptr) return;
    const std::string_view kind = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    if ((kind == "sctpenc" || kind == "sctpdec") &&
        std::string_view(text).find("state-changed PAUSED to READY") != std::string_view::npos) {
      stopped.fetch_add(1);
    }
  }
};

// A connection taken down while a channel's streaming thread is inside
// SCTP's send (the host drops a viewer while sending it the room's news, or
// a viewer that leaves closes its channel and goes). The SCTP socket is
// closed by whichever of the connection's two SCTP elements stops first;
// closed under the send, the send goes on with a socket that is gone. Which
// one stops first depends on which end made the channel, and a channel
// closing has its own part of the pipeline waiting for the send already.
struct SendingCase {
  const char* name;
  bool madeHere;        // this end made the channel; else the other end did
  bool channelClosing;  // this end closes the channel right after the send
};
void PrintTo(const SendingCase& c, std::ostream* out) { *out << c.name; }

class ChannelSendingAtTeardown : public ChannelBetweenTwo, public ::testing::WithParamInterface<SendingCase> {};

INSTANTIATE_TEST_SUITE_P(Ends, ChannelSendingAtTeardown,
                         ::testing::Values(SendingCase{"MadeHere", true, false}, SendingCase{"MadeThere", false, false},
                                           SendingCase{"MadeHereAndClosing", true, true},
                                           SendingCase{"MadeThereAndClosing", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ChannelSendingAtTeardown, TheSocketClosesOnlyOnceTheSendIsDone) {
  if (!testing::Preempted::inside()) return testing::Preempted::relaunch(CORVEL_PREEMPTING_SHIM);
  const SendingCase& param = GetParam();
  SctpAccount::watch();
  ASSERT_NO_FATAL_FAILURE(open(param.madeHere));
  there.reset();
  ASSERT_EQ(SctpAccount::stops(), 0);

  // Put off for long enough at each lock that the whole send outlasts the
  // checks below.
  ASSERT_NO_FATAL_FAILURE(sendHeldInsideSctp(400));
  if (param.channelClosing) {
    here->close();
    // Long enough for the close to reach the channel's SCTP stream, which
    // waits for the send.
    std::this_thread::sleep_for(300ms);
  }
  here.reset();
  a->close();
  // Unhindered, the teardown closes the socket within milliseconds.
  std::this_thread::sleep_for(800ms);
  const int closedDuringTheSend = SctpAccount::stops();
  testing::Preempted::release();
  EXPECT_EQ(closedDuringTheSend, 0) << "the SCTP socket was closed while a channel's thread was inside its send";
  SctpAccount::waitForStops(2, 10s);
  EXPECT_EQ(SctpAccount::stops(), 2) << "the connection's SCTP elements did not both stop once the send was done";
  for (const auto& failure : SctpAccount::failedSends()) {
    ADD_FAILURE() << "the send in flight found its SCTP socket closed under it: " << failure;
  }
  b->close();
}

// A viewer that vanished while the host was sending it a message: the send
// never returns (held inside SCTP here, for as long as the test likes), and
// the host lets the viewer go. Its connection's teardown waits for the send
// only so long, says so, and leaves that connection to end once the send
// does, without closing its SCTP socket under it; the next viewer to leave is
// taken down meanwhile, not held behind the one that cannot end. Whichever
// end made the channel, and whether the host also lets go of the connection
// at once (its teardown then follows the first, without a second wait).
struct StuckCase {
  const char* name;
  bool madeHere;  // this end made the channel; else the vanished viewer did
  bool letGo;     // the host lets go of the connection right after closing it
};
void PrintTo(const StuckCase& c, std::ostream* out) { *out << c.name; }

class SendStuckAtTeardown : public ChannelBetweenTwo, public ::testing::WithParamInterface<StuckCase> {};

INSTANTIATE_TEST_SUITE_P(Ends, SendStuckAtTeardown,
                         ::testing::Values(StuckCase{"MadeHere", true, false},
                                           StuckCase{"MadeThereAndLetGo", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(SendStuckAtTeardown, ItsTeardownHoldsNoLaterOne) {
  if (!testing::Preempted::inside()) return testing::Preempted::relaunch(CORVEL_PREEMPTING_SHIM);
  const StuckCase& param = GetParam();
  LoggedLines logged;
  SctpAccount::watch();
  // The second viewer first, then the one whose send will not return.
  ASSERT_NO_FATAL_FAILURE(open(true));
  auto second = std::pair(a, b);
  auto secondChannels = std::pair(here, there);
  seenA = std::make_shared<Seen>();
  seenB = std::make_shared<Seen>();
  ASSERT_NO_FATAL_FAILURE(open(param.madeHere));
  there.reset();
  ASSERT_EQ(SctpAccount::stops(), 0);

  // Put off for 8 s at every lock inside SCTP.
  ASSERT_NO_FATAL_FAILURE(sendHeldInsideSctp(8000));
  // The viewer vanishes mid-send. Its own end stands for another machine's,
  // but shares this process's SCTP plugin with the send held here, and may
  // wait for it a while: it is not what this test times.
  b->close();
  ASSERT_TRUE(SctpAccount::waitForStops(2, 30s)) << "the vanished viewer's own connection was not taken down";
  here.reset();
  a->close();
  if (param.letGo) a.reset();
  // The second viewer leaves right after.
  secondChannels = {};
  const auto left = std::chrono::steady_clock::now();
  second.first->close();
  const bool secondDown = SctpAccount::waitForStops(4, 10s);
  const double tookSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - left).count();
  const int stopsWhileSending = SctpAccount::stops();
  const long heldBack = testing::Preempted::count();
  testing::Preempted::release();
  std::printf("the second viewer's connection was down %.2f s after it left\n", tookSeconds);
  EXPECT_TRUE(secondDown) << "the second viewer's teardown waited behind the one whose send never returned";
  EXPECT_LE(stopsWhileSending, 4) << "the SCTP socket was closed while the send was in it";
  EXPECT_GE(heldBack, 1);
  // Once the send returns, the connection it held ends after all.
  EXPECT_TRUE(SctpAccount::waitForStops(6, 30s)) << "the connection whose send returned late never ended";
  for (const auto& failure : SctpAccount::failedSends()) {
    ADD_FAILURE() << "the send in flight found its SCTP socket closed under it: " << failure;
  }
  second.second->close();
  const auto lines = logged.lines();
  const auto said = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("webrtc: A connection's teardown waited ", 0) == 0 &&
           line.find("for a data channel's send") != std::string::npos;
  });
  EXPECT_EQ(said, 1) << "the teardown that went on without its connection did not say so";
}

// A send held inside the SCTP plugin since the count of held ones stood at
// `before`, within 10 s.
bool sendHeldSince(long before) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (testing::Preempted::count() == before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return testing::Preempted::count() > before;
}

// Many viewers vanish mid-send at once: one send never returns for half a
// minute, the others' return a few seconds after their teardowns gave up on
// them. Each connection left waiting ends as soon as its own send returns,
// never behind the one still stuck; what waits is counted and each arrival
// and end is logged with that count; and the process may exit with the
// stuck one still waiting.
TEST_F(ChannelBetweenTwo, ManyStuckSendsEachEndAsSoonAsTheirOwnSendReturns) {
  if (!testing::Preempted::inside()) return testing::Preempted::relaunch(CORVEL_PREEMPTING_SHIM);
  constexpr int kBrief = 5;  // viewers whose sends return soon after their teardowns
  LoggedLines logged;
  SctpAccount::watch();
  struct Pair {
    std::shared_ptr<RtcPeerConnection> a, b;
    std::shared_ptr<RtcDataChannel> here, there;
  };
  std::vector<Pair> pairs;
  for (int i = 0; i < kBrief + 1; ++i) {
    seenA = std::make_shared<Seen>();
    seenB = std::make_shared<Seen>();
    ASSERT_NO_FATAL_FAILURE(open(i % 2 == 0));
    pairs.push_back({a, b, here, there});
    pairs.back().there.reset();
    a.reset();
    b.reset();
    here.reset();
    there.reset();
  }
  ASSERT_EQ(SctpAccount::stops(), 0);
  const std::vector<std::uint8_t> message(1000, 7);
  // The stuck one: its thread sleeps 90 s at its first unlock inside SCTP,
  // past the end of the test.
  testing::Preempted::hold("appsrc", "libgstsctp.so", 90'000, testing::Preempted::pthread);
  ASSERT_TRUE(pairs[0].here->sendData(message.data(), message.size()));
  ASSERT_TRUE(sendHeldSince(0)) << "the stuck send never reached the SCTP plugin";
  // The brief ones: held 5 s at each unlock until released below.
  testing::Preempted::hold("appsrc", "libgstsctp.so", 5'000, testing::Preempted::pthread);
  for (int i = 1; i <= kBrief; ++i) {
    const long before = testing::Preempted::count();
    ASSERT_TRUE(pairs[i].here->sendData(message.data(), message.size()));
    ASSERT_TRUE(sendHeldSince(before)) << "send " << i << " never reached the SCTP plugin";
  }
  testing::Preempted::keepToThoseHeld();
  // The viewers vanish; their own ends stand for other machines'.
  for (auto& p : pairs) p.b->close();
  ASSERT_TRUE(SctpAccount::waitForStops(2 * (kBrief + 1), 60s)) << "the vanished viewers' ends were not taken down";
  const int vanished = SctpAccount::stops();
  const auto tornDown = std::chrono::steady_clock::now();
  for (auto& p : pairs) {
    p.here.reset();
    p.a->close();
  }
  // Each teardown gives its send a deadline, one after another.
  const auto until = std::chrono::steady_clock::now() + 60s;
  const auto leftWaiting = [&] {
    const auto lines = logged.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("webrtc: A connection's teardown waited ", 0) == 0;
    });
  };
  while (leftWaiting() < kBrief + 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(leftWaiting(), kBrief + 1) << "not every stuck teardown went on without its connection";
  EXPECT_EQ(webrtc_gst::lateTeardowns(), static_cast<std::size_t>(kBrief + 1));
  const double allLate = std::chrono::duration<double>(std::chrono::steady_clock::now() - tornDown).count();
  // The brief sends go on (each finishes the sleep it is in); the stuck one sleeps on.
  testing::Preempted::release();
  const auto released = std::chrono::steady_clock::now();
  const bool briefDown = SctpAccount::waitForStops(vanished + 2 * kBrief, 20s);
  const double tookSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count();
  std::printf("all %d teardowns waiting after %.1f s; the %d brief ones down %.1f s after their sends went on\n",
              kBrief + 1, allLate, kBrief, tookSeconds);
  EXPECT_TRUE(briefDown) << "the connections whose sends returned waited behind the one still stuck";
  EXPECT_EQ(SctpAccount::stops(), vanished + 2 * kBrief) << "the stuck connection was stopped under its send";
  const auto settle = std::chrono::steady_clock::now() + 5s;
  while (webrtc_gst::lateTeardowns() > 1 && std::chrono::steady_clock::now() < settle) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(webrtc_gst::lateTeardowns(), 1u);
  const auto lines = logged.lines();
  const auto count = [&](std::string_view begins, std::string_view holds) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind(begins, 0) == 0 && line.find(holds) != std::string::npos;
    });
  };
  EXPECT_EQ(count("webrtc: A connection's teardown waited ", "connection"), kBrief + 1);
  EXPECT_EQ(count("webrtc: A connection's teardown waited ", "(6 connections wait so)"), 1);
  EXPECT_EQ(count("webrtc: A connection whose teardown a data channel's send held has ended", "still wait"), kBrief);
  EXPECT_EQ(count("webrtc: A connection whose teardown a data channel's send held has ended", "1 still wait"), 1);
  for (const auto& failure : SctpAccount::failedSends()) {
    ADD_FAILURE() << "a send in flight found its SCTP socket closed under it: " << failure;
  }
  // The stuck send is still asleep: the process ends without waiting for it.
}

// Viewers vanish mid-send one after another, more than a room holds, and
// none of their sends returns: each connection left waiting keeps its whole
// stack. Once as many wait as the process keeps, it makes no new connection
// (said once, however often one is asked for) rather than a stack more for
// each, and makes them again as soon as the sends return and their
// connections end; no teardown waits behind those held meanwhile.
TEST_F(ChannelBetweenTwo, ConnectionsLeftWaitingForStuckSendsAreBounded) {
  if (!testing::Preempted::inside()) return testing::Preempted::relaunch(CORVEL_PREEMPTING_SHIM);
  const int stuck = static_cast<int>(webrtc_gst::kMostLateTeardowns);
  LoggedLines logged;
  SctpAccount::watch();
  struct Pair {
    std::shared_ptr<RtcPeerConnection> a, b;
    std::shared_ptr<RtcDataChannel> here;
  };
  std::vector<Pair> pairs;
  for (int i = 0; i < stuck; ++i) {
    seenA = std::make_shared<Seen>();
    seenB = std::make_shared<Seen>();
    ASSERT_NO_FATAL_FAILURE(open(i % 2 == 0));
    pairs.push_back({a, b, here});
    a.reset();
    b.reset();
    here.reset();
    there.reset();
  }
  // Each send is put off 5 s at every lock inside SCTP until released: it
  // outlasts any teardown's wait for it.
  testing::Preempted::hold("appsrc", "libgstsctp.so", 5'000, testing::Preempted::pthread);
  const std::vector<std::uint8_t> message(1000, 7);
  for (int i = 0; i < stuck; ++i) {
    const long before = testing::Preempted::count();
    ASSERT_TRUE(pairs[i].here->sendData(message.data(), message.size()));
    ASSERT_TRUE(sendHeldSince(before)) << "send " << i << " never reached the SCTP plugin";
  }
  testing::Preempted::keepToThoseHeld();
  for (auto& p : pairs) p.b->close();
  ASSERT_TRUE(SctpAccount::waitForStops(2 * stuck, 90s)) << "the vanished viewers' ends were not taken down";
  ASSERT_TRUE(RtcFactory::shared().peerConnection({}, delegateFor(seenA))) << "refused before any send was stuck";
  for (auto& p : pairs) {
    p.here.reset();
    p.a->close();
  }
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (webrtc_gst::lateTeardowns() < static_cast<std::size_t>(stuck) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(webrtc_gst::lateTeardowns(), static_cast<std::size_t>(stuck));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(RtcFactory::shared().peerConnection({}, delegateFor(seenA)))
        << "a connection was made beside " << stuck << " that cannot end";
  }
  const auto count = [&](std::string_view begins) {
    const auto lines = logged.lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(begins, 0) == 0; });
  };
  EXPECT_EQ(count("webrtc: No new connection is made while " + std::to_string(stuck) + " connections wait"), 1);
  testing::Preempted::release();
  const auto settle = std::chrono::steady_clock::now() + 30s;
  while (webrtc_gst::lateTeardowns() > 0 && std::chrono::steady_clock::now() < settle) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(webrtc_gst::lateTeardowns(), 0u) << "connections whose sends returned never ended";
  auto again = RtcFactory::shared().peerConnection({}, delegateFor(seenA));
  EXPECT_TRUE(again) << "no connection once the sends had returned";
  EXPECT_EQ(count("webrtc: New connections are made again"), 1);
  if (again) again->close();
  for (const auto& failure : SctpAccount::failedSends()) {
    ADD_FAILURE() << "a send in flight found its SCTP socket closed under it: " << failure;
  }
}

// A full room is eight viewers let in. One of them vanishes mid-send twice
// and its sends never return; another once. The one whose two connections
// wait is made no third (said once), by the factory or by naming a new
// connection its own, while the other, a newcomer and a connection that
// serves nobody named yet are all made: one viewer takes no room from the
// rest, and only a whole room of viewers, each gone twice, fills what the
// process keeps. Once the sends return, the first is made connections again.
TEST_F(ChannelBetweenTwo, AViewerWhoseSendsStickTakesNoRoomFromOthers) {
  if (!testing::Preempted::inside()) return testing::Preempted::relaunch(CORVEL_PREEMPTING_SHIM);
  constexpr int kRoom = 8;           // viewers let in at once
  constexpr int kProcessKeeps = 16;  // stuck connections that hold new ones off for everybody
  constexpr int kEach = kProcessKeeps / kRoom;
  const std::string gone = "the viewer let in as 5B7E1C02-0000-4000-8000-000000000001";
  const std::string goneOnce = "the viewer let in as 5B7E1C02-0000-4000-8000-000000000002";
  const std::string newcomer = "the viewer let in as 5B7E1C02-0000-4000-8000-000000000003";
  LoggedLines logged;
  SctpAccount::watch();
  struct Pair {
    std::shared_ptr<RtcPeerConnection> a, b;
    std::shared_ptr<RtcDataChannel> here;
  };
  std::vector<Pair> pairs;
  for (const std::string* party : {&gone, &gone, &goneOnce}) {
    seenA = std::make_shared<Seen>();
    seenB = std::make_shared<Seen>();
    ASSERT_NO_FATAL_FAILURE(open(pairs.size() % 2 == 0));
    // Named once it is let in, as the room names its viewers' connections.
    EXPECT_TRUE(a->setParty(*party));
    pairs.push_back({a, b, here});
    a.reset();
    b.reset();
    here.reset();
    there.reset();
  }
  testing::Preempted::hold("appsrc", "libgstsctp.so", 5'000, testing::Preempted::pthread);
  const std::vector<std::uint8_t> message(1000, 7);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const long before = testing::Preempted::count();
    ASSERT_TRUE(pairs[i].here->sendData(message.data(), message.size()));
    ASSERT_TRUE(sendHeldSince(before)) << "send " << i << " never reached the SCTP plugin";
  }
  testing::Preempted::keepToThoseHeld();
  for (auto& p : pairs) p.b->close();
  ASSERT_TRUE(SctpAccount::waitForStops(2 * static_cast<int>(pairs.size()), 90s))
      << "the vanished viewers' ends were not taken down";
  for (auto& p : pairs) {
    p.here.reset();
    p.a->close();
  }
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (webrtc_gst::lateTeardowns() < pairs.size() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(webrtc_gst::lateTeardowns(), pairs.size());
  EXPECT_EQ(webrtc_gst::lateTeardownsOf(gone), static_cast<std::size_t>(kEach));
  EXPECT_EQ(webrtc_gst::lateTeardownsOf(goneOnce), 1u);

  struct Asked {
    const std::string& party;
    bool made;
  };
  for (int round = 0; round < 3; ++round) {
    for (const Asked& c : {Asked{gone, false}, Asked{goneOnce, true}, Asked{newcomer, true}, Asked{std::string(), true}}) {
      SCOPED_TRACE(c.party.empty() ? "nobody named" : c.party);
      auto made = RtcFactory::shared().peerConnection({}, delegateFor(seenA), c.party);
      EXPECT_EQ(static_cast<bool>(made), c.made);
      if (made) made->close();
    }
    // A connection made for nobody yet, then named the one whose share is full.
    auto unnamed = RtcFactory::shared().peerConnection({}, delegateFor(seenA));
    ASSERT_TRUE(unnamed);
    EXPECT_FALSE(unnamed->setParty(gone));
    EXPECT_TRUE(unnamed->setParty(goneOnce));
    unnamed->close();
  }
  const auto count = [&](std::string_view begins) {
    const auto lines = logged.lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(begins, 0) == 0; });
  };
  EXPECT_EQ(count("webrtc: No new connection is made for " + gone + " while 2 of its connections wait"), 1);
  EXPECT_EQ(count("webrtc: No new connection is made for " + goneOnce), 0);
  EXPECT_EQ(count("webrtc: No new connection is made while"), 0) << "the process was held full for one viewer";

  testing::Preempted::release();
  const auto settle = std::chrono::steady_clock::now() + 30s;
  while (webrtc_gst::lateTeardowns() > 0 && std::chrono::steady_clock::now() < settle) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(webrtc_gst::lateTeardowns(), 0u) << "connections whose sends returned never ended";
  auto again = RtcFactory::shared().peerConnection({}, delegateFor(seenA), gone);
  EXPECT_TRUE(again) << "no connection for the viewer once its sends had returned";
  if (again) again->close();
  EXPECT_EQ(count("webrtc: Connections are made for " + gone + " again"), 1);
  for (const auto& failure : SctpAccount::failedSends()) {
    ADD_FAILURE() << "a send in flight found its SCTP socket closed under it: " << failure;
  }
}

// ---------------------------------------------------------------------------
// Over a path that loses packets

// Pictures a damaged decode cannot pass for whole: a smooth pattern that
// moves every picture, under a strip of twelve bars that spell the
// picture's number (dark 0, light 1), so each picture shown is checked
// against the very picture that was sent.
struct NumberedPictures {
  static constexpr int kBits = 12;
  static constexpr int kStrip = 32;  // rows of bars
  static constexpr int kBlock = 16;
  int width;
  int height;

  static double luma(double sx, double cy) { return 128 + 80 * sx * cy; }
  static int green(double y) { return std::clamp(static_cast<int>(std::lround(1.164 * (y - 16))), 0, 255); }
  std::vector<double> across(int n) const {
    std::vector<double> out(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) out[static_cast<std::size_t>(x)] = std::sin(2 * M_PI * (x + 5.0 * n) / 72);
    return out;
  }
  std::vector<double> down(int n) const {
    std::vector<double> out(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) out[static_cast<std::size_t>(y)] = std::cos(2 * M_PI * (y + 3.0 * n) / 120);
    return out;
  }
  int barWidth() const { return width / kBits; }

  // Picture `n` as I420 planes, tightly packed.
  void make(int n, std::vector<std::uint8_t>& y, std::vector<std::uint8_t>& u, std::vector<std::uint8_t>& v) const {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    y.assign(static_cast<std::size_t>(width) * height, 0);
    u.assign(static_cast<std::size_t>(cw) * ch, 128);
    v.assign(static_cast<std::size_t>(cw) * ch, 128);
    const auto sx = across(n), cy = down(n);
    for (int row = 0; row < height; ++row) {
      for (int x = 0; x < width; ++x) {
        double value = luma(sx[static_cast<std::size_t>(x)], cy[static_cast<std::size_t>(row)]);
        if (row < kStrip) {
          const int bit = std::min(x / barWidth(), kBits - 1);
          value = (n >> bit & 1) ? 215 : 40;
        }
        y[static_cast<std::size_t>(row) * width + x] = static_cast<std::uint8_t>(std::lround(value));
      }
    }
  }

  // The number a shown picture spells, or -1 when a bar is neither dark
  // nor light (a broken picture).
  int number(const RtcVideoFrame& f) const {
    int n = 0;
    const int bw = barWidth();
    for (int bit = 0; bit < kBits; ++bit) {
      long sum = 0, count = 0;
      for (int row = 8; row < kStrip - 8; ++row) {
        for (int x = bit * bw + bw / 4; x < bit * bw + bw * 3 / 4; ++x) {
          sum += f.bgra[(static_cast<std::size_t>(row) * f.width + x) * 4 + 1];
          ++count;
        }
      }
      const long mean = sum / std::max(count, 1L);
      if (mean >= 80 && mean < 175) return -1;
      if (mean >= 175) n |= 1 << bit;
    }
    return n;
  }

  // Of the 16x16 blocks below the strip, the largest mean difference of the
  // shown green from picture `n`'s.
  double worstBlock(const RtcVideoFrame& f, int n) const {
    const auto sx = across(n), cy = down(n);
    double worst = 0;
    for (int by = kStrip; by + kBlock <= height; by += kBlock) {
      for (int bx = 0; bx + kBlock <= width; bx += kBlock) {
        long sum = 0;
        for (int row = by; row < by + kBlock; row += 2) {
          for (int x = bx; x < bx + kBlock; x += 2) {
            const int shown = f.bgra[(static_cast<std::size_t>(row) * f.width + x) * 4 + 1];
            const double sent = std::lround(luma(sx[static_cast<std::size_t>(x)], cy[static_cast<std::size_t>(row)]));
            sum += std::abs(shown - green(sent));
          }
        }
        worst = std::max(worst, sum / double(kBlock * kBlock / 4));
      }
    }
    return worst;
  }
};

// The host's end of a call with its session channel, picture and sound, and
// a viewer's end that notes each picture it is shown: when, which one, and
// how far it is from the one sent.
class PictureCall : public WebRtcLoopback {
 protected:
  using Clock = std::chrono::steady_clock;
  struct Shown {
    Clock::time_point at;
    int number;
    double worst;
  };
  struct Viewer {
    std::mutex mutex;
    std::vector<Shown> shown;
  };

  // Connects the two ends for pictures of that size (a fatal failure when
  // they cannot be).
  void call(int width, int height) {
    pictures_ = NumberedPictures{width, height};
    auto delegate = delegateFor(seenB_);
    delegate.onVideoFrame = [weak = std::weak_ptr<Viewer>(viewer_), pictures = pictures_](RtcVideoFrame f) {
      auto v = weak.lock();
      if (!v || f.width != pictures.width || f.height != pictures.height) return;
      Shown s{Clock::now(), pictures.number(f), 0};
      if (s.number >= 0) s.worst = pictures.worstBlock(f, s.number);
      std::lock_guard lock(v->mutex);
      v->shown.push_back(s);
    };
    a_ = RtcFactory::shared().peerConnection({}, delegateFor(seenA_));
    b_ = RtcFactory::shared().peerConnection({}, delegate);
    ASSERT_TRUE(a_ && b_);
    // As the host's connections: the session channel, the picture and the sound.
    channel_ = a_->createDataChannel("session", true);
    auto sender = a_->addTransceiver(RtcTrack::Kind::video, {RtcEncoding{2'500'000, 30.0, true}});
    ASSERT_TRUE(a_->addTransceiver(RtcTrack::Kind::audio, {RtcEncoding{std::nullopt, std::nullopt, false}}));
    ASSERT_TRUE(channel_ && sender);
    source_ = RtcFactory::shared().videoSource();
    sender->setTrack(std::make_shared<RtcTrack>(RtcTrack{RtcTrack::Kind::video, "corvel-video", source_}));
    negotiate(*a_, *seenA_, *b_, *seenB_);
    ASSERT_TRUE(seenB_->wait([](const Seen& s) { return s.remoteChannel && s.open; }));
    b_->acceptRemoteMedia();
  }
  // Sends picture `n`, taken at `timeNs`.
  void send(int n, std::int64_t timeNs) {
    pictures_.make(n, y_, u_, v_);
    const int cw = (pictures_.width + 1) / 2;
    source_->pushI420(pictures_.width, pictures_.height, y_.data(), pictures_.width, u_.data(), cw, v_.data(), cw,
                      timeNs);
  }
  std::vector<Shown> shown() {
    std::lock_guard lock(viewer_->mutex);
    return viewer_->shown;
  }
  // Whether picture `n` is shown whole within `timeout`.
  bool shownWhole(int n, Clock::duration timeout) {
    const auto end = Clock::now() + timeout;
    do {
      for (const auto& s : shown()) {
        if (s.number == n && s.worst <= kWholeBlock) return true;
      }
      std::this_thread::sleep_for(20ms);
    } while (Clock::now() < end);
    return false;
  }
  void hangUp() {
    a_->close();
    b_->close();
  }
  void TearDown() override {
    if (a_) a_->close();
    if (b_) b_->close();
  }

  // How far a 16x16 block of a whole picture may be from the one sent: the
  // encoder's own loss, well short of what a decode from a wrong reference
  // shows.
  static constexpr double kWholeBlock = 24;
  NumberedPictures pictures_{0, 0};
  std::shared_ptr<Viewer> viewer_ = std::make_shared<Viewer>();
  std::shared_ptr<Seen> seenA_ = std::make_shared<Seen>(), seenB_ = std::make_shared<Seen>();
  std::shared_ptr<RtcPeerConnection> a_, b_;
  std::shared_ptr<RtcDataChannel> channel_;
  std::shared_ptr<RtcVideoSource> source_;
  std::vector<std::uint8_t> y_, u_, v_;
};

// A stored session sends its pictures at the movie's pace, often far fewer
// than a camera's; over a path that loses nothing, each of them is shown,
// whole and in order, however long the stream pauses between them.
TEST_F(PictureCall, PicturesAtAStoredSessionsPaceAreEachShown) {
  for (const int perSecond : {10, 4}) {
    SCOPED_TRACE(std::to_string(perSecond) + " pictures a second");
    call(406, 720);
    if (HasFatalFailure()) return;
    const auto step = std::chrono::nanoseconds(1'000'000'000 / perSecond);
    const auto start = Clock::now();
    int sent = 0;
    for (; sent < 3 * perSecond + 1; ++sent) {
      send(sent, sent * step.count());
      std::this_thread::sleep_until(start + (sent + 1) * step);
    }
    EXPECT_TRUE(shownWhole(sent - 1, 2s)) << "the last picture never came";
    hangUp();
    const auto seen = shown();
    ASSERT_FALSE(seen.empty());
    std::vector<int> missing;
    int previous = seen.front().number;
    for (const auto& s : seen) {
      EXPECT_GE(s.number, previous) << "pictures out of order";
      EXPECT_LE(s.worst, kWholeBlock) << "picture " << s.number << " broken";
      for (int n = previous + 1; n < s.number; ++n) missing.push_back(n);
      previous = std::max(previous, s.number);
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << sent - seen.front().number
                                 << " pictures after the first shown never were, the first " << missing.front();
    viewer_ = std::make_shared<Viewer>();
    seenA_ = std::make_shared<Seen>();
    seenB_ = std::make_shared<Seen>();
  }
}

// A paused or ended stored session sends its still picture once. When every
// packet of it is lost, the viewer cannot know one was sent, and would be
// left on the picture before; the still comes again while nothing newer is
// sent, and the viewer is shown it.
TEST_F(PictureCall, AStillWhosePacketsWereAllLostIsShownAfterAll) {
  if (!testing::LossyPath::inside()) return testing::LossyPath::relaunch(CORVEL_LOSSY_UDP_SHIM);
  call(406, 720);
  if (HasFatalFailure()) return;
  int sent = 0;
  const auto start = Clock::now();
  for (; sent < 10; ++sent) {
    send(sent, sent * 100'000'000LL);
    std::this_thread::sleep_until(start + (sent + 1) * 100ms);
  }
  ASSERT_TRUE(shownWhole(sent - 1, 5s)) << "the pictures before the still never came";
  // Everything either way, for a moment: the still, and any word of it.
  testing::LossyPath::lose({1000, 1, 3, 0});
  testing::LossyPath::resetCounts();
  send(sent, sent * 100'000'000LL);
  std::this_thread::sleep_for(200ms);
  const long dropped = testing::LossyPath::dropped();
  testing::LossyPath::heal();
  EXPECT_GT(dropped, 0) << "the still was not lost";
  EXPECT_TRUE(shownWhole(sent, 3s)) << "the viewer never saw the still";
  hangUp();
}

// A lost picture packet makes the viewer ask the sender for a key picture.
// When that request is lost as well, the viewer asks again, rather than show
// a frozen picture until the sender's next periodic key picture (two seconds
// after the last one).
TEST_F(PictureCall, AKeyPictureRequestThatWasLostIsMadeAgain) {
  using testing::LossyPath;
  if (!LossyPath::inside()) return LossyPath::relaunch(CORVEL_LOSSY_UDP_SHIM);
  call(406, 720);
  if (HasFatalFailure()) return;
  int sent = 0;
  const auto start = Clock::now();
  const auto picturesFor = [&](Clock::duration length) {
    const auto end = Clock::now() + length;
    while (Clock::now() < end) {
      send(sent, sent * 33'333'333LL);
      ++sent;
      std::this_thread::sleep_until(start + sent * 33'333us);
    }
  };
  while (shown().empty() && Clock::now() < start + 20s) picturesFor(33ms);
  ASSERT_FALSE(shown().empty()) << "no picture arrived";
  const LossyPath::Loss everything{1000, 1, 1, 0, 0, 0};
  // Whatever the viewer sends: its reports and its requests.
  const int viewerPort = localUdpPort(*b_);
  ASSERT_GT(viewerPort, 0);
  const LossyPath::Loss fromTheViewer{1000, 1, 1, 0, 0, viewerPort};
  // A loss too long for the lost packets to be sent again: the viewer asks
  // for a key picture and gets it, and the sender's next periodic key
  // picture is two seconds after that one.
  LossyPath::lose(everything);
  picturesFor(1500ms);
  LossyPath::heal();
  picturesFor(300ms);
  // A moment's loss again; as the pictures come back the viewer asks for a
  // key picture, and for a while nothing it sends arrives.
  const int lastBefore = sent - 1;
  LossyPath::lose(everything);
  picturesFor(100ms);
  LossyPath::lose(fromTheViewer);
  picturesFor(800ms);
  LossyPath::heal();
  const auto healed = Clock::now();
  picturesFor(1500ms);
  hangUp();

  std::optional<Clock::time_point> recovered;
  for (const auto& s : shown()) {
    if (s.number > lastBefore && s.worst <= kWholeBlock) {
      recovered = s.at;
      break;
    }
  }
  ASSERT_TRUE(recovered) << "the picture never came back";
  const auto afterMs = std::chrono::duration_cast<std::chrono::milliseconds>(*recovered - healed).count();
  std::printf("the picture came back %lld ms after the path healed\n", static_cast<long long>(afterMs));
  // Asked again each fifth of a second, the viewer has its key picture about
  // 150 ms after the path heals; left to the sender's periodic one, 0.85 s.
  EXPECT_LT(afterMs, 600) << "the picture came back " << afterMs << " ms after the path healed";
}

struct LossCase {
  const char* name;
  int width;
  int height;
  testing::LossyPath::Loss loss;
  bool fromTheStart;  // the loss starts before the first picture is sent
};

std::ostream& operator<<(std::ostream& out, const LossCase& c) { return out << c.name; }

class LossyMedia : public PictureCall, public ::testing::WithParamInterface<LossCase> {};

// A viewer over a lossy path sees only whole pictures, each one a picture
// that was sent, and sees them keep coming: a lost packet is sent again or
// the sender is asked for a fresh key picture, so the picture recovers
// within a fraction of a second rather than at the next periodic key
// picture, and no damaged picture is ever shown meanwhile.
TEST_P(LossyMedia, TheViewerSeesOnlyWholePicturesAndTheyKeepComing) {
  if (!testing::LossyPath::inside()) return testing::LossyPath::relaunch(CORVEL_LOSSY_UDP_SHIM);
  const LossCase& c = GetParam();
  call(c.width, c.height);
  if (HasFatalFailure()) return;
  int sent = 0;
  const auto start = Clock::now();
  const auto send = [&] {
    this->send(sent, sent * 33'333'333LL);
    ++sent;
    std::this_thread::sleep_until(start + sent * 33'333us);
  };
  if (c.fromTheStart) testing::LossyPath::lose(c.loss);
  while (shown().empty() && Clock::now() < start + 20s) send();
  ASSERT_FALSE(shown().empty()) << "no picture arrived";
  const auto lossFrom = Clock::now();
  if (!c.fromTheStart) testing::LossyPath::lose(c.loss);
  testing::LossyPath::resetCounts();
  // Four seconds of loss; on a machine slow enough to send few pictures in
  // them (an instrumented build), until the loss has hit at least once.
  while (Clock::now() < lossFrom + 4s || (testing::LossyPath::dropped() == 0 && Clock::now() < lossFrom + 20s)) send();
  const long dropped = testing::LossyPath::dropped(), passed = testing::LossyPath::passed();
  testing::LossyPath::heal();
  const auto lossTo = Clock::now();
  while (Clock::now() < lossTo + 1s) send();
  hangUp();

  const auto seen = shown();
  // The loss hit the media as meant.
  EXPECT_GT(dropped, 0) << "nothing was lost";
  EXPECT_LT(dropped, passed / 5) << "the path lost far more than meant";
  int broken = 0;
  std::string firstBroken;
  Clock::time_point lastFresh = lossFrom;
  auto longestFreeze = Clock::duration::zero();
  int newest = -1;
  for (const auto& s : seen) {
    const bool whole = s.number >= 0 && s.number < sent && s.worst <= kWholeBlock;
    if (!whole) {
      if (broken++ == 0) {
        firstBroken = "picture " + std::to_string(s.number) + " (worst block off by " + std::to_string(s.worst) + ")";
      }
      continue;
    }
    if (s.number <= newest) continue;  // shown again: no news for the viewer
    newest = s.number;
    if (s.at > lossFrom && s.at < lossTo) longestFreeze = std::max(longestFreeze, s.at - lastFresh);
    if (s.at > lossFrom) lastFresh = std::min(s.at, lossTo);
  }
  longestFreeze = std::max(longestFreeze, lossTo - lastFresh);
  const auto freezeMs = std::chrono::duration_cast<std::chrono::milliseconds>(longestFreeze).count();
  const auto firstMs = std::chrono::duration_cast<std::chrono::milliseconds>(seen.front().at - start).count();
  std::printf("%s: %d pictures sent, %zu shown, %d broken, the first after %lld ms, longest freeze %lld ms, %ld of %ld "
              "datagrams lost\n",
              c.name, sent, seen.size(), broken, static_cast<long long>(firstMs), static_cast<long long>(freezeMs),
              dropped, dropped + passed);
  EXPECT_EQ(broken, 0) << "broken pictures reached the viewer, the first " << firstBroken;
  // Well short of the two seconds to the next periodic key picture, which
  // is what a lost packet cost before; on a quiet machine it is under 0.4 s.
  EXPECT_LT(freezeMs, 1000) << "the picture stood still too long while packets were lost";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LossyMedia,
    ::testing::Values(
        // Single datagrams lost here and there, on the stored session's portrait.
        LossCase{"Spread", 406, 720, {30, 1, 11, 400}, false},
        // A few consecutive datagrams at once, as a queue that overflows.
        LossCase{"Burst", 406, 720, {8, 6, 23, 400}, false},
        // Everything both ways is lost alike: the viewer's requests and the
        // packets sent again as well as the pictures.
        LossCase{"BothWays", 320, 240, {30, 1, 37, 0}, false},
        // From before the first key picture: the first one shown is whole too.
        LossCase{"BeforeTheFirstKeyPicture", 406, 720, {30, 2, 41, 400}, true}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

}  // namespace webrtc_test
}  // namespace corvel::platform
