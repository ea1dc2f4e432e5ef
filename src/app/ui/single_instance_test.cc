#include "src/app/ui/single_instance.h"

#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace corvel::ui {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string uniqueName() {
  static std::mt19937 rng(std::random_device{}());
  return "corvel-test-" + std::to_string(getpid()) + "-" + std::to_string(rng());
}

void restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

std::optional<std::string> readEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

uid_t ownerOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// A listening socket of this process at `path`, that answers nothing.
int bindSilent(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Each test has its own temp folder (shared by all users, as /tmp is) and
// its own private runtime folder; the environment is put back afterwards.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedTemp_ = readEnv("TMPDIR");
    savedRuntime_ = readEnv("XDG_RUNTIME_DIR");
    std::string pattern = (fs::temp_directory_path() / "corvel-single-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    ::chmod(root.c_str(), 0755);
    temp = root / "tmp";
    runtime = root / "run";
    fs::create_directories(temp);
    fs::create_directories(runtime);
    ::chmod(temp.c_str(), 01777);
    ::chmod(runtime.c_str(), 0700);
    setenv("TMPDIR", temp.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }

  void TearDown() override {
    restore("TMPDIR", savedTemp_);
    restore("XDG_RUNTIME_DIR", savedRuntime_);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // The folder the program uses in the temp folder when there is no runtime folder.
  fs::path tempFolder() const { return temp / ("corvel-" + std::to_string(::geteuid())); }

  // Hands off from another thread while this one runs the listener's event
  // loop; gives the answer and how long the start waited for it.
  std::pair<bool, std::chrono::milliseconds> handOff(const std::string& name, std::vector<std::string> arguments,
                                                    int timeoutMs) {
    auto result = std::async(std::launch::async, [&] {
      const auto start = Clock::now();
      const bool handed = SingleInstance(name).handOff(arguments, timeoutMs);
      return std::pair{handed, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
    });
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return result.get();
  }

  fs::path root, temp, runtime;

 private:
  std::optional<std::string> savedTemp_, savedRuntime_;
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsLinksToTheRunningOneWhichSaysItTookThem) {
  const std::string name = uniqueName();
  SingleInstance running(name);
  std::vector<std::vector<std::string>> received;
  ASSERT_TRUE(running.listen([&](const std::vector<std::string>& args) { received.push_back(args); }));
  // The socket is the user's own, in the runtime folder.
  EXPECT_TRUE(S_ISSOCK(modeOf(runtime / name)));
  EXPECT_FALSE(fs::exists(temp / name));

  const auto [handed, waited] =
      handOff(name, {"corvel://join/ABCDEFGHJKLMNPQR#p=123456", "corvel://join/SECONDROOMLINK12"}, 5000);
  EXPECT_TRUE(handed);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (std::vector<std::string>{"corvel://join/ABCDEFGHJKLMNPQR#p=123456",
                                                   "corvel://join/SECONDROOMLINK12"}));

  // A start without links only asks the running one to come forward.
  EXPECT_TRUE(handOff(name, {}, 5000).first);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(received[1].empty());
}

TEST_F(SingleInstanceTest, WithNoRunningInstanceNothingTakesTheHandOff) {
  EXPECT_FALSE(SingleInstance(uniqueName()).handOff({"corvel://join/ABCDEFGHJKLMNPQR"}, 200));
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(SingleInstance(uniqueName()).handOff({"corvel://join/ABCDEFGHJKLMNPQR"}, 200));
  // Looking for a running instance makes nothing in the shared folder.
  EXPECT_FALSE(fs::exists(tempFolder()));
}

// What a start finds where the socket should be: a listener that is hung,
// ending or gone never counts as having taken the links, and the start goes
// on (to open its own window) within its time-out.
TEST_F(SingleInstanceTest, AListenerThatDoesNotAnswerTakesNothingAndTheNewStartTakesTheName) {
  enum class Silent { neverAccepts, readsButNeverAnswers, closesWithoutAnswer, staleSocket };
  for (const auto kind : {Silent::neverAccepts, Silent::readsButNeverAnswers, Silent::closesWithoutAnswer,
                          Silent::staleSocket}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::string name = uniqueName();
    const int listener = bindSilent(runtime / name);
    ASSERT_GE(listener, 0);
    std::string heard;
    std::thread peer;
    if (kind == Silent::staleSocket) ::close(listener);
    if (kind == Silent::readsButNeverAnswers || kind == Silent::closesWithoutAnswer) {
      peer = std::thread([&, kind] {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 3000) <= 0) return;
        const int client = ::accept(listener, nullptr, nullptr);
        char bytes[256];
        pollfd entry{client, POLLIN, 0};
        while (::poll(&entry, 1, 2000) > 0) {
          const ssize_t n = ::read(client, bytes, sizeof bytes);
          if (n <= 0) break;
          heard.append(bytes, static_cast<size_t>(n));
          if (heard.ends_with("\n\n") && kind == Silent::closesWithoutAnswer) break;
        }
        ::close(client);
      });
    }
    const auto [handed, waited] = handOff(name, {"corvel://join/ABCDEFGHJKLMNPQR"}, 400);
    EXPECT_FALSE(handed);
    EXPECT_LT(waited.count(), 1500);
    if (peer.joinable()) peer.join();
    if (kind != Silent::staleSocket) ::close(listener);

    // The new start becomes the running instance and answers the next one.
    SingleInstance next(name);
    int taken = 0;
    ASSERT_TRUE(next.listen([&](const std::vector<std::string>&) { ++taken; }));
    EXPECT_TRUE(handOff(name, {}, 5000).first);
    EXPECT_EQ(taken, 1);
  }
}

