// Host and viewer in one process (over loopback TCP): what the viewer keeps
// of a host's session files when the listing lies or names escape.
#include "src/capture/link/link_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "src/capture/link/file_transfer.h"
#include "src/capture/link/link_host.h"
#include "src/core/testing/temp_folder.h"

namespace corvel::capture {
namespace {

namespace fs = std::filesystem;
using Kind = LinkClientState::Kind;

// One running host and one connected viewer, built on a temporary folder. The constructor returns
// once the viewer reports connected; the listing comes separately through listed, whose future can
// be taken only once per Room. Members initialize in declaration order, so folder must stay above
// the paths and the cache built from it.
struct Room {
  core::testing::TempFolder folder;
  fs::path sessions = folder.path / "sessions";
  fs::path session = sessions / "2026-01-02 1030";
  std::shared_ptr<LinkHost> host;
  std::shared_ptr<LinkClient> client;
  std::shared_ptr<SessionCache> cache = std::make_shared<SessionCache>(folder.path / "cache");
  std::promise<void> connected;
  std::promise<std::vector<core::SessionEntry>> listed;

  Room() {
    fs::create_directories(session);
    core::SessionStore(sessions).save(core::SessionData{}, session);
    std::ofstream(session / "audio.m4a", std::ios::binary) << std::string(3 * 1024 * 1024, 'a');
    LinkHost::Options o;
    // Without a discovery here the host would fall back to Avahi; the viewer is given the port
    // directly, so nothing needs advertising.
    o.discovery = platform::FakeDiscovery::make();
    o.advertise = false;
    o.access = core::RoomAccess{"RoomAbcdEfgh1234", std::nullopt};
    // start() calls shared_from_this(), so the host must already be held by a shared_ptr.
    host = LinkHost::make(o);
    host->start();
    host->setSessionsRoot(sessions);
    host->publish(FileTransfer::entries(core::SessionStore(sessions), std::nullopt, std::nullopt), std::nullopt);
    while (!host->port()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    client = LinkClient::make(base::Uuid::random(), "Vi", "Mac", cache);
    client->keys = std::make_shared<MemoryViewerKeys>();
    // A promise throws when set twice, so only the first connected state may set it, however often
    // the state is reported.
    auto once = std::make_shared<std::once_flag>();
    client->onState = [this, once](const LinkClientState& s) {
      if (s.kind == Kind::connected) std::call_once(*once, [this] { connected.set_value(); });
    };
    // The same guard for listings: a test sees the first one, and later ones are dropped.
    auto listOnce = std::make_shared<std::once_flag>();
    client->onSessions = [this, listOnce](auto&, const std::vector<core::SessionEntry>& e, auto&) {
      std::call_once(*listOnce, [&] { listed.set_value(e); });
    };
    client->connect(platform::NetEndpoint{"127.0.0.1", *host->port()}, std::string("RoomAbcdEfgh1234"), std::nullopt);
    connected.get_future().wait();
  }
  // Both callbacks capture this. Left to the implicit order, the promises would be destroyed
  // before the client; resetting it here lets it go while they still exist.
  ~Room() {
    client.reset();
    host.reset();
  }

  // The download's end: the folder, or the error's text.
  std::string download(const core::SessionEntry& entry) {
    // The callback holds this local promise by reference, which works because the function does
    // not return until the result is set.
    std::promise<std::string> done;
    client->download(entry, cache, [](int) {}, [&](std::optional<fs::path> folder, std::exception_ptr error) {
      if (!error) {
        done.set_value(folder->string());
        return;
      }
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        done.set_value(std::string("error: ") + e.what());
      }
    });
    return done.get_future().get();
  }
};

TEST(LinkClientDownload, BytesThatDoNotMatchTheListingAreNotKept) {
  Room room;
  auto entries = room.listed.get_future().get();
  ASSERT_EQ(entries.size(), 1u);
  // The host's file changes after it was listed: its chunks carry another total.
  std::ofstream(room.session / "audio.m4a", std::ios::binary) << std::string(2 * 1024 * 1024, 'b');
  // The listing was made from 3 MiB of audio, while the rewritten file has 2 MiB, so the download
  // must end in an error.
  EXPECT_EQ(room.download(entries[0]), "error: changedOnHost");
  const fs::path cached = room.cache->folder(entries[0]);
  EXPECT_FALSE(fs::exists(cached / "audio.m4a"));
  EXPECT_FALSE(fs::exists(cached / "audio.m4a.partial"));
  EXPECT_FALSE(fs::exists(cached / "audio.m4a.meta.json"));
}

TEST(LinkClientDownload, NamesOutsideTheServedSetNeverReachTheDisk) {
  Room room;
  auto entries = room.listed.get_future().get();
  ASSERT_EQ(entries.size(), 1u);
  core::SessionEntry hostile = entries[0];
  hostile.folder = entries[0].folder;
  // The explicit length 3 keeps the embedded NUL; without it the name would end at "a".
  for (const std::string& name : std::vector<std::string>{"../../escape.txt", std::string("a\0b", 3), "/etc/passwd", ".."}) {
    hostile.files.push_back(core::FileInfo{name, 5, base::Date{1}});
  }
  const std::string folder = room.download(hostile);
  // rfind with position 0 matches only at the start: the bad names must not make the whole
  // download fail.
  ASSERT_EQ(folder.rfind("error", 0), std::string::npos) << folder;
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(room.cache->root())) {
    if (item.is_regular_file()) names.push_back(fs::relative(item.path(), room.cache->root()).string());
  }
  for (const auto& name : names) {
    // From the cached session's folder, "../../escape.txt" would land in the cache root, which
    // this walk covers.
    EXPECT_EQ(name.find("escape"), std::string::npos) << name;
    EXPECT_EQ(name.rfind("Today/2026-01-02 1030/", 0), 0u) << name;
  }
  // From the host's session folder, the same two steps up lead here.
  EXPECT_FALSE(fs::exists(room.folder.path / "escape.txt"));
  // The refused names must not count as missing files, or this session could never be current.
  EXPECT_TRUE(room.cache->isCurrent(hostile));
}

}  // namespace
}  // namespace corvel::capture
