// Two peer connections in one process over loopback ICE: offer/answer with
// trickled candidates, an ordered data channel both ways, the relay test
// from statistics, and a picture sent on a video transceiver.
#include "src/platform/webrtc/webrtc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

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

class WebRtcLoopback : public ::testing::Test {
 protected:
  void SetUp() override { RtcFactory::shared().setLocalAddresses({"127.0.0.1"}); }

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

}  // namespace webrtc_test
}  // namespace corvel::platform
