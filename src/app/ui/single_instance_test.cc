#include "src/app/ui/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include <QCloseEvent>
#include <QProcess>
#include <QTimer>
#include <QWidget>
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

// Hands off from another thread while this one runs the listener's event
// loop; gives the answer and how long the start waited for it.
std::pair<bool, std::chrono::milliseconds> handOffBeside(const std::string& name, std::vector<std::string> arguments,
                                                        int timeoutMs) {
  auto result = std::async(std::launch::async, [&] {
    const auto start = std::chrono::steady_clock::now();
    const bool handed = SingleInstance(name).handOff(arguments, timeoutMs);
    return std::pair{handed,
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
  });
  while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return result.get();
}

// Runs the event loop until `done`: a running instance acts on a hand-off
// once the start has told it to, just after the start's own call returns.
bool settle(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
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

  std::pair<bool, std::chrono::milliseconds> handOff(const std::string& name, std::vector<std::string> arguments,
                                                    int timeoutMs) {
    return handOffBeside(name, std::move(arguments), timeoutMs);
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
  ASSERT_TRUE(settle([&] { return received.size() == 1u; }));
  EXPECT_EQ(received[0], (std::vector<std::string>{"corvel://join/ABCDEFGHJKLMNPQR#p=123456",
                                                   "corvel://join/SECONDROOMLINK12"}));

  // A start without links only asks the running one to come forward.
  EXPECT_TRUE(handOff(name, {}, 5000).first);
  ASSERT_TRUE(settle([&] { return received.size() == 2u; }));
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
    EXPECT_TRUE(settle([&] { return taken == 1; }));
  }
}

// A running studio that is busy when a new start hands it a link (its
// window thread held for two seconds): the new start gives up after its
// second and opens the link itself, so the busy one, once free, must do
// nothing with what it reads then. A start that waits for the answer is
// acted on once.
TEST_F(SingleInstanceTest, ABusyInstanceActsOnlyOnAHandOffWhoseStartStillWaits) {
  const std::string name = uniqueName();
  SingleInstance running(name);
  std::vector<std::vector<std::string>> received;
  ASSERT_TRUE(running.listen([&](const std::vector<std::string>& args) { received.push_back(args); }));
  QCoreApplication::processEvents();

  auto late = std::async(std::launch::async, [&] {
    return SingleInstance(name).handOff({"corvel://join/ABCDEFGHJKLMNPQR#p=123456"}, 1000);
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // busy: nothing runs on this thread
  EXPECT_FALSE(late.get()) << "the start waited past its second";
  const auto freeBy = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < freeBy) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(received.empty()) << "the busy instance opened a link the new start opened too";

  EXPECT_TRUE(handOff(name, {"corvel://join/SECONDROOMLINK12"}, 5000).first);
  ASSERT_TRUE(settle([&] { return received.size() == 1u; }));
  EXPECT_EQ(received[0], std::vector<std::string>{"corvel://join/SECONDROOMLINK12"});
}

// The other side: a running instance that answers only after two seconds.
// The new start has given up by then and says nothing more, so that
// instance is never told to act on the link.
TEST_F(SingleInstanceTest, AStartThatGaveUpNeverTellsALateAnswerToAct) {
  const std::string name = uniqueName();
  const int listener = bindSilent(runtime / name);
  ASSERT_GE(listener, 0);
  std::string heardAfterAnswer = "(nothing read)";
  std::thread slow([&] {
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 3000) <= 0) return;
    const int client = ::accept(listener, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    (void)::send(client, "taken\n", 6, MSG_NOSIGNAL);
    char bytes[256];
    std::string all;
    pollfd entry{client, POLLIN, 0};
    while (::poll(&entry, 1, 2000) > 0) {
      const ssize_t n = ::read(client, bytes, sizeof bytes);
      if (n <= 0) break;
      all.append(bytes, static_cast<size_t>(n));
    }
    const auto end = all.find("\n\n");
    heardAfterAnswer = end == std::string::npos ? all : all.substr(end + 2);
    ::close(client);
  });
  const auto [handed, waited] = handOff(name, {"corvel://join/ABCDEFGHJKLMNPQR"}, 1000);
  slow.join();
  ::close(listener);
  EXPECT_FALSE(handed);
  EXPECT_LT(waited.count(), 1500);
  EXPECT_EQ(heardAfterAnswer, "") << "the start told a late listener to act";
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
      EXPECT_TRUE(settle([&] { return taken == 1; }));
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
  EXPECT_TRUE(settle([&] { return newerTook == 1; }));
  EXPECT_EQ(olderTook, 0);
}

// The main window closed while Settings (a window of its own) stays open:
// the program ends rather than live on with nothing listening, so the next
// start, with or without a link, is never a second studio beside it. A
// window that keeps itself open a moment to finish a recording ends the
// program when it has closed.
TEST_F(SingleInstanceTest, ClosingTheMainWindowEndsTheProgramWhateverElseIsOpen) {
  for (const bool finishesFirst : {false, true}) {
    SCOPED_TRACE(finishesFirst ? "the window finishes a recording first" : "the window closes at once");
    struct Main final : QWidget {
      bool finishFirst = false;
      void closeEvent(QCloseEvent* event) override {
        if (finishFirst) {
          finishFirst = false;
          event->ignore();
          QTimer::singleShot(200, this, [this] { close(); });
        }
      }
    };
    Main main;
    main.finishFirst = finishesFirst;
    QWidget settings;
    main.show();
    settings.show();
    const std::string name = uniqueName();
    SingleInstance running(name);
    int ended = 0;
    ASSERT_TRUE(running.listen([](const std::vector<std::string>&) {}));
    running.endWith(main, [&] { ++ended; });
    main.close();
    EXPECT_FALSE(running.listening()) << "a start from now on opens its own window";
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (ended == 0 && Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(ended, 1) << "the program went on with only Settings open and nothing listening";
    EXPECT_TRUE(settings.isVisible());
  }
}

// ---- Another user on the same machine ---------------------------------------
// These need a second user. The test makes its own: a user namespace in
// which the one running the suite is root and two more users exist, 1 (the
// other user) and 2 (the studio's user, who, unlike root, cannot remove what
// the other made). Root maps them itself; anyone else needs newuidmap and a
// range of subordinate ids in /etc/subuid and /etc/subgid. The same test
// program runs again inside: once as the namespace's root to set the scene,
// once as the studio's user.

constexpr const char* kRole = "CORVEL_SINGLE_INSTANCE_ROLE";
constexpr const char* kTestName = "SingleInstanceTest.AnotherUsersListenerIsNeverTrustedNorWrittenTo";
constexpr uid_t kOtherUser = 1;
constexpr uid_t kStudioUser = 2;

// The first of this user's subordinate ids in `file` ("name:first:count"
// or "uid:first:count"), when it holds at least two.
std::optional<unsigned long> subordinateIds(const char* file) {
  const passwd* me = ::getpwuid(::geteuid());
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string who, first, count;
    if (!std::getline(fields, who, ':') || !std::getline(fields, first, ':') || !std::getline(fields, count)) continue;
    if ((me == nullptr || who != me->pw_name) && who != std::to_string(::geteuid())) continue;
    if (std::stoul(count) >= 2) return std::stoul(first);
  }
  return std::nullopt;
}

// Maps the namespace of `pid`: this user as its root, and two more users.
// Empty when done; else why it cannot be done here.
std::string mapUsers(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  if (::geteuid() == 0) {
    // Ids nobody on this machine uses.
    for (const auto& [file, self] : {std::pair{"/uid_map", ::geteuid()}, std::pair{"/gid_map", ::getegid()}}) {
      std::ofstream map(proc + file);
      map << "0 " << self << " 1\n1 2100000001 2\n";
      map.close();
      if (!map) return std::string("cannot write ") + file;
    }
    return "";
  }
  const auto uids = subordinateIds("/etc/subuid");
  const auto gids = subordinateIds("/etc/subgid");
  const QString newuidmap = QStandardPaths::findExecutable("newuidmap");
  const QString newgidmap = QStandardPaths::findExecutable("newgidmap");
  if (!uids || !gids || newuidmap.isEmpty() || newgidmap.isEmpty()) {
    return "needs newuidmap and newgidmap (uidmap) and two subordinate ids in /etc/subuid and /etc/subgid";
  }
  const QString target = QString::number(pid);
  if (QProcess::execute(newuidmap, {target, "0", QString::number(::geteuid()), "1", "1", QString::number(*uids), "2"}) !=
          0 ||
      QProcess::execute(newgidmap, {target, "0", QString::number(::getegid()), "1", "1", QString::number(*gids), "2"}) !=
          0) {
    return "newuidmap or newgidmap refused the mapping";
  }
  return "";
}

// Runs this test again as the given role, the environment otherwise as it is.
QProcess* runAgain(const QString& role, const QStringList& asUser, const QProcessEnvironment& environment) {
  auto* process = new QProcess;
  QProcessEnvironment env = environment;
  env.insert(kRole, role);
  process->setProcessEnvironment(env);
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  QStringList arguments = asUser;
  arguments << QString::fromStdString(fs::read_symlink("/proc/self/exe").string())
            << QString("--gtest_filter=") + kTestName;
  const QString program = arguments.takeFirst();
  process->start(program, arguments);
  return process;
}

// The scene, set by the namespace's root: the other user starts a listener
// that answers as the program does, under the name the studio looks for, in
// a temp folder it made first or (its socket) in the studio user's runtime
// folder. Then the studio's user starts.
void setTheScene(const fs::path& root, const fs::path& temp, const fs::path& runtime) {
  const fs::path shared = root / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  const fs::path cache = root / "cache";
  fs::create_directories(cache);
  ASSERT_EQ(::chown(cache.c_str(), kStudioUser, kStudioUser), 0);
  ::chmod(cache.c_str(), 0700);
  ASSERT_EQ(::chown(runtime.c_str(), kStudioUser, kStudioUser), 0);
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
  const QString setpriv = QStandardPaths::findExecutable("setpriv");
  ASSERT_FALSE(setpriv.isEmpty());
  const auto as = [&](uid_t user) {
    return QStringList{setpriv, "--reuid=" + QString::number(user), "--regid=" + QString::number(user),
                       "--clear-groups", "--"};
  };
  // Where the studio's user looks in the temp folder.
  const fs::path studioTemp = temp / ("corvel-" + std::to_string(kStudioUser));

  for (const bool inTemp : {true, false}) {
    SCOPED_TRACE(inTemp ? "a temp folder the other user made" : "its socket in the runtime folder");
    const std::string name = uniqueName();
    const fs::path log = shared / (name + ".log");
    QProcessEnvironment studio = QProcessEnvironment::systemEnvironment();
    studio.insert("CORVEL_TEST_NAME", QString::fromStdString(name));
    studio.insert("CORVEL_TEST_TMPDIR", QString::fromStdString(temp.string()));
    studio.insert("XDG_CACHE_HOME", QString::fromStdString(cache.string()));
    studio.insert("HOME", QString::fromStdString(cache.string()));
    std::vector<fs::path> paths;
    if (inTemp) {
      studio.insert("CORVEL_TEST_RUNTIME", "");
      // Where the program looks now, and where it looked before.
      paths = {studioTemp / name, temp / name};
      QProcess make;
      make.start(as(kOtherUser).first(), as(kOtherUser).mid(1) + QStringList{"mkdir", "-m", "0755",
                                                                              QString::fromStdString(studioTemp.string())});
      ASSERT_TRUE(make.waitForFinished(10000));
      ASSERT_EQ(ownerOf(studioTemp), kOtherUser);
    } else {
      studio.insert("CORVEL_TEST_RUNTIME", QString::fromStdString(runtime.string()));
      ::chmod(runtime.c_str(), 0777);
      paths = {runtime / name};
    }
    QStringList listen = as(kOtherUser);
    listen << "/usr/bin/python3" << QString::fromStdString((shared / "listener.py").string())
           << QString::fromStdString(log.string());
    for (const auto& p : paths) listen << QString::fromStdString(p.string());
    QProcess listener;
    listener.setProcessChannelMode(QProcess::ForwardedChannels);
    listener.start(listen.takeFirst(), listen);
    ASSERT_TRUE(listener.waitForStarted(10000));
    const auto logText = [&] {
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    const auto readyBy = Clock::now() + std::chrono::seconds(20);
    while (logText().find("ready") == std::string::npos && Clock::now() < readyBy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(logText().find("ready"), std::string::npos) << "the other user's listener did not start";
    ::chmod(runtime.c_str(), 0700);

    std::unique_ptr<QProcess> start(runAgain("studio", as(kStudioUser), studio));
    ASSERT_TRUE(start->waitForFinished(60000));
    EXPECT_EQ(start->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(start->exitCode(), 0) << "the studio's user saw what its output above says";
    if (inTemp) {
      EXPECT_EQ(ownerOf(studioTemp), kOtherUser) << "the other user's folder stays theirs";
    }

    listener.kill();
    listener.waitForFinished(5000);
    // It may have seen a connection that went away unspoken, never a byte.
    std::istringstream heard(logText());
    for (std::string line; std::getline(heard, line);) EXPECT_TRUE(line == "ready" || line == "heard 0") << line;
  }
}

// The studio's user: a start with a link finds nothing of its own and goes
// on; it becomes the running instance in a folder of its own and answers
// the next start.
void startAsTheStudiosUser() {
  const std::string name = readEnv("CORVEL_TEST_NAME").value_or("");
  setenv("TMPDIR", readEnv("CORVEL_TEST_TMPDIR").value_or("/tmp").c_str(), 1);
  const std::string runtime = readEnv("CORVEL_TEST_RUNTIME").value_or("");
  if (runtime.empty()) {
    unsetenv("XDG_RUNTIME_DIR");
  } else {
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  auto handOff = [&](std::vector<std::string> arguments, int timeoutMs) {
    return handOffBeside(name, std::move(arguments), timeoutMs);
  };
  const auto [handed, waited] = handOff({"corvel://join?room=ABCDEFGHJKLMNPQR&passcode=123456"}, 1000);
  EXPECT_FALSE(handed);
  EXPECT_LT(waited.count(), 1500);

  SingleInstance running(name);
  int taken = 0;
  ASSERT_TRUE(running.listen([&](const std::vector<std::string>&) { ++taken; }))
      << "the studio has no listener: a second start with a link would open a second studio";
  const auto folder = SingleInstance::socketFolder(false);
  ASSERT_TRUE(folder);
  EXPECT_EQ(ownerOf(*folder), ::geteuid());
  EXPECT_EQ(modeOf(*folder) & 077, 0u);
  EXPECT_EQ(ownerOf(*folder / name), ::geteuid());
  if (runtime.empty()) {
    EXPECT_EQ(folder->parent_path(), fs::path(readEnv("XDG_CACHE_HOME").value_or("")));
  }
  EXPECT_TRUE(handOff({}, 5000).first);
  EXPECT_TRUE(settle([&] { return taken == 1; }));
}

// A listener started by another local user under the name this user's
// program looks for, in a temp folder it made first or (its socket) in the
// user's runtime folder: nothing is written to it, the start goes on, and
// the studio listens in a folder of its own.
TEST_F(SingleInstanceTest, AnotherUsersListenerIsNeverTrustedNorWrittenTo) {
  const std::string role = readEnv(kRole).value_or("");
  if (role == "scene") {
    setTheScene(root, temp, runtime);
    return;
  }
  if (role == "studio") {
    startAsTheStudiosUser();
    return;
  }
  if (!fs::exists("/usr/bin/python3") || QStandardPaths::findExecutable("setpriv").isEmpty()) {
    GTEST_SKIP() << "needs the package python3: setpriv and /usr/bin/python3 run the other user's listener";
  }
  // The namespace's root runs the scene: a child that makes the namespace,
  // waits until it is mapped, and runs this test again there.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string filter = std::string("--gtest_filter=") + kTestName;
  std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  setenv(kRole, "scene", 1);
  int made[2], mapped[2];
  ASSERT_EQ(::pipe2(made, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(mapped, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char go = 0;
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(90);
    if (::write(made[1], "u", 1) != 1 || ::read(mapped[0], &go, 1) != 1 || go != 'g') ::_exit(91);
    ::execv(exe.c_str(), argv.data());
    ::_exit(92);
  }
  unsetenv(kRole);
  ::close(made[1]);
  ::close(mapped[0]);
  char ready = 0;
  ASSERT_EQ(::read(made[0], &ready, 1), 1) << "no user namespace here";
  const std::string refused = mapUsers(child);
  ASSERT_EQ(::write(mapped[1], refused.empty() ? "g" : "n", 1), 1);
  ::close(made[0]);
  ::close(mapped[1]);
  int status = 0;
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the scene did not end within 120 s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!refused.empty()) GTEST_SKIP() << "needs root: " << refused;
  ASSERT_TRUE(WIFEXITED(status)) << "the scene ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the scene's output above says what failed";
}

}  // namespace
}  // namespace corvel::ui
