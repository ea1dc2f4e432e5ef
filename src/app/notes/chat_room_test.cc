#include "src/app/notes/chat_room.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "src/app/notes/link_chat.h"
#include "src/capture/link/link_client.h"
#include "src/capture/link/link_host.h"
#include "src/capture/link/session_cache.h"
#include "src/capture/link/viewer_keys.h"
#include "src/core/testing/temp_folder.h"
#include "src/platform/net/discovery.h"

namespace corvel::app {
namespace {

using core::ChatMessage;

// A link that takes or refuses lines and remembers what it took.
struct ScriptedLink : ChatLink {
  bool accept = true;
  std::vector<std::pair<std::string, base::Uuid>> sent;
  bool sendChat(const std::string& text, const base::Uuid& id) override {
    if (accept) sent.emplace_back(text, id);
    return accept;
  }
};

const base::Uuid kViewer = base::Uuid::random();

ChatMessage line(std::string author, std::optional<base::Uuid> authorID, std::string text,
                 base::Uuid id = base::Uuid::random()) {
  return ChatMessage{id, std::move(author), authorID, std::move(text), base::Date{1000}};
}

struct ChatFixture {
  explicit ChatFixture(bool viewer) : room(chat, viewer ? std::optional(kViewer) : std::nullopt, [this](auto& s) {
                                         statuses.push_back(s);
                                       }) {
    room.setLink(&link);
  }
  ChatState chat;
  std::vector<std::string> statuses;
  ScriptedLink link;
  ChatRoom room;
};

TEST(ChatRoomTest, ViewerLinesStayPendingUntilTheirOwnEchoComesBackById) {
  ChatFixture f(true);
  ASSERT_TRUE(f.room.sendChat("  same text \n"));
  ASSERT_TRUE(f.room.sendChat("same text"));
  ASSERT_EQ(f.chat.pending->size(), 2u);
  EXPECT_EQ(f.chat.pending.get()[0].text, "same text");
  ASSERT_EQ(f.link.sent.size(), 2u);
  EXPECT_EQ(f.link.sent[0].second, f.chat.pending.get()[0].id);

  // An own line of the same text that is not one of ours (sent from before a
  // reconnect, say) is listed but settles no pending line.
  f.room.receivedChat(line("Vi", kViewer, "same text"));
  EXPECT_EQ(f.chat.pending->size(), 2u);
  // The echo of the second line settles the second, whatever the order.
  const auto second = f.chat.pending.get()[1];
  f.room.receivedChat(line("Vi", kViewer, "same text", second.id));
  ASSERT_EQ(f.chat.pending->size(), 1u);
  EXPECT_NE(f.chat.pending.get()[0].id, second.id);
  EXPECT_EQ(f.chat.messages->size(), 2u);
  EXPECT_EQ(f.chat.unread.get(), 0) << "own lines are never unread";
}

TEST(ChatRoomTest, RefusedOrEmptySendsRecordNothingAndSayNo) {
  ChatFixture f(true);
  EXPECT_FALSE(f.room.sendChat(" \n\t"));
  EXPECT_FALSE(f.room.sendChat(std::string(501, 'a')));
  EXPECT_TRUE(f.room.sendChat(std::string(500, 'a')));
  f.link.accept = false;
  EXPECT_FALSE(f.room.sendChat("lost?"));
  f.room.setLink(nullptr);
  EXPECT_FALSE(f.room.sendChat("no link"));
  EXPECT_EQ(f.chat.pending->size(), 1u);
}

TEST(ChatRoomTest, OthersLinesCountAsUnreadWhileClosedAndTheHostShowsAStatus) {
  ChatFixture host(false);
  host.room.receivedChat(line("Vi", kViewer, std::string(70, 'x')));
  EXPECT_EQ(host.chat.unread.get(), 1);
  ASSERT_EQ(host.statuses.size(), 1u);
  EXPECT_EQ(host.statuses[0], "Vi: " + std::string(60, 'x'));
  // The operator's own line (no author id) is never unread on the host.
  host.room.receivedChat(line("Studio", std::nullopt, "mine"));
  EXPECT_EQ(host.chat.unread.get(), 1);
  host.chat.setOpen(true);
  EXPECT_EQ(host.chat.unread.get(), 0);
  host.room.receivedChat(line("Vi", kViewer, "while open"));
  EXPECT_EQ(host.chat.unread.get(), 0);
  EXPECT_EQ(host.statuses.size(), 1u);
  host.chat.setOpen(false);
  EXPECT_EQ(host.chat.unread.get(), 0);

  ChatFixture viewer(true);
  viewer.room.receivedChat(line("Studio", std::nullopt, "from the host"));
  EXPECT_EQ(viewer.chat.unread.get(), 1) << "the host's lines are never own on a viewer";
  EXPECT_TRUE(viewer.statuses.empty());
}

TEST(ChatRoomTest, KeepsTheNewest200AndHistoryReplacesOnlyMessages) {
  ChatFixture f(true);
  for (int i = 0; i < 201; ++i) f.room.receivedChat(line("Studio", std::nullopt, std::to_string(i)));
  ASSERT_EQ(f.chat.messages->size(), 200u);
  EXPECT_EQ(f.chat.messages->front().text, "1");
  ASSERT_TRUE(f.room.sendChat("pending"));
  f.room.receivedHistory({line("Studio", std::nullopt, "only one")});
  EXPECT_EQ(f.chat.messages->size(), 1u);
  EXPECT_EQ(f.chat.pending->size(), 1u);
  EXPECT_EQ(f.chat.unread.get(), 201);
  f.room.leave();
  EXPECT_TRUE(f.chat.messages->empty());
  EXPECT_TRUE(f.chat.pending->empty());
  EXPECT_EQ(f.chat.unread.get(), 0);
}

// The real road: a viewer's line through its link client to a link host in
// this process, over loopback, and back as the echo that settles it.
TEST(ChatRoomTest, EchoThroughARealLinkHostSettlesTheLineWithTheSameId) {
  using capture::LinkClient;
  using capture::LinkHost;
  core::testing::TempFolder folder;
  LinkHost::Options o;
  o.discovery = platform::FakeDiscovery::make();
  o.advertise = false;
  o.hostName = "Studio";
  o.access = core::RoomAccess{"RoomAbcdEfgh1234", std::nullopt};
  auto host = LinkHost::make(o);
  host->start();
  host->setSessionsRoot(folder.path);
  std::optional<std::uint16_t> port;
  for (int i = 0; i < 2000 && !(port = host->port()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(port);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ChatMessage> delivered;
  bool connected = false;
  auto client = LinkClient::make(kViewer, "Vi", "Mac", std::make_shared<capture::SessionCache>(folder.path / "cache"));
  client->keys = std::make_shared<capture::MemoryViewerKeys>();
  client->onState = [&](const capture::LinkClientState& s) {
    std::lock_guard lock(mutex);
    if (s.kind == capture::LinkClientState::Kind::connected) connected = true;
    changed.notify_all();
  };
  client->onChat = [&](const ChatMessage& m) {
    std::lock_guard lock(mutex);
    delivered.push_back(m);
    changed.notify_all();
  };
  client->connect(platform::NetEndpoint{"127.0.0.1", *port}, std::string("RoomAbcdEfgh1234"), std::nullopt);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return connected; }));
  }

