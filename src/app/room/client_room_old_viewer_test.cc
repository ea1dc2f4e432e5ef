// A viewer of the last version against today's recording machine. It
// speaks version 4 as that viewer did: it joins by the link with the
// passcode, reads each frame by that version's rules (its 32 kinds of
// message, a live update whose "notes" is required, its ten reasons for a
// refusal), drops the connection on a frame it cannot read and comes back
// after 0.5, 1, 2 and then 4 s, and stops for good when refused. The
// recording machine must tell it to update once, and it must not loop.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "src/app/room/client_room.h"
#include "src/app/room/testing/room_test_support.h"
#include "src/app/testing/app_test_support.h"
#include "src/base/json.h"
#include "src/base/main_thread.h"
#include "src/capture/link/link_host.h"
#include "src/capture/link/testing/source_client.h"
#include "src/core/link/link_frame.h"
#include "src/link_crypto/passcode_exchange.h"
#include "src/platform/net/discovery.h"

namespace corvel::app {
namespace client_room_old_viewer_test {

using M = core::LinkMessage;
using Clock = std::chrono::steady_clock;

// What version 4 knew.
constexpr std::array<std::string_view, 32> kVersion4Kinds = {
    "pakeStart",       "pakeReply",   "pakeConfirm", "hello",    "pairRequired", "pair",      "refused",
    "welcome",         "rename",      "status",      "sessions", "full",         "update",    "resync",
    "sessionComplete", "watch",       "file",        "chunk",    "addNote",      "editNote",  "deleteNote",
    "chatSend",        "chat",        "chatHistory", "playOpen", "playControl",  "playClose", "pastSession",
    "playState",       "playStopped", "challenge",   "proof"};
constexpr std::array<std::string_view, 12> kVersion4UpdateKeys = {
    "seq", "fromWord", "words", "volatileText", "duration", "speakers",
    "notes", "cuts", "takes", "highlights", "citations", "editVersion"};
constexpr std::array<std::string_view, 10> kVersion4Reasons = {
    "full",      "wrongCode",        "removed",       "cancelled",   "protocolMismatch",
    "wrongLink", "passcodeRequired", "wrongPasscode", "linkChanged", "tooManyTries"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// What the version 4 viewer made of one frame's JSON: none when it could
// not read it; otherwise its type, and a refusal's reason.
struct Read {
  std::string type;
  std::string reason;
};
std::optional<Read> readAsVersion4(std::string_view text) {
  base::Json o;
  try {
    o = base::Json::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!o.is_object() || !o.contains("type") || !o["type"].is_string()) return std::nullopt;
  Read r{o["type"].get<std::string>(), {}};
  if (!among(kVersion4Kinds, r.type)) return std::nullopt;
  if (r.type == "update") {
    for (const auto key : kVersion4UpdateKeys) {
      if (!o.contains(key) || o[std::string(key)].is_null()) return std::nullopt;
    }
  }
  if (r.type == "refused") {
    if (!o.contains("reason") || !o["reason"].is_string()) return std::nullopt;
    r.reason = o["reason"].get<std::string>();
    if (!among(kVersion4Reasons, r.reason)) return std::nullopt;
  }
  return r;
}

// The last version's viewer, joining by link, for `seconds`: how many
// connections it made, and the refusal it stopped at.
struct OldRun {
  int connections = 0;
  int unreadable = 0;
  int welcomes = 0;
  std::optional<std::string> refusedFor;
};
OldRun oldViewerJoins(std::uint16_t port, const core::RoomAccess& access, double seconds) {
  OldRun run;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  const auto id = base::Uuid::random();
  int attempts = 0;
  while (Clock::now() < end && !run.refusedFor) {
    const int fd = capture::testing::connectFrom("127.0.0.1", port);
    if (fd < 0) break;
    ++run.connections;
    crypto::ViewerExchange exchange(*access.passcode, access.room, core::ChannelBinding::lan());
    auto start = exchange.start();
    start.protocolVersion = 4;
    const auto sendFrame = [&](const core::Bytes& bytes) {
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    };
    sendFrame(core::Framing::encode(M{start}));
    core::LengthPrefixedReader reader;
    reader.setLimit(core::Framing::maxFrame);
    bool lost = false;
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (!lost && !run.refusedFor && Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        lost = true;
        break;
      }
      try {
        reader.feed(core::ByteView(buffer.data(), static_cast<std::size_t>(n)), [&](core::ByteView body, bool) {
          if (lost || run.refusedFor) return;
          const auto read = readAsVersion4(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
          if (!read) {
            ++run.unreadable;
            lost = true;
            return;
          }
          if (read->type == "pakeReply") {
            const auto reply = std::get<core::PakeReply>(M::decode(body).value);
            const auto finished = exchange.finish(reply);
            if (!finished) {
              lost = true;
              return;
            }
            sendFrame(core::Framing::encode(M{M::PakeConfirm{finished->confirm}}));
            sendFrame(core::Framing::encode(
                M{core::Hello{id, "Old", "Old Mac", core::Channel::session, 4, access.room, std::nullopt, true}}));
          } else if (read->type == "welcome") {
            ++run.welcomes;
            attempts = 0;
          } else if (read->type == "challenge") {
            sendFrame(core::Framing::encode(M{M::Proof{}}));
          } else if (read->type == "refused") {
            run.refusedFor = read->reason;
          }
        });
      } catch (const std::exception&) {
        lost = true;
      }
    }
    ::close(fd);
    if (run.refusedFor) break;
    // Lost: back after 0.5, 1, 2, then every 4 s.
    static constexpr double delays[] = {0.5, 1, 2, 4};
    const double delay = delays[std::min(attempts, 3)];
    ++attempts;
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  }
  return run;
}

// The recording machine records with its room behind a passcode, so live
// updates flow; the last version's viewer comes in by the link.
TEST(ClientRoomOldViewer, AViewerOfTheLastVersionIsToldToUpdateOnceAndDoesNotLoop) {
  auto discovery = platform::FakeDiscovery::make();
  testing::AppHarness h;
  h.engine->script = testing::scriptedWords(6, 1.0, 48000);
  h.model = std::make_unique<AppModel>(h.options());
  auto room = std::make_unique<ClientRoom>(*h.model, testing::roomOptions(h.folder.path, discovery, "Studio"));
  h.model->launch();
  ASSERT_TRUE(testing::waitFor([&] { return h.model->launchFinished(); }));
  h.setUpStrips();
  room->setPasscodeOn(true);
  const auto access = room->roomAccess();
  ASSERT_TRUE(testing::waitFor([&] { return room->clientRoom().link && room->clientRoom().link->port(); }));
  const auto port = *room->clientRoom().link->port();
  ASSERT_TRUE(h.startAndWait());
  ASSERT_TRUE(h.recordUntil(1));
  // A viewer has written a note: the session has notes to change.
  room->noteRequest(capture::NoteAction::add(core::NoteRequest(base::Uuid::random(), "a note", 1)),
                    core::Viewer{base::Uuid::random(), "Bo", "Bo's Mac", {}, true, true});

  // The old viewer runs on a thread of its own while the studio's main
  // thread goes on.
  OldRun run;
  std::atomic<bool> done{false};
  std::thread old([&] {
    run = oldViewerJoins(port, access, 12);
    done = true;
  });
  base::MainThread::runUntil([&] { return done.load(); }, std::chrono::seconds(30));
  old.join();
  std::fprintf(stderr, "the last version's viewer: %d connections, %d welcomes, %d frames it could not read, refused %s\n",
               run.connections, run.welcomes, run.unreadable, run.refusedFor.value_or("never").c_str());
  ::testing::Test::RecordProperty("oldViewerConnections", std::to_string(run.connections));
  EXPECT_EQ(run.refusedFor, std::optional<std::string>("protocolMismatch"));
  EXPECT_EQ(run.connections, 1) << "it came back again and again";
  EXPECT_EQ(run.unreadable, 0) << "it was sent what it cannot read";
  EXPECT_EQ(run.welcomes, 0);
  ASSERT_TRUE(h.stopAndWait());
  room.reset();
  h.model.reset();
  base::MainThread::runPending();
}

}  // namespace client_room_old_viewer_test
}  // namespace corvel::app
