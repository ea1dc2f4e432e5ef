// Knocks on the room's signalling topic from a stranger that does everything
// a viewer does, against the real host (testing/hostile_studio.h): knocks
// under fresh ids, each signed with a one-time key (a fresh one for every
// knock, or one of a pool of keys it aged by knocking with each before, as a
// viewer that comes back does), and an answer to every offer it is shown,
// signed with that knock's key, the moment the offer comes. Its answers lead
// nowhere (no connection ever comes of them), but the host cannot know that
// when it takes them. While it runs the internet viewer, the viewer with the
// passcode on this network and the operator's loop keep their bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/app/room/testing/hostile_studio.h"
#include "src/capture/internet/testing/forged_answer.h"
#include "src/core/internet/signal.h"
#include "src/link_crypto/attempt_key.h"

namespace corvel::app::testing::hostile {
namespace client_room_knock_hostile_test {

using core::Signal;

struct AnsweringKnocker {
  // `pool`: how many keys it knocks with in turn; none: a fresh key each knock.
  AnsweringKnocker(capture::testing::RealtimeServer& realtime, std::string topic, double perSecond, int pool = 0)
      : realtime(realtime), topic("realtime:" + std::move(topic)) {
    for (int i = 0; i < pool; ++i) aged.push_back(std::make_shared<crypto::AttemptKey>());
    realtime.onBroadcast([this](const std::string& t, const std::string& payload) {
      auto s = Signal::decode(core::ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
      if (!s || s->kind != Signal::Kind::offer || s->mac || !s->to || !s->sdp || !s->key) return;
      std::shared_ptr<crypto::AttemptKey> key;
      {
        std::lock_guard lock(mutex);
        auto it = keys.find(*s->to);
        if (it == keys.end()) return;
        key = it->second;
      }
      // What a viewer sends: its answer to this offer, under the knock's key.
      Signal answer(Signal::Kind::answer, *s->to, s->from, Signal::version, capture::testing::forgedAnswer(*s->sdp));
      send(t, key->sign(answer, *s->key));
      ++answers;
    });
    thread = std::thread([this, perSecond] {
      const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / perSecond));
      auto next = Clock::now();
      for (std::size_t n = 0; on; ++n) {
        const auto id = base::Uuid::random();
        auto key = aged.empty() ? std::make_shared<crypto::AttemptKey>() : aged[n % aged.size()];
        {
          std::lock_guard lock(mutex);
          keys[id] = key;
          order.push_back(id);
          // Its knocks of the last minute or so.
          if (order.size() > 2000) {
            keys.erase(order.front());
            order.pop_front();
          }
        }
        Signal knock(Signal::Kind::knock, id);
        knock.key = key->publicKey();
        send(this->topic, key->sign(knock));
        ++knocks;
        next += step;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~AnsweringKnocker() { stop(); }
  void stop() {
    realtime.onBroadcast(nullptr);
    on = false;
    if (thread.joinable()) thread.join();
  }
  void send(const std::string& t, const Signal& s) {
    const auto bytes = s.encoded();
    realtime.post(t, "signal", std::string(bytes.begin(), bytes.end()));
  }

  capture::testing::RealtimeServer& realtime;
  std::string topic;
  std::mutex mutex;
  std::map<base::Uuid, std::shared_ptr<crypto::AttemptKey>> keys;
  std::deque<base::Uuid> order;
  std::vector<std::shared_ptr<crypto::AttemptKey>> aged;
  std::atomic<bool> on{true};
  std::atomic<int> knocks{0};
  std::atomic<int> answers{0};
  std::thread thread;
};

TEST(RoomInternetAttacks, AViewerGetsInWhileStrangersKnockWithFreshKeysAndAnswerEveryOffer) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  studio.attackStarts();
  AnsweringKnocker stranger(studio.realtime, core::SignalTopic::name(host.room), 30);
  // It holds every place it can get before anyone comes.
  studio.attackRuns(15);
  EXPECT_GT(stranger.answers.load(), 0) << "the stranger was offered nothing to answer";
  studio.expectServesDuring("knocks with fresh keys that answer every offer");
  std::fprintf(stderr, "answering knocks: %d knocks, %d answers\n", stranger.knocks.load(), stranger.answers.load());
  stranger.stop();
  studio.expectBackToBaseline("knocks with fresh keys that answer every offer");
}

// A pool of keys the stranger aged by knocking with each before, every one
// knocking again under fresh ids: each looks like a viewer coming back, as
// many as it likes, at the rate it likes. The viewer with the passcode still
// gets in within its bound, and the host's memory stays within its own.
TEST(RoomInternetAttacks, AViewerGetsInWhileAPoolOfAgedKeysKnocksAndAnswersEveryOffer) {
  struct Case {
    int keys;
    double perSecond;
  };
  for (const Case& c : {Case{20, 10}, Case{100, 10}, Case{300, 20}, Case{300, 30}}) {
    const std::string what = std::to_string(c.keys) + " aged keys at " + std::to_string(static_cast<int>(c.perSecond)) +
                             " knocks a second";
    SCOPED_TRACE(what);
    Studio studio;
    ASSERT_TRUE(studio.ok);
    auto& host = studio.host;
    studio.attackStarts();
    AnsweringKnocker stranger(studio.realtime, core::SignalTopic::name(host.room), c.perSecond, c.keys);
    // Every key of the pool has knocked (at least) twice before anyone comes.
    studio.attackRuns(std::max(15.0, 2.5 * c.keys / c.perSecond));
    EXPECT_GT(stranger.answers.load(), 0) << "the stranger was offered nothing to answer";
    studio.expectServesDuring(what);
    // A second viewer over the internet, while the pool goes on knocking.
    NetViewer again("Again", studio.realtime.url(), studio.rendezvous.endpoint());
    ASSERT_TRUE(host.until([&] { return again.is(LKind::browsing); }, 30));
    const auto start = Clock::now();
    again.room->joinByLink(host.room, host.passcode);
    const bool in = host.until([&] { return again.connected(); }, kInternetSeconds);
    std::fprintf(stderr, "%s: second internet viewer %s after %.1f s; %d knocks, %d answers\n", what.c_str(),
                 in ? "in" : "not in", secondsSince(start), stranger.knocks.load(), stranger.answers.load());
    EXPECT_TRUE(in) << "the second internet viewer was not admitted within " << kInternetSeconds << " s";
    again.room->leaveClientRoom();
    stranger.stop();
    studio.expectBackToBaseline(what);
  }
}

}  // namespace client_room_knock_hostile_test
}  // namespace corvel::app::testing::hostile
