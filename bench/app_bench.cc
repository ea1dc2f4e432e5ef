// Speed of the application model's main-thread work during a long recording:
//  - the autosave's share of the main thread at 30,000 words (the snapshot;
//    encoding and both atomic writes run on the save queue), and the whole
//    save for comparison;
//  - one final word and its speaker spans applied at 30,000 words, as the
//    recognizer's and the tracker's main-thread tasks apply them;
//  - Play after a seek two hours into a three-hour session, at 1×, 1.5× and
//    2×, on the file-backed null output: the time from Play to the player's
//    first block handed to the output (the benchmark's time: the work, not
//    the start delay the player leaves before that block is heard), with the
//    file's index already read ("cold:0") or opening, seeking and playing at
//    once ("cold:1", timed from the open); and how far the sound is from the
//    playhead after a minute of playing ("lag_ms", the worst tone onset of
//    the minute's last ten seconds; target: first sound within 150 ms, lag
//    within 50 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>

#include "src/app/app_model.h"
#include "src/app/live_results.h"
#include "src/app/testing/marked_tone.h"
#include "src/base/main_thread.h"
#include "src/base/settings_store.h"
#include "src/core/session/session.h"
#include "src/core/session/session_store.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/audio/file_audio_backend.h"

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

// Three hours of the marked tone, written once per machine.
fs::path threeHours() {
  static const fs::path file = core::testing::buildOnce("corvel-marked-tone-3h-1", "audio.m4a", [](const fs::path& at) {
    fs::create_directories(at);
    if (!app::testing::MarkedTone::writeAac(at / "audio.m4a", 3 * 3600)) fs::remove(at / "audio.m4a");
  }) / "audio.m4a";
  return file;
}

// When the player handed the output its first block since `since` (host
// seconds), or none yet.
std::optional<double> firstHandOver(const platform::FileAudioBackend& backend, double since) {
  std::optional<double> first;
  for (const auto& block : backend.played(platform::FileAudioBackend::nullOutputUid)) {
    if (block.samples.empty() || block.scheduledAt < since) continue;
    if (!first || block.scheduledAt < *first) first = block.scheduledAt;
  }
  return first;
}

// Arguments: the rate in hundredths, and 1 for the cold case (open, seek
// and Play at once, the file's index read while the sound is awaited) or 0
// for the warm one (the index read before the seek).
void BM_PlayAfterSeekInThreeHours(benchmark::State& state) {
  using app::testing::MarkedTone;
  const double rate = static_cast<double>(state.range(0)) / 100;
  const bool cold = state.range(1) != 0;
  const auto audio = threeHours();
  if (!fs::exists(audio)) {
    state.SkipWithError("ffmpeg could not write the three-hour file");
    return;
  }
  TempFolder tmp;
  base::MainThread::markCurrentThreadAsMain();
  fs::create_directories(tmp.path / "devices");
  auto backend = std::make_shared<platform::FileAudioBackend>(tmp.path / "devices");
  platform::AudioBackend::setCurrent(backend);
  base::SettingsStore settings(tmp.path / "settings.json");
  const core::SessionStore store(tmp.path / "sessions");
  const auto folder = store.newSessionFolder(base::Date::now());
  fs::create_symlink(audio, folder / core::SessionStore::audioFile);
  core::SessionData data;
  data.duration = 3 * 3600;
  data.isCompleted = true;
  store.save(data, folder);
  app::AppModel::Options options;
  options.settings = &settings;
  options.defaultRoot = tmp.path / "sessions";
  options.askForShoot = false;
  options.playbackOutputUid = platform::FileAudioBackend::nullOutputUid;
  const auto pump = [](const std::function<bool()>& done) {
    return base::MainThread::runUntil(done, std::chrono::seconds(120));
  };
  const auto sound = [&](double since) {
    return app::testing::heard(backend->played(platform::FileAudioBackend::nullOutputUid),
                               backend->options().outputLatency, since);
  };
  double worst = 0;
  {
    std::optional<app::AppModel> model;
    if (!cold) {
      model.emplace(options);
      model->openSession(folder);
      model->setPlaybackRate(rate);
      // Wait for the opener to have read the index: it holds the reader
      // meanwhile, so the first hand-over of a short play marks its end.
      model->togglePlay();
      const double opened = platform::hostTimeNow();
      pump([&] { return firstHandOver(*backend, opened).has_value(); });
      model->togglePlay();
    }
    for (auto _ : state) {
      const double from = 7200.3;
      if (cold) {
        model.reset();
        model.emplace(options);
      }
      const double since = platform::hostTimeNow();
      if (cold) {
        model->openSession(folder);
        model->setPlaybackRate(rate);
      }
      model->seek(from);
      app::testing::PlayheadLog playhead(*model);
      model->togglePlay();
      // The work: until the feeder hands over its first block (not when that
      // block is due to be heard, which the player's start delay sets).
      pump([&] { return firstHandOver(*backend, since).has_value(); });
      state.SetIterationTime(firstHandOver(*backend, since).value_or(platform::hostTimeNow()) - since);
      pump([&] { return model->playhead().get() >= from + 60 * rate; });
      model->togglePlay();
      auto heard = sound(since);
      const auto keep = static_cast<std::size_t>(10 * MarkedTone::rate);
      if (heard.samples.size() > keep) {
        const auto cut = heard.samples.size() - keep;
        heard.samples.erase(heard.samples.begin(), heard.samples.begin() + static_cast<std::ptrdiff_t>(cut));
        heard.start += static_cast<double>(cut) / MarkedTone::rate;
      }
      for (double lag : app::testing::onsetLags(heard, playhead, rate)) worst = std::max(worst, std::abs(lag));
    }
    state.counters["lag_ms"] = worst * 1000;
  }
  base::MainThread::runPending();
  platform::AudioBackend::setCurrent(nullptr);
}
BENCHMARK(BM_PlayAfterSeekInThreeHours)
    ->ArgNames({"rate", "cold"})
    ->Args({100, 0})
    ->Args({150, 0})
    ->Args({200, 0})
    ->Args({100, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
