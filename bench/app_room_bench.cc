// A viewer following a three-hour recording (30,000 words): what one live
// update costs the viewer's main thread, applied through the client room to
// the application model's session together with the viewer's tick.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "src/app/app_model.h"
#include "src/app/room/client_room.h"
#include "src/base/main_thread.h"
#include "src/base/settings_store.h"
#include "src/core/session/session.h"
#include "src/core/testing/session_builder.h"
#include "src/core/testing/temp_folder.h"

namespace corvel::app {
namespace {

// At 0.36 s a word this makes 10,800 s, the three hours the session is named for.
constexpr int kWords = 30000;

core::SessionData threeHours() {
  core::testing::SessionBuilder builder;
  std::vector<base::Uuid> speakers;
  for (int i = 1; i <= 3; ++i) speakers.push_back(builder.speaker(i, "Speaker " + std::to_string(i)));
  static const char* kText[] = {"well", "I", "think", "that's", "right,", "and", "the", "point", "is", "this."};
  double t = 0;
  for (int i = 0; i < kWords; ++i) {
    // Each word lasts 0.3 s and the next starts 0.36 s after it, leaving a 0.06 s gap; the speaker
    // changes every 23 words.
    builder.word(kText[i % 10], t, speakers[(i / 23) % 3], 0.3);
    t += 0.36;
  }
  // The last note sits at 9,750 s and word 27,300, so every anchor falls inside the 30,000 words.
  for (int i = 0; i < 40; ++i) builder.note("note " + std::to_string(i), i * 250.0, i * 700);
  return builder.build();
}

void BM_ViewerFollowsThirtyThousandWords(benchmark::State& state) {
  base::MainThread::markCurrentThreadAsMain();
  core::testing::TempFolder folder;
  base::SettingsStore settings(folder.path / "settings.json");
  AppModel::Options o;
  o.role = AppModel::Role::viewer;
  o.settings = &settings;
  o.defaultRoot = folder.path / "Podcast Transcripts";
  o.askForShoot = false;
  AppModel model(o);
  ClientRoom::Options ro;
  // The loop calls viewerTick itself, so the tick is measured exactly once per update.
  ro.runTimers = false;
  ro.cacheRoot = folder.path / "cache";
  ClientRoom room(model, ro);

  core::Full full;
  full.folder = "2026-12-12 Three hours";
  full.data = threeHours();
  room.receivedFull(full, nullptr);  // no link yet: the current link is none
  const auto& words = model.session().get()->words().get();
  double t = words.back().end;
  std::int64_t seq = 0;
  for (auto _ : state) {
    // Building the update copies the speaker and note lists; that is the sender's work and stays
    // out of the timing.
    state.PauseTiming();
    const auto& now = model.session().get()->words().get();
    core::LiveUpdate u;
    u.seq = ++seq;
    // Six words sent from three before the end rewrite the last three and add three, so each pass
    // grows the session by three words.
    u.fromWord = static_cast<std::int64_t>(now.size()) - 3;
    for (int i = 0; i < 6; ++i) {
      u.words.push_back(core::Word{"word", t, t + 0.3, now.back().speakerID});
      t += 0.12;
    }
    u.duration = t;
    u.currentSpeakerID = now.back().speakerID;
    u.speakers = model.session().get()->speakers().get();
    u.notes = model.session().get()->notes().get();
    state.ResumeTiming();
    room.receivedUpdate(u, nullptr);
    room.viewerTick();
  }
  state.counters["words"] = static_cast<double>(model.session().get()->words()->size());
  // Tasks still queued for the main thread run here, while the room and the model they may belong
  // to are alive.
  base::MainThread::runPending();
}
// The count is fixed because every pass lengthens the session: 1,000 passes end near 33,000 words,
// close to the size being measured.
BENCHMARK(BM_ViewerFollowsThirtyThousandWords)->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace
}  // namespace corvel::app

BENCHMARK_MAIN();
