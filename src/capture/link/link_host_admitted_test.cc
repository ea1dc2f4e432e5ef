// What an admitted viewer may make the link host read, do and keep, with
// the host in this process and raw clients from loopback addresses of their
// own: each kind of message held to what a person writes, a frame that
// stops half way cut off, notes at a person's pace, a viewer that stops
// answering let go, and a media connection that reads slowly (or not at
// all) kept near live.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "src/capture/link/link_host.h"
#include "src/capture/link/testing/host_fixture.h"
#include "src/capture/link/testing/slow_media_reader.h"
#include "src/capture/link/testing/source_client.h"
#include "src/core/link/live_audio.h"
#include "src/core/link/video_packet.h"

namespace corvel::capture {
namespace link_host_admitted_test {

using M = core::LinkMessage;
using testing::HostFixture;
using testing::SlowMediaReader;
using testing::SourceClient;
using std::chrono_literals::operator""ms;
using Clock = std::chrono::steady_clock;

constexpr char kCode[] = "4321";
constexpr char kViewer[] = "11111111-2222-4333-8444-000000000001";

LinkHost::Options withCode() {
  LinkHost::Options o;
  o.makeCode = [] { return std::string(kCode); };
  return o;
}

core::Hello hello(const std::string& id, core::Channel channel = core::Channel::session) {
  return core::Hello{*base::Uuid::parse(id), "Vi", "Mac", channel, 4, std::nullopt};
}

// A viewer from `source` that pairs with the host's code; its welcome, or
// none when it was not admitted.
std::optional<M::Welcome> pairIn(SourceClient& c, const std::string& id = kViewer) {
  c.send(M{hello(id)});
  if (!c.next({M::Kind::pairRequired}, 5000ms)) return std::nullopt;
  c.send(M{M::Pair{kCode, std::nullopt}});
  auto welcome = c.next({M::Kind::welcome}, 5000ms);
  if (!welcome) return std::nullopt;
  return std::get<M::Welcome>(welcome->value);
}

// The live session as the host has it, with `notes` notes of the viewer's own.
core::Full liveWith(int notes, const base::Uuid& author) {
  core::Full full;
  full.folder = "Live";
  for (int i = 0; i < notes; ++i) {
    core::Note n;
    n.id = base::Uuid::random();
    n.text = "mine " + std::to_string(i);
    n.authorID = author;
    full.data.notes.push_back(n);
  }
  return full;
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---- Sizes -------------------------------------------------------------------------------------------

// Each kind a viewer sends, with one field longer than a person writes: the
// connection is closed (and the viewer's seat freed), and nothing of it
// reaches the application. The same kinds at their limit are taken.
TEST(LinkHostAdmitted, EachKindIsHeldToWhatAPersonWrites) {
  const auto id = *base::Uuid::parse(kViewer);
  const std::string text(8 * 1024, 'n');
  const std::string tooLong(8 * 1024 + 1, 'n');
  const std::string longName(1025, 'a');
  const core::NoteRequest note(base::Uuid::random(), tooLong, 1);
  const struct {
    const char* kind;
    M message;
  } cases[] = {
      {"addNote", M{M::AddNote{note}}},
      {"editNote", M{M::EditNote{note}}},
      {"chatSend", M{M::ChatSend{tooLong}}},
      {"rename", M{M::Rename{longName}}},
      {"watch", M{M::Watch{longName}}},
      {"file", M{M::File{longName, "session.json", 0}}},
      {"file name", M{M::File{"Live", longName, 0}}},
      {"deleteNote", M{M::DeleteNote{base::Uuid::random(), longName}}},
      {"note folder", M{M::AddNote{core::NoteRequest(base::Uuid::random(), "fine", 1, longName)}}},
      {"status", M{M::Status{core::ViewerActivity{core::ViewerActivity::Viewing{longName}}}}},
      {"playOpen", M{M::PlayOpen{longName, core::PastAudioFormat::opus}}},
  };
  for (const auto& c : cases) {
    std::atomic<int> notes{0};
    std::atomic<int> chats{0};
    HostFixture f(withCode());
    f.host->onNoteRequest = [&](const NoteAction&, const core::Viewer&) { ++notes; };
    f.host->onChat = [&](const core::ChatMessage&) { ++chats; };
    f.host->publish(liveWith(0, id));
    SourceClient viewer("127.0.1.7", f.port);
    ASSERT_TRUE(pairIn(viewer)) << c.kind;
    // At the limit: taken. (A chat line holds 500 characters at most; these take four bytes each.)
    std::string line;
    for (int i = 0; i < 500; ++i) line += "\xF0\x9F\x98\x80";
    viewer.send(M{M::AddNote{core::NoteRequest(base::Uuid::random(), text, 1)}});
    viewer.send(M{M::ChatSend{line}});
    viewer.send(c.message);
    EXPECT_TRUE(viewer.closed(3000ms)) << c.kind << " was read";
    EXPECT_EQ(f.openSettled(0), 0u) << c.kind;
    EXPECT_EQ(notes.load(), 1) << c.kind;
    EXPECT_EQ(chats.load(), 1) << c.kind;
    EXPECT_TRUE(f.host->roster().admitted().empty()) << c.kind;
  }
}

// After admission as before it, a frame larger than any message a viewer
// sends is refused at its header, before its body is read or kept: a
// 60 MiB note or chat line never reaches the host's memory.
TEST(LinkHostAdmitted, AFrameLargerThanAnyMessageIsRefusedAtItsHeader) {
  for (const std::uint32_t announced : {64u * 1024 + 1, 60u << 20, core::Framing::maxFrame}) {
    HostFixture f(withCode());
    SourceClient viewer("127.0.1.8", f.port);
    ASSERT_TRUE(pairIn(viewer));
    viewer.send(core::Bytes{static_cast<std::uint8_t>(announced >> 24), static_cast<std::uint8_t>(announced >> 16),
                            static_cast<std::uint8_t>(announced >> 8), static_cast<std::uint8_t>(announced), '{'});
    EXPECT_TRUE(viewer.closed(3000ms)) << announced;
  }
}

// A frame an admitted viewer begins and does not finish holds its buffer
// only until the frame deadline.
TEST(LinkHostAdmitted, AFrameBegunAfterAdmissionEndsByItsDeadline) {
  auto o = withCode();
  o.budget.frame = 0.5;
  HostFixture f(o);
  SourceClient viewer("127.0.1.9", f.port);
  ASSERT_TRUE(pairIn(viewer));
  auto frame = core::Framing::encode(M{M::ChatSend{std::string(4000, 'c')}});
  frame.resize(frame.size() / 2);
  const auto start = Clock::now();
  viewer.send(frame);
  EXPECT_TRUE(viewer.closed(5000ms));
  const double took = secondsSince(start);
  EXPECT_GE(took, 0.4);
  EXPECT_LT(took, 3.0);
}

// ---- Rates -------------------------------------------------------------------------------------------

// Notes, their edits and their deletions from one viewer, sent as fast as
// the network takes them: a burst reaches the application, then two a
// second; a person never writes faster. The connection stays open.
TEST(LinkHostAdmitted, NoteChangesComeAtAPersonsPace) {
  const auto id = *base::Uuid::parse(kViewer);
  const auto live = liveWith(200, id);
  const struct {
    const char* kind;
    std::function<M(int)> message;
  } kinds[] = {
      {"add", [](int i) { return M{M::AddNote{core::NoteRequest(base::Uuid::random(), "n" + std::to_string(i), 1)}}; }},
      {"edit",
       [&](int i) {
         const auto& n = live.data.notes[static_cast<std::size_t>(i)];
         return M{M::EditNote{core::NoteRequest(n.id, "edited", n.anchorTime)}};
       }},
      {"delete", [&](int i) { return M{M::DeleteNote{live.data.notes[static_cast<std::size_t>(i)].id, std::nullopt}}; }},
  };
  for (const auto& kind : kinds) {
    auto o = withCode();
    std::atomic<int> taken{0};
    HostFixture f(o);
    f.host->onNoteRequest = [&](const NoteAction&, const core::Viewer&) { ++taken; };
    f.host->publish(live);
    SourceClient viewer("127.0.1.10", f.port);
    ASSERT_TRUE(pairIn(viewer)) << kind.kind;
    const auto start = Clock::now();
    for (int i = 0; i < 200; ++i) viewer.send(kind.message(i));
    std::this_thread::sleep_for(1500ms);
    const double seconds = secondsSince(start);
    EXPECT_GE(taken.load(), o.budget.changeBurst) << kind.kind;
    EXPECT_LE(taken.load(), o.budget.changeBurst + static_cast<int>(o.budget.changesPerSecond * seconds) + 1)
        << kind.kind << " in " << seconds << " s";
    EXPECT_FALSE(viewer.closed(0ms)) << kind.kind;
  }
}

// ---- Liveness ----------------------------------------------------------------------------------------

// The host asks an admitted viewer to answer every few seconds. One that
// answers stays as long as it likes; one that stops (its network gone
// without a word, its process stopped) is let go once it has been silent
// for the budget's time, and its seat is free.
TEST(LinkHostAdmitted, AViewerThatStopsAnsweringIsLetGoAndItsSeatFreed) {
  auto o = withCode();
  o.budget.keepAlive = 0.2;
  o.budget.silence = 1.0;
  HostFixture f(o);
  SourceClient answering("127.0.1.11", f.port);
  ASSERT_TRUE(pairIn(answering, "11111111-2222-4333-8444-000000000011"));
  SourceClient silent("127.0.1.12", f.port);
  ASSERT_TRUE(pairIn(silent, "11111111-2222-4333-8444-000000000012"));
  const auto start = Clock::now();
  int asked = 0;
  double silentGone = 0;
  while (secondsSince(start) < 3) {
    // Answers every question, as the viewer's link client does.
    if (auto challenge = answering.next({M::Kind::challenge}, 50ms)) {
      ++asked;
      answering.send(M{M::Proof{{}}});
    }
    if (silentGone == 0 && silent.closed(0ms)) silentGone = secondsSince(start);
  }
  EXPECT_GE(asked, 5);
  EXPECT_FALSE(answering.closed(0ms));
  ASSERT_GT(silentGone, 0) << "the silent viewer was kept";
  EXPECT_GE(silentGone, 0.8);
  EXPECT_LE(silentGone, o.budget.silence + o.budget.keepAlive + 0.5);
  const auto admitted = f.host->roster().admitted();
  EXPECT_EQ(admitted, (std::set<base::Uuid>{*base::Uuid::parse("11111111-2222-4333-8444-000000000011")}));
}

// ---- Live picture and sound ----------------------------------------------------------------------------

// The studio's live sound, 20 ms blocks at real time, for as long as it lives.
struct LiveSound {
  explicit LiveSound(std::shared_ptr<LinkHost> host)
      : thread_([this, host] {
          std::vector<float> block(480);
          for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.1f * static_cast<float>(i % 48) / 48.0f;
          auto next = Clock::now();
          while (!stop_) {
            const double at = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
            host->pushAudio(block, 24'000, at, 0);
            next += 20ms;
            std::this_thread::sleep_until(next);
          }
        }) {}
  ~LiveSound() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sound at about 50 kB a second to a viewer whose path takes 32 kB a second:
// it hears the newest sound, never falling further behind than about a
// second, however long it listens; its session connection is unharmed.
TEST(LinkHostAdmitted, ASlowMediaReaderStaysNearLive) {
  HostFixture f(withCode());
  SourceClient viewer("127.0.1.13", f.port);
  const auto welcome = pairIn(viewer);
  ASSERT_TRUE(welcome && welcome->videoToken);
  LiveSound sound(f.host);
  SlowMediaReader media("127.0.1.13", f.port, *base::Uuid::parse(kViewer), *welcome, 16 * 1024, 32 * 1024);
  double worstLate = 0;
  const auto start = Clock::now();
  while (secondsSince(start) < 20) {
    std::this_thread::sleep_for(250ms);
    if (secondsSince(start) > 3) worstLate = std::max(worstLate, media.lastLateness());
  }
  std::fprintf(stderr, "slow media reader: %d sound packets, worst lateness %.2f s\n", media.soundPackets(), worstLate);
  EXPECT_GT(media.soundPackets(), 100);
  EXPECT_LT(worstLate, 1.5);
  EXPECT_FALSE(media.closed());
  EXPECT_FALSE(viewer.closed(0ms));
}

// A media connection that takes nothing at all is closed once its line has
// stood still for the budget's time; the viewer's session stays.
TEST(LinkHostAdmitted, AMediaConnectionThatTakesNothingIsClosed) {
  auto o = withCode();
  o.budget.mediaStuck = 1;
  HostFixture f(o);
  SourceClient viewer("127.0.1.14", f.port);
  const auto welcome = pairIn(viewer);
  ASSERT_TRUE(welcome && welcome->videoToken);
  LiveSound sound(f.host);
  SlowMediaReader media("127.0.1.14", f.port, *base::Uuid::parse(kViewer), *welcome, 4 * 1024, 64 * 1024);
  media.pause(true);
  ASSERT_EQ(f.openSettled(2), 2u);
  // The socket's buffers fill within a moment; then the line stands still.
  const auto start = Clock::now();
  while (f.host->openConnections() > 1 && secondsSince(start) < 10) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(f.host->openConnections(), 1u) << "the media connection was kept";
  EXPECT_LT(secondsSince(start), 5.0);
  EXPECT_FALSE(viewer.closed(0ms));
}

}  // namespace link_host_admitted_test
}  // namespace corvel::capture
