// Speed of the application model's main-thread work during a long recording:
//  - the autosave's share of the main thread at 30,000 words (the snapshot;
//    encoding and both atomic writes run on the save queue), and the whole
//    save for comparison;
//  - one final word and its speaker spans applied at 30,000 words, as the
//    recognizer's and the tracker's main-thread tasks apply them.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "src/app/app_model.h"
#include "src/app/live_results.h"
#include "src/base/main_thread.h"
#include "src/base/settings_store.h"
#include "src/core/session/session.h"
#include "src/core/session/session_store.h"

namespace {

using namespace corvel;
namespace fs = std::filesystem;

struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("corvel-bench-" + base::Uuid::random().string());
  TempFolder() { fs::create_directories(path); }
  ~TempFolder() { fs::remove_all(path); }
};

const char* kTexts[] = {"so", "I", "think", "that's", "exactly", "right,", "and", "the", "point", "is", "this."};

// 30,000 words over three hours, four speakers taking turns, with marks.
core::SessionData longSession(int words) {
  core::SessionData d;
  d.title = "Three hours";
  d.createdAt = base::Date::now();
  d.duration = 3 * 3600;
  for (int i = 0; i < 4; ++i) d.speakers.push_back(core::Speaker{base::Uuid::random(), i + 1, std::nullopt, i});
  const double step = d.duration / words;
  for (int i = 0; i < words; ++i) {
    d.words.push_back(core::Word{kTexts[i % 11], i * step, i * step + step * 0.8, d.speakers[(i / 40) % 4].id});
  }
  for (int i = 0; i < 200; ++i) {
    const std::int64_t at = static_cast<std::int64_t>(i) * words / 200;
    d.highlights.push_back(core::Highlight{base::Uuid::random(), {at, at + 5}, core::HighlightColor::green});
  }
  return d;
}

// A model showing a 30,000-word session from its folder, as during a long
// recording: save() takes the snapshot on the main thread and hands the
// rest to its save queue, which is drained outside the timing.
void BM_AutosaveMainThreadShare(benchmark::State& state) {
  TempFolder tmp;
  base::MainThread::markCurrentThreadAsMain();
  base::SettingsStore settings(tmp.path / "settings.json");
  const core::SessionStore store(tmp.path / "sessions");
  const auto folder = store.newSessionFolder(base::Date::now());
  store.save(longSession(static_cast<int>(state.range(0))), folder);
  app::AppModel::Options options;
  options.settings = &settings;
  options.defaultRoot = tmp.path / "sessions";
  options.askForShoot = false;
  app::AppModel model(options);
  model.openSession(folder);
  for (auto _ : state) {
    model.save();
    state.PauseTiming();
    model.flushSaves();
    base::MainThread::runPending();
    state.ResumeTiming();
  }
  state.counters["words"] = static_cast<double>(model.session().get()->words()->size());
}
BENCHMARK(BM_AutosaveMainThreadShare)->Arg(30000)->Unit(benchmark::kMillisecond);

// The whole save (snapshot, encode, both atomic writes), off the main thread.
void BM_AutosaveWhole(benchmark::State& state) {
  TempFolder tmp;
  const core::SessionStore store(tmp.path);
  const auto folder = store.newSessionFolder(base::Date::now());
  core::Session session(longSession(static_cast<int>(state.range(0))));
  for (auto _ : state) store.save(session.snapshot(), folder);
}
BENCHMARK(BM_AutosaveWhole)->Arg(30000)->Unit(benchmark::kMillisecond);

// One final word and the tracker's spans of the last seconds, applied to a
// session that already holds 30,000 words.
void BM_ApplyFinalWordAndSpans(benchmark::State& state) {
  core::Session session(longSession(static_cast<int>(state.range(0))));
  double t = session.words()->back().end;
  int slot = 0;
  for (auto _ : state) {
    const double start = t + 0.05;
    t = start + 0.3;
    app::applyFinalWords(session, {capture::TimedWord{"word", start, t}});
    app::applySpeakerSpans(session, {capture::SpeakerSpan{slot, start - 2, start - 0.5},
                                     capture::SpeakerSpan{(slot + 1) % 4, start - 0.5, t}});
    slot = (slot + 1) % 4;
  }
  state.counters["words"] = static_cast<double>(session.words()->size());
}
BENCHMARK(BM_ApplyFinalWordAndSpans)->Arg(30000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
