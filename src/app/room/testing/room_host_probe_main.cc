// A recording machine for the client room's two-process tests: the
// application model on file-backed devices with a scripted recogniser, and
// its client room. Commands on stdin, one a line:
//
//   passcode                    turns the room's passcode on
//   record | stop               starts or stops a recording
//   region <strip> <x> <y> <w> <h>  gives a strip its camera region
//   chat <text>                 the operator writes a chat line
//   decline                     the operator turns the shown join request down
//   hold <ms>                   a main-thread job takes that much processor time
//   block <ms>                  a main-thread job waits that long for a lock another thread holds
//   sleep <ms>                  a main-thread job sleeps that long
//   oversleep <ms>              the loop's next wait between passes lasts that much longer
//
// It prints "room <id> passcode <digits> port <port>" once the room listens,
// then every 0.2 s "state admitted <n> remembered <n> request <code|-> notes
// <n> words <n> phase <kind> video <0|1> speakers <n> streaming <n> listed <n>
// guessing <0|1> asking <name|->" (listed: viewers in the room's list, asking
// or admitted; guessing: the warning that someone keeps guessing is up;
// asking: whose join request is shown, spaces as "_"), for
// each note "note <author>|<text>" (its first 120 bytes) and for each chat line "chat
// <author>|<text>". The room plays stored sessions to internet viewers.
//
// With the state it reports its own health: "health stall <ms> work <ms>
// cpu <ms> control <ms> idle <ms> own <ms> busy <ms> rss <kB> fds <n>
// connections <n> peers <n> shown <n>". `stall` is the longest its main
// loop went without a turn since the last line, by the wall clock: the gap
// between one pass and the next (its jobs, and any wait for a processor, its
// own threads' or anyone's), less the pass's own 1 ms wait; `work` is how
// long the jobs of that pass ran and `cpu` the main thread's processor time
// in that gap. `control` is how much of that same gap the main thread itself
// waited for a processor (runnable, its turn not come: the kernel's
// run-queue wait for that thread), what the machine adds to the loop's gap
// then (other processes' turns on a crowded processor), which no work of
// ours causes; a loop that waits for a lock, the disk or a sleep is not
// waiting for a processor, and how late anything else ran meanwhile is no
// part of it. `idle` is how much longer than its 1 ms the loop's own wait
// between passes took in that gap, beyond the main thread's wait for a
// processor in it: the loop had done all its jobs and slept, and the
// machine woke it late. On a virtual machine that keeps no account of the
// time its host takes its processors away (steal time), a sleeping thread
// whose processor the host does not run is neither running nor on a run
// queue: its wake-up waits for that processor, and the run-queue wait does
// not show it. No job of ours runs in that wait, and nothing of ours can
// hold it. `own` is the longest the jobs of one pass held the loop by the
// wall clock, beyond the main thread's wait for a processor while they ran:
// what the studio's own work (its processor time, a lock, the disk, a
// sleep) cost the operator's loop, which is what the tests judge.
// `busy` is the most processor time the jobs of one pass took,
// which no crowding of the machine inflates. `rss` is its resident memory
// (under a sanitizer what its
// allocator holds), `fds` its open descriptors, `connections` the link
// host's open connections and `peers` the internet host's peers, counted on
// a thread of their own so that asking never holds the main loop; `shown`
// counts the changes of the room's viewer list the main thread has seen
// since it started (what strangers cost the operator's screen).
//
//   corvel_room_host_probe --devices FOLDER --root FOLDER --settings FILE --keys FILE [--video FILE]
//                          [--speed N] [--realtime URL --rendezvous URL [--relay-only 1]]
//
// The microphones' file plays N times faster than real time (20 unless
// given). With --video the video input is that file, looping in real time. With
// --realtime and --rendezvous internet viewers come in through that
// realtime service and rendezvous server, over loopback WebRTC (relayed
// only with --relay-only).
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/app/app_model.h"
#include "src/app/notes/chat_room.h"
#include "src/app/room/client_room.h"
#include "src/base/main_thread.h"
#include "src/base/settings_store.h"
#include "src/capture/internet/internet_host.h"
#include "src/capture/internet/live_audio_device.h"
#include "src/capture/link/link_host.h"
#include "src/capture/playback/past_stream_manager.h"
#include "src/core/internet/signal_topic.h"
#include "src/platform/net/web_socket_transport.h"
#include "src/platform/webrtc/webrtc.h"
#include "src/core/session/session.h"
#include "src/platform/audio/file_audio_backend.h"
#include "src/platform/net/discovery.h"
#include "src/platform/speech/testing/scripted_speech_engine.h"

