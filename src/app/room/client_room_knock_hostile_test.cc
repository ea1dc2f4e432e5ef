// Knocks on the room's signalling topic from a stranger that does everything
// a viewer does, against the real host (testing/hostile_studio.h): thirty
// knocks a second, each under a fresh id with a fresh one-time key, and an
// answer to every offer it is shown, signed with that knock's key, the moment
// the offer comes. Its answers lead nowhere (no connection ever comes of
// them), but the host cannot know that when it takes them. While it runs
// the internet viewer, the viewer with the passcode on this network and the
// operator's loop keep their bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "src/app/room/testing/hostile_studio.h"
#include "src/capture/internet/testing/forged_answer.h"
#include "src/core/internet/signal.h"
#include "src/link_crypto/attempt_key.h"

namespace corvel::app::testing::hostile {
namespace client_room_knock_hostile_test {

using core::Signal;

struct AnsweringKnocker {
  AnsweringKnocker(capture::testing::RealtimeServer& realtime, std::string topic, double perSecond)
      : realtime(realtime), topic("realtime:" + std::move(topic)) {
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
      while (on) {
        const auto id = base::Uuid::random();
        auto key = std::make_shared<crypto::AttemptKey>();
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

}  // namespace client_room_knock_hostile_test
}  // namespace corvel::app::testing::hostile
