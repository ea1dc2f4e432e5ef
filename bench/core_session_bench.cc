// Speed of the session model's hot paths:
//  - autosave of a three-hour session (snapshot, encode, both atomic writes);
//  - listing 300 session folders;
//  - merging three microphones' transcripts of 10,000 words each.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "src/core/session/mic_transcript.h"
#include "src/core/session/session.h"
#include "src/core/session/session_store.h"

namespace {

using namespace corvel;
using namespace corvel::core;
namespace fs = std::filesystem;

// A folder with a random name that lives as long as the object. The benchmarks declare it first,
// so it is destroyed last, after the store that works inside it.
struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("corvel-bench-" + base::Uuid::random().string());
  TempFolder() { fs::create_directories(path); }
  ~TempFolder() { fs::remove_all(path); }
};

// The callers index this list with % 11, so that number must change along with its length.
const char* kTexts[] = {"so", "I", "think", "that's", "exactly", "right,", "and", "the", "point", "is", "this."};

// A session of `words` words over 3 hours by 5 speakers with notes, highlights and cuts.
SessionData threeHourSession(int words, int notes, int highlights, int cuts) {
  SessionData d;
  d.title = "Three hours";
  d.createdAt = base::Date::now();
  d.duration = 3 * 3600;
  for (int i = 0; i < 5; ++i) d.speakers.push_back(Speaker{base::Uuid::random(), i + 1, "Speaker", i});
  // The words fill the three hours evenly: 30,000 of them are 0.36 s apart and last 0.288 s each.
  // A count of zero would divide by zero.
  const double step = d.duration / words;
  for (int i = 0; i < words; ++i) {
    d.words.push_back(Word{kTexts[i % 11], i * step, i * step + step * 0.8, d.speakers[(i / 40) % 5].id});
  }
  for (int i = 0; i < notes; ++i) {
    // Spreads the notes evenly over the words: with 500 notes in 30,000 words, note 1 is at word
    // 60 and 21.6 s. The product is taken in 64 bits so that large counts cannot overflow an int.
    const std::int64_t at = static_cast<std::int64_t>(i) * words / notes;
    d.notes.push_back(Note{base::Uuid::random(), "A note about what was said here", at * step, at,
                           base::Date::now(), std::nullopt, i % 3 ? std::optional<std::string>("Viewer") : std::nullopt,
                           std::nullopt});
  }
  for (int i = 0; i < highlights; ++i) {
    const std::int64_t at = static_cast<std::int64_t>(i) * words / highlights;
    d.highlights.push_back(Highlight{base::Uuid::random(), {at, at + 5}, HighlightColor::green});
  }
  for (int i = 0; i < cuts; ++i) {
    // The offset of 10 keeps cuts clear of highlights when both have the same count: with 200 of
    // each, highlight 1 covers words 150 to 155 and cut 1 covers 160 to 163.
    const std::int64_t at = static_cast<std::int64_t>(i) * words / cuts + 10;
    d.cuts.push_back(CutMark{base::Uuid::random(), {at, at + 3}});
  }
  return d;
}

void BM_Autosave(benchmark::State& state) {
  TempFolder tmp;
  const SessionStore store(tmp.path);
  const fs::path folder = store.newSessionFolder(base::Date::now());
  Session session(threeHourSession(30000, 500, 200, 200));
  for (auto _ : state) {
    store.save(session.snapshot(), folder);
  }
  // The size is read after the loop, from the file the last save left, and is rounded down to
  // whole KiB.
  state.SetLabel(std::to_string(fs::file_size(folder / "session.json") / 1024) + " KiB session.json");
}
// Disk writes vary from run to run, so fifteen repetitions are summed up, in wall time because
// waiting for the disk uses no processor time.
BENCHMARK(BM_Autosave)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true)->UseRealTime();

// The parts of an autosave apart, to see where the time goes.
void BM_AutosaveEncodeOnly(benchmark::State& state) {
  Session session(threeHourSession(30000, 500, 200, 200));
  // The snapshot is taken inside the timing too, so this is snapshot plus encoding; the difference
  // to BM_Autosave is mostly the file writing.
  for (auto _ : state) benchmark::DoNotOptimize(encodeSessionDocument(session.snapshot()));
}
BENCHMARK(BM_AutosaveEncodeOnly)->Unit(benchmark::kMillisecond);

void BM_DecodeOnly(benchmark::State& state) {
  const std::string text = encodeSessionDocument(threeHourSession(30000, 500, 200, 200));
  for (auto _ : state) benchmark::DoNotOptimize(decodeSessionDocument(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

void BM_ListSessions(benchmark::State& state) {
  TempFolder tmp;
  const SessionStore store(tmp.path);
  const int words = static_cast<int>(state.range(0));
  for (int i = 0; i < 300; ++i) {
    const fs::path folder = tmp.path / ("session " + std::to_string(i));
    fs::create_directories(folder);
    // Marks grow with the words, and the + 1 keeps at least one of each kind: 1,000 words get 17
    // notes, 7 highlights and 7 cuts.
    store.save(threeHourSession(words, words / 60 + 1, words / 150 + 1, words / 150 + 1), folder);
  }
  for (auto _ : state) {
    const auto list = store.sessions();
    // A listing that dropped folders would look fast, so a wrong count turns the result into an
    // error.
    if (list.size() != 300) state.SkipWithError("not every session listed");
  }
  state.SetLabel("300 sessions of " + std::to_string(words) + " words");
}
// Two session lengths show how far the time to list depends on the size of the stored sessions.
BENCHMARK(BM_ListSessions)->Arg(1000)->Arg(6000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeThreeMics(benchmark::State& state) {
  std::map<int, std::vector<MicWord>> streams;
  for (int strip = 0; strip < 3; ++strip) {
    for (int i = 0; i < 10000; ++i) {
      // Each microphone hears most words of the others as bleed or as copies.
      const double t = i * 0.3 + strip * 0.01;
      streams[strip].push_back(MicWord{kTexts[i % 11], t, t + 0.25, strip});
    }
  }
  const MicTranscript::Level level = [](int strip, double start, double) {
    // Each strip in turn is the loudest by 4 dB for ten seconds: a word at 25 s falls in the third
    // stretch, so strip 2 gives -20 and the others -24.
    return (static_cast<int>(start / 10) % 3 == strip) ? -20.0 : -24.0;
  };
  for (auto _ : state) benchmark::DoNotOptimize(MicTranscript::merge(streams, level));
}
BENCHMARK(BM_MergeThreeMics)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