using namespace corvel;

namespace {

// What readCommand gives when the test closed our input: the probe ends as
// the studio does, its model and room going before the process, so no
// thread of theirs outlives them.
constexpr char kTestWentAway[] = "\x04";
// How much of a note's text its line carries.
constexpr std::size_t kNotePrinted = 120;

std::optional<std::string> readCommand(std::string& partial) {
  pollfd p{0, POLLIN, 0};
  if (poll(&p, 1, 0) > 0) {
    char buffer[256];
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0) return std::string(kTestWentAway);
    partial.append(buffer, static_cast<std::size_t>(n));
  }
  const auto at = partial.find('\n');
  if (at == std::string::npos) return std::nullopt;
  auto line = partial.substr(0, at);
  partial.erase(0, at + 1);
  return line;
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Resident memory. Under a sanitizer every byte the program touches has
// shadow bytes of its own (several for one under ThreadSanitizer), so the
// resident size grows several times faster than what the program holds;
// there the bytes its allocator has handed out stand for it.
std::int64_t residentKB() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  std::ifstream in("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
#endif
}

int openDescriptors() {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// The link host's open connections, asked on a thread of its own every
// 0.1 s: the host answers on its queue, which a flood may keep busy, and the
// main loop must not wait for it.
class ConnectionCount {
 public:
  ConnectionCount(std::weak_ptr<capture::LinkHost> link, std::weak_ptr<capture::InternetHost> internet)
      : thread_([this, link = std::move(link), internet = std::move(internet)] {
          std::unique_lock lock(mutex_);
          while (!stopping_) {
            lock.unlock();
            if (auto host = link.lock()) count_ = static_cast<int>(host->openConnections());
            if (auto host = internet.lock()) peers_ = static_cast<int>(host->peers().size());
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; });
          }
        }) {}
  ~ConnectionCount() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  int value() const { return count_; }
  int peers() const { return peers_; }

 private:
  std::atomic<int> count_{0};
  std::atomic<int> peers_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// The loop's pass: what it waits between turns.
constexpr auto kTick = std::chrono::milliseconds(1);

using SteadyTime = std::chrono::steady_clock::time_point;

// The calling thread's processor time so far, in milliseconds.
double threadProcessorMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The main thread's wait for a processor so far, in milliseconds: the time
// the kernel kept it runnable but not running (its schedstat's run-queue
// delay). Made on the thread it measures; with no scheduler statistics in
// the kernel it reads 0, and the loop's whole gap counts.
class RunQueueWait {
 public:
  RunQueueWait() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
  ~RunQueueWait() {
    if (fd_ >= 0) ::close(fd_);
  }
  RunQueueWait(const RunQueueWait&) = delete;
  RunQueueWait& operator=(const RunQueueWait&) = delete;
  // The clock and the wait so far, read together: a wait the thread meets
  // between the two would land on one side of a boundary in the one and on
  // the other in the other (taken off a gap it did not lengthen, or left in
  // one it did), so the clock is read on both sides of the wait and the
  // pair is read again while a wait came between them. The later read is
  // the boundary: every wait the counter holds ended before it.
  struct Mark {
    SteadyTime at;
    double waited = 0;
  };
  Mark mark() const {
    Mark m;
    for (int tries = 0; tries < 20; ++tries) {
      const auto before = std::chrono::steady_clock::now();
      m.waited = ms();
      m.at = std::chrono::steady_clock::now();
      if (m.at - before < std::chrono::microseconds(50)) break;
    }
    return m;
  }

 private:
  double ms() const {
    char text[128];
    const ssize_t n = fd_ >= 0 ? ::pread(fd_, text, sizeof text - 1, 0) : -1;
    if (n <= 0) return 0;
    text[n] = 0;
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return 0;
    return static_cast<double>(waiting) / 1e6;
  }