// Without a runtime folder the socket lives in a folder of the temp folder
// that only the user may enter, whatever stood under its name before.
TEST_F(SingleInstanceTest, WithoutARuntimeFolderTheSocketLivesInAPrivateFolderOfTheTempFolder) {
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* what;
    std::function<void()> before;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}},
      {"the user's own folder, open to all", [&] {
         fs::create_directories(tempFolder());
         ::chmod(tempFolder().c_str(), 0777);
       }},
      {"a file", [&] { std::ofstream(tempFolder()) << "x"; }},
      {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere, tempFolder()); }},
      {"the stale socket of an older start", [&] { ::close(bindSilent(tempFolder())); }},
  };
  for (const char* runtimeFolder : {"unset", "open to others"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", runtime folder " + runtimeFolder);
      if (std::string(runtimeFolder) == "unset") {
        unsetenv("XDG_RUNTIME_DIR");
      } else {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::chmod(runtime.c_str(), 0755);
      }
      std::error_code ignored;
      fs::remove(tempFolder(), ignored);
      fs::remove_all(tempFolder(), ignored);
      c.before();
      const std::string name = uniqueName();
      SingleInstance running(name);
      int taken = 0;
      ASSERT_TRUE(running.listen([&](const std::vector<std::string>&) { ++taken; }));
      EXPECT_TRUE(S_ISDIR(modeOf(tempFolder())));
      EXPECT_EQ(modeOf(tempFolder()) & 0777, 0700u);
      EXPECT_EQ(ownerOf(tempFolder()), ::geteuid());
      EXPECT_TRUE(S_ISSOCK(modeOf(tempFolder() / name)));
      EXPECT_FALSE(fs::exists(runtime / name));
      EXPECT_TRUE(fs::is_empty(elsewhere));
      EXPECT_TRUE(handOff(name, {"corvel://join/ABCDEFGHJKLMNPQR"}, 5000).first);
      EXPECT_EQ(taken, 1);
    }
  }
}

TEST_F(SingleInstanceTest, AClosedInstanceTakesNoMoreAndLeavesTheSocketOfANewerOne) {
  const std::string name = uniqueName();
  SingleInstance older(name);
  int olderTook = 0, newerTook = 0;
  ASSERT_TRUE(older.listen([&](const std::vector<std::string>&) { ++olderTook; }));
  older.close();
  const auto [handed, waited] = handOff(name, {}, 2000);
  EXPECT_FALSE(handed);
  EXPECT_LT(waited.count(), 500) << "a closed instance refuses at once";
  EXPECT_FALSE(fs::exists(runtime / name));

  // An instance that stopped answering is replaced; when it closes at last,
  // the newer one keeps its name.
  ASSERT_TRUE(older.listen([&](const std::vector<std::string>&) { ++olderTook; }));
  SingleInstance newer(name);
  ASSERT_TRUE(newer.listen([&](const std::vector<std::string>&) { ++newerTook; }));
  older.close();
  EXPECT_TRUE(handOff(name, {}, 5000).first);
  EXPECT_EQ(olderTook, 0);
  EXPECT_EQ(newerTook, 1);
}

