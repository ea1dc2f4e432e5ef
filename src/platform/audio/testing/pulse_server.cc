/*
 * Runs a private pulseaudio daemon in a temporary folder and drives it with the pactl, paplay and
 * pacat command-line tools. The constructor forks the daemon, polls until it answers, loads the
 * remapped input and then forks a player of endless silence; the destructor stops the player, then
 * the daemon, and deletes the folder. Clients find the server through address_, passed as
 * PULSE_SERVER. inputModule_ holds the module index of the input while it is loaded and is empty
 * otherwise, which makes a repeated addInput() or removeInput() do nothing.
 */
#include "src/platform/audio/testing/pulse_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "src/base/uuid.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/audio/testing/audio_fixtures.h"

namespace corvel::platform::testing {
namespace {

using core::testing::shellQuote;

// Shared by the studio sink, both sides of the remapped source and the streams played into the
// sink. With the same map at each step, the five channels pass through one to one instead of being
// mixed by position.
constexpr const char* kChannelMap = "aux0,aux1,aux2,aux3,aux4";

// The last 2000 bytes of the log at most, to go into an error message. A log that can't be opened
// gives an empty string.
std::string logTail(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace

PulseServer::PulseServer() {
  folder_ = std::filesystem::temp_directory_path() / ("corvel-pulse-" + base::Uuid::random().string().substr(0, 8));
  std::filesystem::create_directories(folder_);
  address_ = "unix:" + (folder_ / "native").string();
  const auto log = folder_ / "log.txt";
  // The sink's float format and 48 kHz rate match the fixture file, which lets a test compare
  // captured samples for equality.
  const std::string studioSink = std::string("module-null-sink sink_name=") + studio +
                                 " format=float32le rate=48000 channels=5 channel_map=" + kChannelMap +
                                 " sink_properties=device.description=Studio";
  const std::string phonesSink = std::string("module-null-sink sink_name=") + phones +
                                 " format=float32le rate=48000 channels=2 sink_properties=device.description=Phones";
  // Anonymous access lets clients connect without sharing the daemon's authentication cookie.
  const std::string socket = "module-native-protocol-unix auth-anonymous=1 socket=" + (folder_ / "native").string();
  // With -n the default startup script is skipped, so just the modules given by -L are loaded at
  // start. Staying in the foreground keeps the daemon this process's direct child, so pid_ is the
  // process to wait for and signal. The negative idle time keeps it running while no client is
  // connected.
  const std::vector<std::string> args = {
      "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=no", "--use-pid-file=no",
      "--disable-shm=yes", "--log-target=file:" + log.string(), "-L", socket, "-L", studioSink, "-L", phonesSink};
  pid_ = ::fork();
  // The environment is changed in the child alone: the daemon keeps its files in the private
  // folder, and the test process keeps its own settings.
  if (pid_ == 0) {
    const std::string f = folder_.string();
    ::setenv("HOME", f.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", f.c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (f + "/runtime").c_str(), 1);
    ::setenv("PULSE_STATE_PATH", (f + "/state").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execvp("pulseaudio", argv.data());
    ::_exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("pulseaudio could not start: fork failed");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    int status = 0;
    // With WNOHANG this returns 0 while the daemon runs and its pid once it has exited. Exit code
    // 127 is what the child returns when execvp fails; death by a signal is reported as -1.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("pulseaudio could not start (is the pulseaudio package installed?): exit " +
                               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n" + logTail(log));
    }
    // The socket can appear before the server is ready, so a successful "pactl info" is what ends
    // the wait. A failed one is swallowed and tried again after the pause, until the deadline.
    if (std::filesystem::exists(folder_ / "native")) {
      try {
        pactl("info");
        break;
      } catch (const std::exception&) {
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("pulseaudio did not answer within 15 s\n" + logTail(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  addInput();
  // An idle null sink renders only every few seconds; a stream of silence
  // keeps it rendering in short blocks, so "mics" delivers at once.
  silence_ = ::fork();
  if (silence_ == 0) {
    ::setenv("PULSE_SERVER", address_.c_str(), 1);
    const std::string device = std::string("--device=") + studio;
    const std::string map = std::string("--channel-map=") + kChannelMap;
    ::execlp("pacat", "pacat", "--playback", device.c_str(), "--format=float32le", "--rate=48000", "--channels=5",
             map.c_str(), "--latency-msec=20", "/dev/zero", static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

PulseServer::~PulseServer() {
  // The check matters beyond skipping work: kill() with a pid of -1 would signal every process
  // this user may signal. The player goes first, while its server is still up.
  if (silence_ > 0) {
    ::kill(silence_, SIGTERM);
    int status = 0;
    ::waitpid(silence_, &status, 0);
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure the daemon has ended before its folder is removed.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

// The arguments reach the shell as they are; a caller must quote whatever the shell would
// interpret.
std::string PulseServer::pactl(const std::string& arguments) const {
  return run("PULSE_SERVER=" + shellQuote(address_) + " pactl " + arguments);
}

void PulseServer::play(const std::filesystem::path& wav) const {
  run("PULSE_SERVER=" + shellQuote(address_) + " paplay --device=" + studio + " --channel-map=" + kChannelMap + " " +
      shellQuote(wav.string()));
}

void PulseServer::removeInput() {
  if (inputModule_.empty()) return;
  pactl("unload-module " + inputModule_);
  // Cleared only once the unload has succeeded; if pactl throws, the index is kept.
  inputModule_.clear();
}

void PulseServer::addInput() {
  if (!inputModule_.empty()) return;
  // pactl prints the new module's index and a newline: "7\n" is trimmed to "7", which
  // removeInput() later passes to unload-module.
  std::string index = pactl(std::string("load-module module-remap-source source_name=") + input + " master=" + studio +
                            ".monitor channels=5 channel_map=" + kChannelMap + " master_channel_map=" + kChannelMap +
                            " remix=no source_properties=device.description=Mics");
  while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
  inputModule_ = index;
}

}  // namespace corvel::platform::testing