  int fd_;
};

struct Args {
  std::map<std::string, std::string> values;
  bool has(const std::string& key) const { return values.count(key) > 0; }
  const std::string& operator[](const std::string& key) const { return values.at(key); }
};

std::optional<Args> parseArgs(int argc, char** argv) {
  Args args;
  for (int i = 1; i + 1 < argc; i += 2) args.values[argv[i]] = argv[i + 1];
  if (!args.has("--devices") || !args.has("--root") || !args.has("--settings") || !args.has("--keys")) {
    std::cerr << "usage: corvel_room_host_probe --devices FOLDER --root FOLDER --settings FILE --keys FILE\n";
    return std::nullopt;
  }
  return args;
}

// The file-backed devices: the microphones' file looping at the given speed,
// and the video file when one is given.
void useFileDevices(const Args& args) {
  if (args.has("--video")) ::setenv("CORVEL_VIDEO_FILE", args["--video"].c_str(), 1);
  platform::FileAudioOptions audio;
  audio.speed = args.has("--speed") ? std::atof(args["--speed"].c_str()) : 20;
  audio.atEnd = platform::FileAudioOptions::AtEnd::loop;
  platform::AudioBackend::setCurrent(std::make_shared<platform::FileAudioBackend>(args["--devices"], audio));
}

// Six words, one a second.
std::shared_ptr<platform::testing::ScriptedSpeechEngine> scriptedEngine() {
  auto engine = std::make_shared<platform::testing::ScriptedSpeechEngine>();
  for (int i = 0; i < 6; ++i) {
    platform::SpeechResult r;
    r.isFinal = true;
    platform::SpeechTextRun run;
    run.text = "word" + std::to_string(i);
    run.audioTimeRange = platform::SpeechTextRun::TimeRange{i * 1.0, 0.8};
    r.text.push_back(run);
    engine->script.push_back({r, 48000u * static_cast<std::size_t>(i + 1)});
  }
  return engine;
}

app::AppModel::Options modelOptions(const Args& args, base::SettingsStore& settings) {
  app::AppModel::Options o;
  o.settings = &settings;
  o.speechEngine = scriptedEngine();
  o.defaultRoot = std::filesystem::path(args["--root"]);
  o.askForShoot = false;
  o.playbackOutputUid = platform::FileAudioBackend::nullOutputUid;
  o.prepare = [](const std::string&, std::function<void(const std::string&, double)>) { return app::AppModel::Prepared{}; };
  return o;
}

// The room as the studio makes it, with internet viewers through the test's
// services when they are given.
app::ClientRoom::Options roomOptions(const Args& args) {
  app::ClientRoom::Options ro;
  ro.discovery = platform::FakeDiscovery::make();
  ro.computerName = "Studio";
  ro.rememberedKeysFile = std::filesystem::path(args["--keys"]);
  ro.photosFolder = std::filesystem::path(args["--root"]) / "Photos";
  ro.makePastStreams = [](base::DispatchQueue& queue) -> std::shared_ptr<capture::PastStreams> {
    return capture::PastStreamManager::make(queue);
  };
  if (args.has("--realtime") && args.has("--rendezvous")) {
    platform::RtcFactory::shared(&capture::LiveAudioDevice::shared()).setLocalAddresses({"127.0.0.1"});
    if (args.has("--relay-only")) platform::RtcFactory::shared().setRelayOnly(true);
    ro.makeInternetHost = [realtime = args["--realtime"], rendezvous = args["--rendezvous"]](
                              std::shared_ptr<capture::LinkHost> link, const std::string& room) {
      auto socket = capture::SignalSocket::make(core::SignalTopic::name(room), platform::makeWebSocketTransport(), realtime);
      return capture::InternetHost::make(std::move(link), room, std::move(socket),
                                         [rendezvous] { return capture::IceConfig::fetchAnswer(rendezvous); });
    };
  }
  return ro;
}

// The studio once launched: its model, room and chat, and what it reports.
class Studio {
 public:
  explicit Studio(const Args& args)
      : settings_(args["--settings"]), model_(modelOptions(args, settings_)), room_(model_, roomOptions(args)),
        chatRoom_(chat_, std::nullopt, [this](const std::string& line) { room_.showRoomStatus(line); }) {
    room_.attachChat(&chatRoom_);
  }
  // The chat goes before the room that holds it (members end in reverse):
  // the room must let go of it first.
  ~Studio() { room_.detachChat(&chatRoom_); }
  Studio(const Studio&) = delete;
  Studio& operator=(const Studio&) = delete;

  // Launches the model, labels three strips and waits for the room to listen.
  bool start() {
    model_.launch();
    if (!base::MainThread::runUntil([&] { return model_.launchFinished(); }, std::chrono::seconds(60))) return false;
    for (int i = 0; i < 3; ++i) {
      model_.setChannel(i, i);
      model_.setLabel("Voice " + std::to_string(i + 1), i);
    }
    link_ = room_.clientRoom().link;
    return link_ && base::MainThread::runUntil([&] { return link_->port().has_value(); }, std::chrono::seconds(30));
  }

