// Past-session streams as the studio runs them, the recording machine and
// its viewers in one process over loopback (the host's link host and real
// stream manager behind a gateway that admits viewers as the internet road
// does; each viewer the full application model with its client room).
//
//   ViewerStreamTickModelAlone: one tick of a viewer's playing stream (the
//     playhead moved through the client room into the model) with a
//     30,000-word session in the model; no view is attached, so a view's
//     redraw is not in it (target: under 2 ms).
//   FourStreams: four viewers play one session each at once; the process's
//     CPU per second of wall time while they play ("cores", an upper bound
//     on the host's share since the four viewers run here too; target for
//     the host: under 1).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "src/app/app_model.h"
#include "src/app/room/client_room.h"
#include "src/base/settings_store.h"
#include "src/platform/audio/file_audio_backend.h"
#include "src/platform/net/discovery.h"
#include "src/capture/playback/testing/loopback_room.h"
#include "src/core/session/session.h"
#include "src/core/session/session_store.h"
#include "src/core/testing/session_builder.h"

namespace corvel::app {
namespace {

using capture::testing::LoopbackRoom;

double processCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A viewer machine: its model and client room, joined to `host` over the internet road.
struct Viewer {
  Viewer(LoopbackRoom& host, std::uint16_t port, const std::string& name) : settings(folder.path / "settings.json") {
    settings.set("clientRoom.name", name);
    settings.set("clientRoom.forceInternet", true);
    AppModel::Options o;
    o.role = AppModel::Role::viewer;
    o.settings = &settings;
    o.defaultRoot = folder.path / "Podcast Transcripts";
    o.askForShoot = false;
    o.playbackOutputUid = platform::FileAudioBackend::nullOutputUid;
    model = std::make_unique<AppModel>(o);
    ClientRoom::Options ro;
    ro.discovery = platform::FakeDiscovery::make();
    ro.computerName = name + "'s Mac";
    ro.cacheRoot = folder.path / "cache";
    ro.photosFolder = folder.path / "Photos";
    ro.makeInternetJoin = host.joins(port);
    ro.openSoundOutput = [] {
      return platform::AudioBackend::current()->openPlayback(platform::FileAudioBackend::nullOutputUid, 24'000, {});
    };
    room = std::make_unique<ClientRoom>(*model, std::move(ro));
    room->startClientRoomViewer();
  }
  ~Viewer() {
    room.reset();
    model.reset();
    base::MainThread::runPending();
  }
  bool connected() { return room->clientViewer().state->kind == capture::LinkClientState::Kind::connected; }
  ClientRoomViewer& v() { return room->clientViewer(); }
  bool pump(const std::function<bool()>& done, double seconds = 30) {
    return base::MainThread::runUntil(done, std::chrono::duration<double>(seconds));
  }
  // Joins, opens `folder` and plays it from 1 s; false when any step fails.
  bool play(const std::string& folder) {
    room->joinByLink(LoopbackRoom::room, std::string(LoopbackRoom::passcode));
    if (!pump([&] { return connected() && !v().sessions->empty(); })) return false;
    for (const auto& e : v().sessions.get()) {
      if (e.folder == folder) room->openRoomSession(e);
    }
    model->seek(1);
    model->togglePlay();
    return pump([&] {
      const auto& s = v().streaming.get();
      return s && s->state() && s->state()->playing;
    });
  }

  core::testing::TempFolder folder;
  base::SettingsStore settings;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<ClientRoom> room;
};

void writeLongSession(const std::filesystem::path& root, const std::string& folder) {
  capture::testing::writeSession(root, folder, 120, false);
  core::testing::SessionBuilder builder;
  std::vector<base::Uuid> speakers;
  for (int i = 1; i <= 3; ++i) speakers.push_back(builder.speaker(i, "Speaker " + std::to_string(i)));
  double t = 0;
  for (int i = 0; i < 30'000; ++i) {
    builder.word("word", t, speakers[(i / 23) % 3], 0.3);
    t += 0.36;
  }
  auto data = builder.build();
  data.title = folder;
  data.isCompleted = true;
  core::SessionStore(root).save(data, root / folder);
}

void ViewerStreamTickModelAlone(benchmark::State& state) {
  av_log_set_level(AV_LOG_ERROR);
  LoopbackRoom host;
  writeLongSession(host.sessions, "Three hours");
  const auto port = host.startHost();
  Viewer ada(host, port, "Ada");
  if (!ada.play("Three hours") ||
      !ada.pump([&] { return ada.model->session().get()->words()->size() == 30'000; })) {
    state.SkipWithError("the stream did not start");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Long enough for the playhead to move, so every tick does its work.
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    state.ResumeTiming();
    ada.room->streamTick();
  }
  state.counters["words"] = static_cast<double>(ada.model->session().get()->words()->size());
}
BENCHMARK(ViewerStreamTickModelAlone)->Iterations(300)->Unit(benchmark::kMicrosecond);

void FourStreams(benchmark::State& state) {
  av_log_set_level(AV_LOG_ERROR);
  LoopbackRoom host;
  for (int i = 0; i < 4; ++i) capture::testing::writeSession(host.sessions, "S" + std::to_string(i), 120, true);
  const auto port = host.startHost();
  std::vector<std::unique_ptr<Viewer>> viewers;
  for (int i = 0; i < 4; ++i) {
    viewers.push_back(std::make_unique<Viewer>(host, port, "V" + std::to_string(i)));
    if (!viewers.back()->play("S" + std::to_string(i))) {
      state.SkipWithError("a stream did not start");
      return;
    }
  }
  double cores = 0;
  for (auto _ : state) {
    const double cpu = processCpu();
    const auto start = std::chrono::steady_clock::now();
    viewers[0]->pump([] { return false; }, 5);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cores = (processCpu() - cpu) / wall;
  }
  state.counters["cores"] = cores;
}
BENCHMARK(FourStreams)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvel::app

BENCHMARK_MAIN();