// A listener started by another local user under the name this user's
// program looks for: in a temp folder it made first, or (its socket) in the
// user's runtime folder. Nothing is written to it, the start goes on, and
// the name is taken back.
TEST_F(SingleInstanceTest, AnotherUsersListenerIsNeverTrustedNorWrittenTo) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to start a listener as another user (scripts/test runs as root in CI)";
  }
  const QString setpriv = QStandardPaths::findExecutable("setpriv");
  // The system's Python, which the other user can run (a python3 found first
  // on root's PATH may live in root's home).
  const QString python = fs::exists("/usr/bin/python3") ? QString("/usr/bin/python3") : QString();
  if (setpriv.isEmpty() || python.isEmpty()) GTEST_SKIP() << "needs setpriv and python3 to run the other user's listener";
  const fs::path shared = root / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  // Listens at every path given, answers each connection as the program
  // does, and logs how many bytes each one sent.
  const std::string script = R"(
import os, socket, sys, select
log = open(sys.argv[1], "a", buffering=1)
servers = []
for path in sys.argv[2:]:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.listen(8)
    servers.append(s)
log.write("ready\n")
while True:
    readable, _, _ = select.select(servers, [], [])
    for server in readable:
        conn, _ = server.accept()
        conn.settimeout(1.0)
        got = b""
        try:
            while not got.endswith(b"\n\n"):
                chunk = conn.recv(4096)
                if not chunk:
                    break
                got += chunk
        except OSError:
            pass
        try:
            conn.sendall(b"taken\n")
        except OSError:
            pass
        conn.close()
        log.write("heard %d\n" % len(got))
)";
  std::ofstream(shared / "listener.py") << script;

  enum class Where { tempFolderItMade, socketInTheRuntimeFolder };
  for (const auto where : {Where::tempFolderItMade, Where::socketInTheRuntimeFolder}) {
    SCOPED_TRACE(where == Where::tempFolderItMade ? "temp folder it made" : "its socket in the runtime folder");
    const std::string name = uniqueName();
    const fs::path log = shared / (name + ".log");
    std::vector<fs::path> paths;
    if (where == Where::tempFolderItMade) {
      unsetenv("XDG_RUNTIME_DIR");
      // Where the program looks now, and where it looked before.
      paths = {tempFolder() / name, temp / name};
    } else {
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      ::chmod(runtime.c_str(), 0777);
      paths = {runtime / name};
    }
    QStringList arguments = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                             python, QString::fromStdString((shared / "listener.py").string()),
                             QString::fromStdString(log.string())};
    if (where == Where::tempFolderItMade) {
      // The other user makes the folder first, as anyone may in /tmp.
      QProcess make;
      make.start(setpriv, {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", "mkdir", "-m", "0755",
                           QString::fromStdString(tempFolder().string())});
      ASSERT_TRUE(make.waitForFinished(10000));
      ASSERT_EQ(ownerOf(tempFolder()), ::getpwnam("nobody")->pw_uid);
    }
    for (const auto& p : paths) arguments << QString::fromStdString(p.string());
    QProcess listener;
    listener.setProcessChannelMode(QProcess::ForwardedChannels);
    listener.start(setpriv, arguments);
    ASSERT_TRUE(listener.waitForStarted(10000));
    const auto readyBy = Clock::now() + std::chrono::seconds(20);
    auto logText = [&] {
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    while (logText().find("ready") == std::string::npos && Clock::now() < readyBy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(logText().find("ready"), std::string::npos) << "the other user's listener did not start";
    if (where == Where::socketInTheRuntimeFolder) ::chmod(runtime.c_str(), 0700);

    const auto [handed, waited] = handOff(name, {"corvel://join?room=ABCDEFGHJKLMNPQR&passcode=123456"}, 1000);
    EXPECT_FALSE(handed);
    EXPECT_LT(waited.count(), 1500);

    // This user's start takes the name back and answers the next start.
    SingleInstance running(name);
    int taken = 0;
    ASSERT_TRUE(running.listen([&](const std::vector<std::string>&) { ++taken; }));
    const fs::path socket = where == Where::tempFolderItMade ? tempFolder() / name : runtime / name;
    EXPECT_EQ(ownerOf(socket.parent_path()), ::geteuid());
    EXPECT_EQ(ownerOf(socket), ::geteuid());
    EXPECT_TRUE(handOff(name, {}, 5000).first);
    EXPECT_EQ(taken, 1);

    listener.kill();
    listener.waitForFinished(5000);
    // It may have seen a connection that went away unspoken, never a byte.
    std::istringstream heard(logText());
    for (std::string line; std::getline(heard, line);) EXPECT_TRUE(line == "ready" || line == "heard 0") << line;
  }
}

}  // namespace
}  // namespace corvel::ui