  void announce() {
    const auto access = room_.roomAccess();
    std::printf("room %s passcode %s port %u\n", access.room.c_str(), access.passcode.value_or("-").c_str(),
                static_cast<unsigned>(*link_->port()));
    std::fflush(stdout);
  }

  // One window of the main loop: its worst gap, with what filled it, and
  // the most processor time one pass's jobs took.
  struct Window {
    double gap = 0;      // ms between one pass and the next, beyond the pass's own wait
    double work = 0;     // ms of that gap its jobs ran, by the wall clock
    double cpu = 0;      // ms of the main thread's processor time in that gap
    double control = 0;  // ms of that gap the main thread waited for a processor
    double idle = 0;     // ms the wait between passes overran in that gap, beyond its wait for a processor
    double own = 0;      // ms the longest pass's jobs held the loop, beyond their wait for a processor
    double busy = 0;     // ms of processor time the longest pass's jobs took
  };

  // Runs the main loop for `span`, a pass every tick.
  static Window runFor(std::chrono::milliseconds span, const RunQueueWait& waits) {
    const auto end = std::chrono::steady_clock::now() + span;
    Window w;
    auto pass = waits.mark();
    double processor = threadProcessorMs();
    while (pass.at < end) {
      base::MainThread::runPending();
      const auto worked = waits.mark();
      const double afterJobs = threadProcessorMs();
      std::this_thread::sleep_for(kTick + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double, std::milli>(oversleep_.exchange(0))));
      const auto next = waits.mark();
      const double gap = std::chrono::duration<double, std::milli>(next.at - pass.at - kTick).count();
      const double work = std::chrono::duration<double, std::milli>(worked.at - pass.at).count();
      w.busy = std::max(w.busy, afterJobs - processor);
      w.own = std::max(w.own, work - std::min(work, worked.waited - pass.waited));
      if (gap > w.gap) {
        w.gap = gap;
        w.work = work;
        w.cpu = threadProcessorMs() - processor;
        w.control = std::min(gap, next.waited - pass.waited);
        w.idle = std::max(0.0, gap - work - (next.waited - worked.waited));
      }
      pass = next;
      processor = threadProcessorMs();
    }
    return w;
  }

