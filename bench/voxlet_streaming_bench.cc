// Targets: the sliding-window recognizer's work per window with the model
// call excluded (sample buffer, history shown to the recognizer, seam, text
// and timings of the window's tokens, confidence, transcript assembly) under
// 1 ms, and the same whether the transcript holds ten words or a day of speech.
#include <benchmark/benchmark.h>

#include <random>

#include "voxlet/asr/parakeet/tdt/asr_manager.h"
#include "voxlet/asr/parakeet/testing/scripted_parakeet.h"
#include "voxlet/asr/streaming/sliding_window/sliding_window_asr_config.h"
#include "voxlet/asr/streaming/sliding_window/sliding_window_asr_manager.h"
#include "voxlet/asr/streaming/sliding_window/sliding_window_schedule.h"
#include "voxlet/asr/streaming/sliding_window/sliding_window_transcript.h"

namespace voxlet {
namespace {

constexpr int64_t kWordsPerWindow = 30;

// One window's result as the recognizer gives it: tokens, frames within the
// window, confidences, and a seam that drops the history's last token.
struct WindowResult {
  std::vector<int64_t> tokens, timestamps;
  std::vector<float> confidences;
};

WindowResult windowResult(std::mt19937& rng) {
  WindowResult r;
  for (int64_t i = 0; i < kWordsPerWindow; ++i) {
    r.tokens.push_back(100 + static_cast<int64_t>(rng() % 8000));
    r.timestamps.push_back(25 + i * 4);
    r.confidences.push_back(0.8f + 0.01f * static_cast<float>(rng() % 20));
  }
  return r;
}

void BM_SlidingWindowStep(benchmark::State& state) {
  const auto config = SlidingWindowAsrConfig::defaultConfig();
  AsrManager recognizer(config.asrConfig());
  recognizer.vocabulary = testing::audioCodedVocabulary(8192);
  SlidingWindowSchedule schedule(config.chunkSamples(), config.leftContextSamples(), config.rightContextSamples());
  SlidingWindowTranscript transcript;
  std::mt19937 rng(7);
  // The transcript so far: state.range(0) words.
  for (int64_t w = 0; w < state.range(0); w += kWordsPerWindow) {
    auto r = windowResult(rng);
    transcript.appendTokens(r.tokens, r.timestamps);
    transcript.update(recognizer.convertTokensToText(r.tokens), w % 60 == 0);
  }
  const std::vector<float> chunk(static_cast<size_t>(config.chunkSamples()), 0.01f);
  schedule.append(std::vector<float>(static_cast<size_t>(config.leftContextSamples() + config.rightContextSamples()), 0));
  int64_t windowStart = 0;
  bool confirm = false;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = windowResult(rng);
    state.ResumeTiming();
    // Audio of one chunk arrives and the window is cut from the buffer.
    schedule.append(chunk);
    auto window = schedule.nextWindow();
    auto samples = schedule.samples(*window);
    benchmark::DoNotOptimize(samples.data());
    // The history the recognizer is shown.
    const auto& history = transcript.tokens();
    const auto shown = std::min<int64_t>(std::ssize(history), SlidingWindowAsrManager::historyTokensShown);
    std::vector<int64_t> shownTokens(history.end() - shown, history.end());
    std::vector<int64_t> shownTimes(transcript.timestamps().end() - shown, transcript.timestamps().end());
    benchmark::DoNotOptimize(shownTimes.data());
    // The seam, the window's text, timings and confidence, and the transcripts.
    const auto seam = transcript.planSeam(1, shown);
    if (seam.removeFromHistory > 0) transcript.takeBack(recognizer.convertTokensToText(transcript.removeTrailingTokens(1)));
    const auto global = SlidingWindowTranscript::applyGlobalFrameOffset(r.timestamps, windowStart);
    const std::string text = recognizer.convertTokensToText(r.tokens);
    const auto timings = recognizer.createTokenTimings(r.tokens, global, r.confidences, {});
    const float confidence = recognizer.calculateConfidence(kWordsPerWindow, text.empty(), r.confidences);
    transcript.appendTokens(r.tokens, global);
    transcript.update(text, confirm);
    transcript.setLastRenderedWord(SlidingWindowTranscript::renderedLastWord(text, text, {}));
    schedule.advance(*window);
    benchmark::DoNotOptimize(timings.data());
    benchmark::DoNotOptimize(confidence);
    windowStart = window->startSample;
    confirm = !confirm;
  }
  state.counters["transcript_chars"] = static_cast<double>(transcript.confirmedTranscript().size());
}
BENCHMARK(BM_SlidingWindowStep)->Arg(30)->Arg(30000)->Arg(3000000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace voxlet

BENCHMARK_MAIN();
