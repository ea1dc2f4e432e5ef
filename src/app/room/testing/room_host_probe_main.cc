// A recording machine for the client room's two-process tests: the
// application model on file-backed devices with a scripted recogniser, and
// its client room. Commands on stdin, one a line:
//
//   passcode                    turns the room's passcode on
//   record | stop               starts or stops a recording
//   region <strip> <x> <y> <w> <h>  gives a strip its camera region
//   chat <text>                 the operator writes a chat line
//   decline                     the operator turns the shown join request down
//
// It prints "room <id> passcode <digits> port <port>" once the room listens,
// then every 0.2 s "state admitted <n> remembered <n> request <code|-> notes
// <n> words <n> phase <kind> video <0|1> speakers <n> streaming <n> listed <n>
// guessing <0|1> asking <name|->" (listed: viewers in the room's list, asking
// or admitted; guessing: the warning that someone keeps guessing is up;
// asking: whose join request is shown, spaces as "_"), for
// each note "note <author>|<text>" and for each chat line "chat
// <author>|<text>". The room plays stored sessions to internet viewers.
//
// With the state it reports its own health: "health stall <ms> late <ms>
// rss <kB> fds <n> connections <n> peers <n> shown <n>". `stall` is the longest its
// main loop was held by its own work since the last line: the longest run of
// the work posted to it, less the time the system kept the thread waiting for
// a processor (its schedstat), so a loaded machine does not pass for a stall
// while work or a wait on another thread does; `late` is how far a pass of
// the loop overran, idle wait and waits for a processor included. `rss` is
// its resident memory (under a sanitizer what its allocator holds), `fds`
// its open descriptors, `connections` the link host's open connections and
// `peers` the internet host's peers, counted on a thread of their own so
// that asking never holds the main loop; `shown`
// counts the changes of the room's viewer list the main thread has seen since
// it started (what strangers cost the operator's screen).
//
//   corvel_room_host_probe --devices FOLDER --root FOLDER --settings FILE --keys FILE [--video FILE]
//                          [--speed N] [--realtime URL --rendezvous URL [--relay-only 1]]
//
// The microphones' file plays N times faster than real time (20 unless
// given). With --video the video input is that file, looping in real time. With
// --realtime and --rendezvous internet viewers come in through that
// realtime service and rendezvous server, over loopback WebRTC (relayed
// only with --relay-only).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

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

