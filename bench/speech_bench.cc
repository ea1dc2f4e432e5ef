// Live transcription and live speaker tracking, and getting ready to record.
//
// Targets:
//  - word error rate of pocketsphinx on the twenty-sentence espeak-ng script
//    (two voices): measured and reported ("WER"), no target;
//  - the live chain on one core keeps up with real time with margin: the
//    whole per-buffer cost (capture chain, transcription, speaker tracking)
//    under 25 % of one 4096-frame 48 kHz buffer's duration (85.3 ms), each
//    stage reported as its share ("capture", "transcription", "tracking",
//    "total"), in CPU time of the one thread that runs them all, so that
//    other work on the machine does not count; run with `taskset -c 0`;
//  - readiness with warm caches (models present) under 2 s.
//
// The speaker models are the stand-ins of tools/standin_models, served by the
// loopback hub: their cost is not the published models' cost.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "src/capture/audio_input.h"
#include "src/capture/buffer_converter.h"
#include "src/capture/readiness.h"
#include "src/capture/speaker_tracker.h"
#include "src/platform/speech/pocketsphinx_engine.h"
#include "src/platform/speech/testing/speech_script.h"
#include "voxlet/download/hf_client.h"
#include "voxlet/download/testing/loopback_hub.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "voxlet/model_registry.h"
#include "voxlet/repo.h"
#include "voxlet/shared/audio_converter.h"
#include "build_paths.h"

namespace corvel {
namespace {

using Clock = std::chrono::steady_clock;

// CPU seconds of the calling thread.
double threadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The models run on this one thread, as the live chain's single core would.
[[maybe_unused]] const bool oneThread = [] { return ::setenv("OMP_NUM_THREADS", "1", 0) == 0; }();
constexpr std::uint32_t kFrames = 4096;
constexpr double kRate = 48000;
constexpr double kBufferSeconds = kFrames / kRate;

const platform::testing::RenderedScript& longScript() {
  static const auto script = platform::testing::renderScript(platform::testing::longScript());
  return script;
}

std::vector<voxlet::AudioPCMBuffer> buffers(const std::vector<float>& samples) {
  std::vector<voxlet::AudioPCMBuffer> out;
  for (std::size_t i = 0; i < samples.size(); i += kFrames) {
    voxlet::AudioPCMBuffer b(voxlet::AudioFormat::monoFloat(kRate), kFrames);
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kFrames, samples.size() - i));
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(i), n, b.floatChannel(0));
    b.setFrameLength(n);
    out.push_back(std::move(b));
  }
  return out;
}

// The models folder and a loopback hub serving the stand-ins, for the process.
struct Hub {
  voxlet::download::testing::FakeHub hub;
  std::filesystem::path root = std::filesystem::temp_directory_path() / ("corvel-speech-bench-" + std::to_string(::getpid()));
  Hub() {
    voxlet::ml::registerTorchScriptBackend();
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    voxlet::ModelRegistry::setBaseURL(hub.baseURL());
    voxlet::download::HFClient::setOfflineMode(false);
    publish(voxlet::Repo::sortformer, "sortformer");
    publish(voxlet::Repo::diarizer, "speaker-diarization");
  }
  ~Hub() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void publish(voxlet::Repo::Value repo, const std::string& folder) {
    const voxlet::Repo r(repo);
    const std::filesystem::path base = std::filesystem::path(CORVEL_STANDIN_MODELS) / folder;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      hub.addFile(r.remotePath(), r.revision(), std::filesystem::relative(entry.path(), base).string(), std::move(content));
    }
  }
  static Hub& shared() {
    static Hub hub;
    return hub;
  }
};

void BM_WordErrorRate(benchmark::State& state) {
  const auto& script = longScript();
  const auto samples = voxlet::AudioConverter().resample(script.samples, script.rate);
  platform::PocketsphinxEngine engine;
  engine.makeDecoder("en-US");  // loads the model once, outside the timing
  double wer = 0, seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto decoder = engine.makeDecoder("en-US");
    std::vector<platform::SpeechResult> results;
    decoder->accept(samples, results);
    decoder->finish(results);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<std::string> heard;
    for (const auto& r : results)
      if (r.isFinal)
        for (const auto& run : r.text) {
          auto words = platform::testing::normalizedWords(run.text);
          heard.insert(heard.end(), words.begin(), words.end());
        }
    wer = platform::testing::wordErrorRate(script.referenceWords(), heard);
  }
  state.counters["WER"] = wer;
  state.counters["x realtime"] = script.seconds() / seconds;
}
BENCHMARK(BM_WordErrorRate)->Unit(benchmark::kSecond)->Iterations(1);

// Each stage over every buffer of the script, one after another on this
// thread; the counters are each stage's mean share of a buffer's duration.
void BM_LiveChainPerBuffer(benchmark::State& state) {
  const auto& script = longScript();
  const auto input = buffers(script.samples);
  platform::PocketsphinxEngine engine;
  engine.makeDecoder("en-US");
  Hub::shared();
  const auto models = capture::SpeakerTracker::loadModels(nullptr);
  double capture = 0, transcription = 0, tracking = 0;
  for (auto _ : state) {
    capture::AudioInput chain;
    capture::BufferConverter converter(*engine.bestAvailableAudioFormat("en-US"));
    auto decoder = engine.makeDecoder("en-US");
    capture::SpeakerTracker tracker(models);
    std::vector<platform::SpeechResult> results;
    const voxlet::AudioPCMBuffer* mix = nullptr;
    chain.onTranscriptBuffer = [&](const voxlet::AudioPCMBuffer& b) { mix = &b; };
    double c = 0, t = 0, k = 0;
    for (const auto& buffer : input) {
      const double start = threadSeconds();
      chain.process(buffer, std::nullopt);
      const double mid = threadSeconds();
      c += mid - start;
      if (mix) {
        if (const auto* converted = converter.convert(*mix)) {
          decoder->accept(std::span<const float>(converted->floatChannel(0), converted->frameLength()), results);
        }
      }
      const double end = threadSeconds();
      t += end - mid;
      tracker.feed(buffer);
      k += threadSeconds() - end;
    }
    decoder->finish(results);
    tracker.finish();
    const double n = static_cast<double>(input.size()) * kBufferSeconds;
    capture = c / n;
    transcription = t / n;
    tracking = k / n;
  }
  state.counters["capture"] = capture;
  state.counters["transcription"] = transcription;
  state.counters["tracking"] = tracking;
  state.counters["total"] = capture + transcription + tracking;
}
BENCHMARK(BM_LiveChainPerBuffer)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ReadinessWarm(benchmark::State& state) {
  Hub::shared();
  platform::PocketsphinxEngine engine;
  capture::Readiness::prepareAll("en-US", nullptr, engine);  // fills the caches
  for (auto _ : state) {
    const auto prepared = capture::Readiness::prepareAll("en-US", nullptr, engine);
    if (!prepared.failures.empty()) state.SkipWithError(prepared.failures[0].message().c_str());
  }
}
BENCHMARK(BM_ReadinessWarm)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvel

BENCHMARK_MAIN();
