// Speed of the transcript rendering and the Word export on a three-hour
// session (30,000 words, five speakers, notes, marks and takes).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "src/core/export/docx_exporter.h"
#include "src/core/testing/session_builder.h"
#include "src/core/export/transcript_renderer.h"

namespace corvel::core {
namespace {

// The marks below are placed for 30,000 words, whatever wordCount says; the last note is anchored
// at word 29,441, so a shorter session would leave marks past its end.
SessionData longSession(int wordCount) {
  testing::SessionBuilder builder;
  std::vector<base::Uuid> speakers;
  // Speakers 1, 3 and 5 have names and 2 and 4 have none, so both cases are rendered.
  for (int i = 1; i <= 5; ++i) speakers.push_back(builder.speaker(i, i % 2 ? std::optional<std::string>("Speaker " + std::to_string(i)) : std::nullopt));
  static const char* kWords[] = {"well", "I", "think", "that's", "right,", "and", "the", "point", "is", "this."};
  double t = 0;
  for (int i = 0; i < wordCount; ++i) {
    builder.word(kWords[i % 10], t, speakers[(i / 23) % 5], 0.3);
    t += 0.36;
  }
  for (int i = 0; i < 500; ++i) builder.note("note " + std::to_string(i), i * 21.0, i * 59);
  for (int i = 0; i < 100; ++i) {
    // Highlights cover words 0 to 12 of each stretch of 290 and cuts 100 to 108, so the two never
    // overlap.
    builder.highlight(i * 290, i * 290 + 12, HighlightColor::yellow);
    builder.cut(i * 290 + 100, i * 290 + 108);
  }
  for (int i = 0; i < 40; ++i) builder.take(i % 2 ? TakeMark::Kind::new_ : TakeMark::Kind::stop, i * 250.0 + 7);
  return builder.build();
}

void BM_RenderFull(benchmark::State& state) {
  const SessionData session = longSession(30000);
  for (auto _ : state) benchmark::DoNotOptimize(TranscriptRenderer::render(session));
  state.counters["words"] = 30000;
}
BENCHMARK(BM_RenderFull)->Unit(benchmark::kMillisecond);

void BM_AppendOneFinalWord(benchmark::State& state) {
  SessionData session = longSession(30000);
  RenderedTranscript shown = TranscriptRenderer::render(session);
  double t = session.words.back().start;
  const base::Uuid speaker = session.words.back().speakerID;
  for (auto _ : state) {
    state.PauseTiming();
    t += 0.36;
    // The new word starts as a copy of the last one and keeps its speaker, so no timed append
    // includes a change of speaker.
    Word word = session.words.back();
    word.text = "word";
    word.start = t;
    word.end = t + 0.3;
    word.speakerID = speaker;
    session.words.push_back(word);
    state.ResumeTiming();
    // The shown transcript is moved in and comes back as delta.updated. It must be put back into
    // shown before the next pass, which would otherwise start from a moved-from value.
    auto delta = TranscriptRenderer::appendDelta(std::move(shown), session);
    shown = std::move(delta.updated);
    benchmark::DoNotOptimize(delta.text);
  }
}
// Each pass adds a word, so the fixed count keeps the session between 30,000 and 32,000 words.
BENCHMARK(BM_AppendOneFinalWord)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_WordExport(benchmark::State& state) {
  const SessionData session = longSession(30000);
  // The process id keeps two runs at the same time from writing to one file.
  const auto destination =
      std::filesystem::temp_directory_path() / ("corvel-bench-" + std::to_string(::getpid()) + ".docx");
  for (auto _ : state) DocxExporter::exportSession(session, destination);
  std::filesystem::remove(destination);
}
BENCHMARK(BM_WordExport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvel::core


BENCHMARK_MAIN();