// Nanoseconds this thread has waited for a processor while runnable.
std::int64_t runQueueWait() {
  std::ifstream in("/proc/thread-self/schedstat");
  std::int64_t onCpu = 0;
  std::int64_t waited = 0;
  in >> onCpu >> waited;
  return waited;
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

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if (!args.count("--devices") || !args.count("--root") || !args.count("--settings") || !args.count("--keys")) {
    std::cerr << "usage: corvel_room_host_probe --devices FOLDER --root FOLDER --settings FILE --keys FILE\n";
    return 2;
  }
  base::MainThread::markCurrentThreadAsMain();
  if (args.count("--video")) ::setenv("CORVEL_VIDEO_FILE", args["--video"].c_str(), 1);
  platform::FileAudioOptions audio;
  audio.speed = args.count("--speed") ? std::atof(args["--speed"].c_str()) : 20;
  audio.atEnd = platform::FileAudioOptions::AtEnd::loop;
  platform::AudioBackend::setCurrent(std::make_shared<platform::FileAudioBackend>(args["--devices"], audio));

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
  base::SettingsStore settings(args["--settings"]);
  app::AppModel::Options o;
  o.settings = &settings;
  o.speechEngine = engine;
  o.defaultRoot = std::filesystem::path(args["--root"]);
  o.askForShoot = false;
  o.playbackOutputUid = platform::FileAudioBackend::nullOutputUid;
  o.prepare = [](const std::string&, std::function<void(const std::string&, double)>) { return app::AppModel::Prepared{}; };
  app::AppModel model(o);
  app::ClientRoom::Options ro;
  ro.discovery = platform::FakeDiscovery::make();
  ro.computerName = "Studio";
  ro.rememberedKeysFile = std::filesystem::path(args["--keys"]);
  ro.photosFolder = std::filesystem::path(args["--root"]) / "Photos";
  ro.makePastStreams = [](base::DispatchQueue& queue) -> std::shared_ptr<capture::PastStreams> {
    return capture::PastStreamManager::make(queue);
  };
  if (args.count("--realtime") && args.count("--rendezvous")) {
    platform::RtcFactory::shared(&capture::LiveAudioDevice::shared()).setLocalAddresses({"127.0.0.1"});
    if (args.count("--relay-only")) platform::RtcFactory::shared().setRelayOnly(true);
    ro.makeInternetHost = [realtime = args["--realtime"], rendezvous = args["--rendezvous"]](
                              std::shared_ptr<capture::LinkHost> link, const std::string& room) {
      auto socket = capture::SignalSocket::make(core::SignalTopic::name(room), platform::makeWebSocketTransport(), realtime);
      return capture::InternetHost::make(std::move(link), room, std::move(socket),
                                         [rendezvous] { return capture::IceConfig::fetchAnswer(rendezvous); });
    };
  }
  app::ClientRoom room(model, ro);
  app::ChatState chat;
  app::ChatRoom chatRoom(chat, std::nullopt, [&room](const std::string& line) { room.showRoomStatus(line); });
  room.attachChat(&chatRoom);
  model.launch();
  if (!base::MainThread::runUntil([&] { return model.launchFinished(); }, std::chrono::seconds(60))) return 1;
  for (int i = 0; i < 3; ++i) {
    model.setChannel(i, i);
    model.setLabel("Voice " + std::to_string(i + 1), i);
  }
  auto link = room.clientRoom().link;
  if (!link || !base::MainThread::runUntil([&] { return link->port().has_value(); }, std::chrono::seconds(30))) return 1;
  const auto announce = [&] {
    const auto access = room.roomAccess();
    std::printf("room %s passcode %s port %u\n", access.room.c_str(), access.passcode.value_or("-").c_str(),
                static_cast<unsigned>(*link->port()));
    std::fflush(stdout);
  };
  announce();
  ConnectionCount connections(link, room.clientRoom().internet);
  std::size_t shown = 0;
  auto counting = room.clientRoom().viewers.subscribe([&shown] { ++shown; });
  std::string partial;
  std::size_t notesPrinted = 0;
  std::size_t chatPrinted = 0;
  for (;;) {
    // For 0.2 s, every millisecond, the work posted to the main thread is run
    // and timed: a run that takes long is work on the main thread (or a wait
    // on another thread) that long, less the time the system kept the thread
    // waiting for a processor. Only the runs are timed, not the idle wait
    // between them: a virtual machine whose processor its own host takes away
    // oversleeps there, unseen by the thread's schedstat (an idle program
    // pinned to two loaded cores here overslept 10 ms waits by over 100 ms),
    // while no work of ours is held. `late` is how far a pass overran, idle
    // wait included.
    constexpr auto tick = std::chrono::milliseconds(1);
    const auto reportAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    double stall = 0;
    double late = 0;
    while (std::chrono::steady_clock::now() < reportAt) {
      const auto start = std::chrono::steady_clock::now();
      const std::int64_t waitedBefore = runQueueWait();
      base::MainThread::runPending();
      const double ran = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      const double waited = static_cast<double>(runQueueWait() - waitedBefore) / 1e6;
      stall = std::max(stall, ran - waited);
      std::this_thread::sleep_for(tick);
      const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      late = std::max(late, took - std::chrono::duration<double, std::milli>(tick).count());
    }
    std::printf("health stall %.1f late %.1f rss %lld fds %d connections %d peers %d shown %zu\n", std::max(0.0, stall),
                std::max(0.0, late), static_cast<long long>(residentKB()), openDescriptors(), connections.value(),
                connections.peers(), shown);
    while (auto command = readCommand(partial)) {
      if (*command == kTestWentAway) return 0;
      if (*command == "passcode") {
        room.setPasscodeOn(true);
        announce();
      } else if (*command == "record") {
        model.startRecording();
      } else if (*command == "stop") {
        model.stopRecording();
      } else if (command->rfind("region ", 0) == 0) {
        std::istringstream in(command->substr(7));
        int strip = 0;
        core::VideoRegion region;
        in >> strip >> region.x >> region.y >> region.width >> region.height;
        model.setVideoRegion(region, strip);
      } else if (command->rfind("chat ", 0) == 0) {
        chatRoom.sendChat(command->substr(5));
      } else if (*command == "decline") {
        room.cancelJoin();
      }
    }
    const auto& lines = chat.messages.get();
    for (; chatPrinted < lines.size(); ++chatPrinted) {
      std::printf("chat %s|%s\n", lines[chatPrinted].author.c_str(), lines[chatPrinted].text.c_str());
    }
    const auto& notes = model.session().get()->notes().get();
    for (; notesPrinted < notes.size(); ++notesPrinted) {
      std::printf("note %s|%s\n", notes[notesPrinted].author.value_or("").c_str(), notes[notesPrinted].text.c_str());
    }
    if (notes.size() < notesPrinted) notesPrinted = notes.size();
    const auto& request = room.clientRoom().joinRequest.get();
    std::string asking = request ? request->viewer.name : "-";
    std::replace(asking.begin(), asking.end(), ' ', '_');
    const auto& viewers = room.clientRoom().viewers.get();
    const auto streaming = std::count_if(viewers.begin(), viewers.end(), [](const auto& v) { return v.streamsPast; });
    std::printf("state admitted %zu remembered %zu request %s notes %zu words %zu phase %s video %d speakers %zu "
                "streaming %zu listed %zu guessing %d asking %s\n",
                room.clientRoom().admitted->size(), room.clientRoom().remembered.size(),
                request ? request->code.c_str() : "-", notes.size(), model.session().get()->words()->size(),
                std::string(app::rawValue(model.phase()->kind)).c_str(), model.videoActive().get() ? 1 : 0,
                model.session().get()->speakers()->size(), static_cast<std::size_t>(streaming), viewers.size(),
                room.clientRoom().guessingLine.get() ? 1 : 0, asking.c_str());
    std::fflush(stdout);
  }
}