  ChatState chat;
  ChatRoom room(chat, kViewer, nullptr);
  LinkClientChat road(client);
  room.setLink(&road);
  ASSERT_TRUE(room.sendChat("same"));
  ASSERT_TRUE(room.sendChat("same"));
  const auto first = chat.pending.get()[0].id;
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return delivered.size() == 2; }));
  }
  EXPECT_EQ(delivered[0].id, first);
  EXPECT_EQ(delivered[0].author, "Vi");
  room.receivedChat(delivered[0]);
  ASSERT_EQ(chat.pending->size(), 1u);
  EXPECT_NE(chat.pending.get()[0].id, first);
  room.receivedChat(delivered[1]);
  EXPECT_TRUE(chat.pending->empty());

  // The host's own line comes back with its host name and no author id.
  LinkHostChat hostRoad(host);
  ChatState hostChat;
  ChatRoom hostRoom(hostChat, std::nullopt, nullptr);
  hostRoom.setLink(&hostRoad);
  EXPECT_TRUE(hostRoom.sendChat("from the host"));
  EXPECT_TRUE(hostChat.pending->empty());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return delivered.size() == 3; }));
  }
  EXPECT_EQ(delivered[2].author, "Studio");
  EXPECT_EQ(delivered[2].authorID, std::nullopt);
  client.reset();
  host.reset();
}

}  // namespace
}  // namespace corvel::app
