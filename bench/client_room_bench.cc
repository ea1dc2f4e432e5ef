// Speed of following a long recording live: the recording machine's differ
// tick every half second on a 50,000-word session (nothing new, and ten words
// appended), and a viewer applying an update of ten words to its copy.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "src/core/link/live_differ.h"
#include "src/core/session/session.h"
#include "src/core/testing/session_builder.h"

namespace corvel::core {
namespace {

constexpr int kWords = 50000;

// About five and a half hours of talk by four speakers, with the marks and
// notes an operator makes in that time.
SessionData longSession() {
  testing::SessionBuilder builder;
  std::vector<base::Uuid> speakers;
  for (int i = 1; i <= 4; ++i) speakers.push_back(builder.speaker(i, "Speaker " + std::to_string(i)));
  static const char* kText[] = {"well", "I", "think", "that's", "right,", "and", "the", "point", "is", "this."};
  double t = 0;
  for (int i = 0; i < kWords; ++i) {
    builder.word(kText[i % 10], t, speakers[(i / 23) % 4], 0.3);
    t += 0.4;
  }
  for (int i = 0; i < 60; ++i) builder.note("note " + std::to_string(i), i * 300.0, i * 800);
  for (int i = 0; i < 40; ++i) {
    builder.highlight(i * 1200, i * 1200 + 12, HighlightColor::yellow);
    builder.cut(i * 1200 + 100, i * 1200 + 108);
  }
  for (int i = 0; i < 20; ++i) builder.take(i % 2 ? TakeMark::Kind::new_ : TakeMark::Kind::stop, i * 900.0 + 7);
  return builder.build();
}

std::vector<Session::FinalWord> tenWordsAt(double& t) {
  std::vector<Session::FinalWord> words;
  for (int i = 0; i < 10; ++i) {
    words.push_back({"word", t, t + 0.3});
    t += 0.4;
  }
  return words;
}

// A differ that has published the session and had one quiet tick since.
void settle(LiveDiffer& differ, const Session& session) {
  differ.full(session.snapshot(), "F", {});
  differ.update(session, {});
}

void BM_DifferTickNothingChanged(benchmark::State& state) {
  Session session(longSession());
  LiveDiffer differ;
  settle(differ, session);
  for (auto _ : state) benchmark::DoNotOptimize(differ.update(session, {}));
  state.counters["words"] = static_cast<double>(session.words()->size());
}
BENCHMARK(BM_DifferTickNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_DifferTickAfterTenWords(benchmark::State& state) {
  Session session(longSession());
  LiveDiffer differ;
  settle(differ, session);
  double t = session.words()->back().end + 1;
  for (auto _ : state) {
    state.PauseTiming();
    session.appendFinal(tenWordsAt(t));
    state.ResumeTiming();
    auto update = differ.update(session, {});
    if (!update || update->words.size() != 10) state.SkipWithError("expected ten words");
    benchmark::DoNotOptimize(update);
  }
  state.counters["words"] = static_cast<double>(session.words()->size());
}
BENCHMARK(BM_DifferTickAfterTenWords)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// A speaker reassigned to the last few words and ten words appended, as live
// attribution does between two ticks.
void BM_DifferTickAfterRecentSpeakerChange(benchmark::State& state) {
  Session session(longSession());
  LiveDiffer differ;
  settle(differ, session);
  double t = session.words()->back().end + 1;
  const base::Uuid other = session.speakers()->front().id;
  for (auto _ : state) {
    state.PauseTiming();
    session.appendFinal(tenWordsAt(t));
    session.assignSpeaker(other, t - 3, t);
    state.ResumeTiming();
    benchmark::DoNotOptimize(differ.update(session, {}));
  }
}
BENCHMARK(BM_DifferTickAfterRecentSpeakerChange)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The viewer's side: an update that rewrites the last five words and adds
// five, applied to the viewer's live session.
LiveUpdate tenWordUpdate(const Session& session) {
  const auto& words = session.words().get();
  LiveUpdate u;
  u.seq = 1;
  u.fromWord = static_cast<std::int64_t>(words.size()) - 5;
  double t = words.back().end;
  for (int i = 0; i < 10; ++i) {
    u.words.push_back(Word{"word", t, t + 0.3, words.back().speakerID});
    t += 0.4;
  }
  u.duration = t;
  u.speakers = session.speakers().get();
  u.notes = session.notes().get();
  u.cuts = session.cuts().get();
  u.takes = session.takes().get();
  u.highlights = session.highlights().get();
  u.citations = session.citations().get();
  return u;
}

void BM_ViewerSessionAppliesTenWords(benchmark::State& state) {
  Session session(longSession());
  for (auto _ : state) {
    state.PauseTiming();
    const LiveUpdate u = tenWordUpdate(session);
    state.ResumeTiming();
    session.apply(u);
  }
  state.counters["words"] = static_cast<double>(session.words()->size());
}
BENCHMARK(BM_ViewerSessionAppliesTenWords)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_StoredDataAppliesTenWords(benchmark::State& state) {
  SessionData data = longSession();
  Session shape(data);
  const LiveUpdate u = tenWordUpdate(shape);
  for (auto _ : state) {
    apply(data, u);
    benchmark::DoNotOptimize(data.words.data());
  }
}
BENCHMARK(BM_StoredDataAppliesTenWords)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvel::core

BENCHMARK_MAIN();
