#include "src/platform/keychain/secret_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace corvel::platform {
namespace {

namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("corvel-keychain-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A session bus of our own with an unlocked gnome-keyring on it, started by
// dbus-run-session. The session lives while we hold the write end of its
// stdin pipe; closing it ends the shell, the bus and the keyring with it.
class PrivateKeyring {
 public:
  PrivateKeyring() {
    root_ = scratch("bus");
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    const auto addressFile = root_ / "address";
    const std::string script = "printf corvel | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
                               "echo \"$DBUS_SESSION_BUS_ADDRESS\" > '" + addressFile.string() + ".tmp' && mv '" +
                               addressFile.string() + ".tmp' '" + addressFile.string() + "'; exec cat >/dev/null";
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string data = "XDG_DATA_HOME=" + (root_ / "data").string();
    const std::string run = "XDG_RUNTIME_DIR=" + (root_ / "run").string();
    std::vector<std::string> env = {data, run, "HOME=" + root_.string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"dbus-run-session", "--", "sh", "-c", script.c_str(), nullptr};
    if (posix_spawnp(&pid_, "dbus-run-session", &actions, nullptr, const_cast<char**>(argv), envp.data()) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    keepAlive_ = fds[1];
    if (pid_ == 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(addressFile);
      std::string line;
      if (in && std::getline(in, line) && !line.empty()) {
        address_ = line;
        return;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a file another process writes
    }
  }
  ~PrivateKeyring() {
    if (keepAlive_ >= 0) ::close(keepAlive_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    // gnome-keyring-daemon has left the session but may still be removing its
    // own sockets under run/: a removal racing it fails, so try again briefly.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::error_code ec;
      fs::remove_all(root_, ec);
      if (!ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const std::string& address() const { return address_; }

 private:
  fs::path root_;
  pid_t pid_ = 0;
  int keepAlive_ = -1;
  std::string address_;
};

const SecretItem kKey{"Corvel", "anthropic-api-key"};

// What every store must do, run over each implementation.
void exerciseStore(SecretStore& store) {
  store.remove(kKey);
  EXPECT_FALSE(store.exists(kKey));
  EXPECT_EQ(store.read(kKey), std::nullopt);
  ASSERT_TRUE(store.write(kKey, "Claude API key", "sk-ant-first"));
  EXPECT_TRUE(store.exists(kKey));
  EXPECT_EQ(store.read(kKey), "sk-ant-first");
  // A second write replaces the first; there is still exactly one item.
  ASSERT_TRUE(store.write(kKey, "Claude API key", "sk-ant-second"));
  EXPECT_EQ(store.read(kKey), "sk-ant-second");
  // Other accounts are separate items.
  const SecretItem other{"Corvel", "other"};
  ASSERT_TRUE(store.write(other, "other", std::string("bin\0ary", 7)));
  EXPECT_EQ(store.read(other), std::string("bin\0ary", 7));
  store.remove(kKey);
  EXPECT_FALSE(store.exists(kKey));
  EXPECT_EQ(store.read(kKey), std::nullopt);
  EXPECT_EQ(store.read(other), std::string("bin\0ary", 7));
  store.remove(kKey);  // removing nothing is no error
  store.remove(other);
}

TEST(SecretStore, MemoryStoreKeepsItemsAndKeepsOldDataWhenAWriteFails) {
  MemorySecretStore store;
  exerciseStore(store);
  ASSERT_TRUE(store.write(kKey, "k", "old"));
  store.failNextWrite();
  EXPECT_FALSE(store.write(kKey, "k", "new"));
  EXPECT_EQ(store.read(kKey), "old");
}

TEST(SecretStore, FileStoreKeepsItemsAcrossInstancesInAPrivateFile) {
  const auto dir = scratch("file");
  const auto file = dir / "private" / "secrets.json";
  {
    FileSecretStore store(file);
    exerciseStore(store);
    ASSERT_TRUE(store.write(kKey, "k", "sk-ant-kept"));
  }
  FileSecretStore again(file);
  EXPECT_EQ(again.read(kKey), "sk-ant-kept");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::remove_all(dir);
}

TEST(SecretStore, FileStoreThatCannotWriteKeepsTheOldKey) {
  const auto dir = scratch("readonly");
  const auto file = dir / "private" / "secrets.json";
  FileSecretStore store(file);
  ASSERT_TRUE(store.write(kKey, "k", "sk-ant-old"));
  // A folder we may not write into (root ignores modes, so block the path instead).
  fs::rename(file.parent_path(), dir / "moved");
  std::ofstream(file.parent_path()) << "not a folder";
  FileSecretStore blocked(file);
  EXPECT_FALSE(blocked.write(kKey, "k", "sk-ant-new"));
  fs::remove(file.parent_path());
  fs::rename(dir / "moved", file.parent_path());
  EXPECT_EQ(store.read(kKey), "sk-ant-old");
  fs::remove_all(dir);
}

TEST(SecretStore, FileStoreTreatsADamagedFileAsEmpty) {
  const auto dir = scratch("damaged");
  const auto file = dir / "secrets.json";
  std::ofstream(file) << "{\"items\": [ {\"service\": 3";
  FileSecretStore store(file);
  EXPECT_FALSE(store.exists(kKey));
  EXPECT_EQ(store.read(kKey), std::nullopt);
  EXPECT_TRUE(store.write(kKey, "k", "sk-ant-fresh"));
  EXPECT_EQ(store.read(kKey), "sk-ant-fresh");
  fs::remove_all(dir);
}

TEST(SecretStore, SecretServiceOverAPrivateGnomeKeyring) {
  if (::system("command -v dbus-run-session >/dev/null 2>&1 && command -v gnome-keyring-daemon >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs the package gnome-keyring: dbus-run-session or gnome-keyring-daemon is not installed";
  }
  PrivateKeyring keyring;
  if (keyring.address().empty()) {
    GTEST_SKIP() << "needs the package gnome-keyring: a private session bus with gnome-keyring could not start here";
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str(), 1);
  ASSERT_TRUE(SecretServiceStore::available());
  SecretServiceStore store;
  exerciseStore(store);
  auto chosen = makeSecretStore();
  EXPECT_EQ(chosen->describe(), "Secret Service");
}

TEST(SecretStore, WithoutASessionBusTheFileStoreIsChosen) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string keep = saved ? saved : "";
  const auto dir = scratch("nobus");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  EXPECT_FALSE(SecretServiceStore::available());
  auto chosen = makeSecretStore();
  EXPECT_EQ(chosen->describe(), (dir / "Corvel" / "private" / "secrets.json").string());
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
  fs::remove_all(dir);
}

// Holds a thread until the test lets it go.
struct Gate {
  std::mutex lock;
  std::condition_variable cv;
  bool open = false;
  void release() {
    {
      std::lock_guard g(lock);
      open = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock g(lock);
    cv.wait(g, [&] { return open; });
  }
};

// A keyring that takes its time: the store is made at once, a call waits
// for the search and then reaches the store it found; a store that goes
// while the search still hangs leaves at once.
TEST(DeferredSecretStore, IsMadeAtOnceAndWaitsForTheSearchOnlyWhenUsed) {
  auto gate = std::make_shared<Gate>();
  auto found = std::make_unique<MemorySecretStore>();
  const SecretItem item{"Corvel", "anthropic-api-key"};
  found->write(item, "key", "sk-ant-1");
  DeferredSecretStore store([gate, &found]() -> std::unique_ptr<SecretStore> {
    gate->wait();
    return std::move(found);
  });
  EXPECT_FALSE(store.found());
  EXPECT_EQ(store.describe(), "secret store (still looking)");

  std::optional<std::string> read;
  std::thread reader([&] { read = store.read(item); });
  gate->release();
  reader.join();
  EXPECT_EQ(read, "sk-ant-1");
  EXPECT_TRUE(store.found());
  EXPECT_EQ(store.describe(), "memory");
  EXPECT_TRUE(store.write(item, "key", "sk-ant-2"));
  EXPECT_EQ(store.read(item), "sk-ant-2");

  // Never found while it lives: going away does not wait.
  auto stuck = std::make_shared<Gate>();
  {
    DeferredSecretStore hanging([stuck] {
      stuck->wait();
      return std::make_unique<MemorySecretStore>();
    });
    EXPECT_FALSE(hanging.found());
  }
  stuck->release();
}

}  // namespace
}  // namespace corvel::platform

namespace corvel::platform {
namespace {

// A search that fails leaves nowhere to keep secrets, and says so: a write is
// refused with the reason instead of vanishing into memory at exit.
TEST(DeferredSecretStore, ASearchThatFailsRefusesWritesWithTheReason) {
  const std::pair<std::function<std::unique_ptr<SecretStore>()>, std::string> failures[] = {
      {[]() -> std::unique_ptr<SecretStore> { throw std::runtime_error("the session bus went away"); },
       "the session bus went away"},
      {[]() -> std::unique_ptr<SecretStore> { return nullptr; }, "no secret store was found"},
  };
  for (const auto& [find, reason] : failures) {
    DeferredSecretStore store(find);
    const auto written = store.write(kKey, "Claude API key", "sk-ant-lost");
    EXPECT_FALSE(written);
    EXPECT_EQ(written.error, reason);
    EXPECT_FALSE(store.exists(kKey));
    EXPECT_EQ(store.read(kKey), std::nullopt);
    EXPECT_EQ(store.place(), SecretPlace::nowhere);
  }
}

// Work handed to the store runs on its thread, in order, once the search has
// ended; the caller never waits, and work not yet started when the store goes
// away is dropped while the work under way finishes with the store it had
// (its store outlives the DeferredSecretStore).
TEST(DeferredSecretStore, RunsHandedWorkInOrderOffTheCallersThread) {
  auto search = std::make_shared<Gate>();
  auto store = std::make_unique<DeferredSecretStore>([search]() -> std::unique_ptr<SecretStore> {
    search->wait();
    return std::make_unique<MemorySecretStore>();
  });
  struct Log {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::string> entries;
    void add(std::string entry) {
      {
        std::lock_guard g(lock);
        entries.push_back(std::move(entry));
      }
      cv.notify_all();
    }
    bool waitFor(size_t count) {
      std::unique_lock g(lock);
      return cv.wait_for(g, std::chrono::seconds(30), [&] { return entries.size() >= count; });
    }
  };
  auto log = std::make_shared<Log>();
  const auto caller = std::this_thread::get_id();
  store->async([log, caller](SecretStore& s) {
    log->add(std::this_thread::get_id() == caller ? "on the caller's thread" : "write");
    s.write(kKey, "k", "sk-ant-1");
  });
  store->async([log](SecretStore& s) { log->add(s.read(kKey).value_or("none")); });
  EXPECT_TRUE(log->entries.empty());  // the search still hangs, and the caller went on
  search->release();
  ASSERT_TRUE(log->waitFor(2));
  EXPECT_EQ(log->entries, (std::vector<std::string>{"write", "sk-ant-1"}));

  auto underWay = std::make_shared<Gate>();
  auto started = std::make_shared<Gate>();
  store->async([log, underWay, started](SecretStore& s) {
    started->release();
    underWay->wait();
    log->add(s.read(kKey).value_or("none"));
  });
  store->async([log](SecretStore&) { log->add("dropped work ran"); });
  started->wait();
  store.reset();  // does not wait for the work under way
  underWay->release();
  ASSERT_TRUE(log->waitFor(3));
  EXPECT_EQ(log->entries[2], "sk-ant-1");
}

}  // namespace
}  // namespace corvel::platform