  // One operator command; false once the test has gone away.
  bool obey(const std::string& command) {
    if (command == kTestWentAway) return false;
    if (command == "passcode") {
      room_.setPasscodeOn(true);
      announce();
    } else if (command == "record") {
      model_.startRecording();
    } else if (command == "stop") {
      model_.stopRecording();
    } else if (command.rfind("region ", 0) == 0) {
      std::istringstream in(command.substr(7));
      int strip = 0;
      core::VideoRegion region;
      in >> strip >> region.x >> region.y >> region.width >> region.height;
      model_.setVideoRegion(region, strip);
    } else if (command.rfind("chat ", 0) == 0) {
      chatRoom_.sendChat(command.substr(5));
    } else if (command == "decline") {
      room_.cancelJoin();
    } else if (command.rfind("block ", 0) == 0) {
      // A job of the main thread that waits, without the processor, for a
      // lock another thread holds this long (as a loop blocked on a lock,
      // the disk or a reply would).
      // Its wait is timed from the moment it asks for the lock: a wait for
      // a processor while it starts the holder and is woken once the lock
      // is taken lengthens the gap by as much, while one inside the hold
      // would only be taken off the gap.
      const double ms = std::atof(command.c_str() + 6);
      base::MainThread::post([ms] {
        std::mutex lock;
        std::promise<void> held;
        auto taken = held.get_future();
        std::atomic<SteadyTime> until{SteadyTime::max()};
        std::thread holder([&] {
          std::lock_guard guard(lock);
          held.set_value();
          // Polled, not signalled: a wake of this thread could take the
          // processor from the main thread between its reading the clock
          // and its wait.
          while (until.load() == SteadyTime::max()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          std::this_thread::sleep_until(until.load());
        });
        taken.wait();
        until.store(std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double, std::milli>(ms)));
        { std::lock_guard wait(lock); }
        holder.join();
      });
    } else if (command.rfind("oversleep ", 0) == 0) {
      // The loop's wait between passes lasts this much longer once, its jobs
      // all done: as a machine that wakes the sleeping loop late would make it.
      oversleep_ = std::atof(command.c_str() + 10);
    } else if (command.rfind("sleep ", 0) == 0) {
      const double ms = std::atof(command.c_str() + 6);
      base::MainThread::post([ms] { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms)); });
    } else if (command.rfind("hold ", 0) == 0) {
      // A job of the main thread that takes this much processor time.
      const double ms = std::atof(command.c_str() + 5);
      base::MainThread::post([ms] {
        const double from = threadProcessorMs();
        while (threadProcessorMs() - from < ms) {
        }
      });
    }
    return true;
  }

  // The chat lines and notes not printed yet, then the state line.
  void printState() {
    const auto& lines = chat_.messages.get();
    for (; chatPrinted_ < lines.size(); ++chatPrinted_) {
      std::printf("chat %s|%s\n", lines[chatPrinted_].author.c_str(), lines[chatPrinted_].text.c_str());
    }
    const auto& notes = model_.session().get()->notes().get();
    for (; notesPrinted_ < notes.size(); ++notesPrinted_) {
      // The start of the text is enough to tell notes apart; a whole one may
      // be kilobytes, and printing it would hold this loop up on the pipe.
      std::printf("note %s|%s\n", notes[notesPrinted_].author.value_or("").c_str(),
                  notes[notesPrinted_].text.substr(0, kNotePrinted).c_str());
    }
    if (notes.size() < notesPrinted_) notesPrinted_ = notes.size();
    const auto& room = room_.clientRoom();
    const auto& request = room.joinRequest.get();
    std::string asking = request ? request->viewer.name : "-";
    std::replace(asking.begin(), asking.end(), ' ', '_');
    const auto& viewers = room.viewers.get();
    const auto streaming = std::count_if(viewers.begin(), viewers.end(), [](const auto& v) { return v.streamsPast; });
    std::printf("state admitted %zu remembered %zu request %s notes %zu words %zu phase %s video %d speakers %zu "
                "streaming %zu listed %zu guessing %d asking %s\n",
                room.admitted->size(), room.remembered.size(), request ? request->code.c_str() : "-", notes.size(),
                model_.session().get()->words()->size(), std::string(app::rawValue(model_.phase()->kind)).c_str(),
                model_.videoActive().get() ? 1 : 0, model_.session().get()->speakers()->size(),
                static_cast<std::size_t>(streaming), viewers.size(), room.guessingLine.get() ? 1 : 0, asking.c_str());
    std::fflush(stdout);
  }

  const std::shared_ptr<capture::LinkHost>& link() const { return link_; }
  std::shared_ptr<capture::InternetHost> internet() { return room_.clientRoom().internet; }
  base::Observable<std::vector<core::Viewer>>& viewers() { return room_.clientRoom().viewers; }

 private:
  base::SettingsStore settings_;
  app::AppModel model_;
  app::ClientRoom room_;
  app::ChatState chat_;
  app::ChatRoom chatRoom_;
  std::shared_ptr<capture::LinkHost> link_;
  std::size_t notesPrinted_ = 0;
  std::size_t chatPrinted_ = 0;
  static inline std::atomic<double> oversleep_{0};  // ms the next wait between passes lasts beyond its tick
};

}  // namespace

int main(int argc, char** argv) {
  const auto args = parseArgs(argc, argv);
  if (!args) return 2;
  base::MainThread::markCurrentThreadAsMain();
  useFileDevices(*args);
  Studio studio(*args);
  if (!studio.start()) return 1;
  studio.announce();
  ConnectionCount connections(studio.link(), studio.internet());
  const RunQueueWait waits;
  std::size_t shown = 0;
  auto counting = studio.viewers().subscribe([&shown] { ++shown; });
  std::string partial;
  for (;;) {
    const auto window = Studio::runFor(std::chrono::milliseconds(200), waits);
    std::printf("health stall %.1f work %.1f cpu %.1f control %.1f idle %.1f own %.1f busy %.1f rss %lld fds %d "
                "connections %d peers %d shown %zu\n",
                window.gap, window.work, window.cpu, window.control, window.idle, window.own, window.busy,
                static_cast<long long>(residentKB()), openDescriptors(), connections.value(), connections.peers(),
                shown);
    while (auto command = readCommand(partial)) {
      if (!studio.obey(*command)) return 0;
    }
    studio.printState();
  }
}
