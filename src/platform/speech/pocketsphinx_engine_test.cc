// The pocketsphinx engine on real speech (espeak-ng sentences) and its
// locale and asset answers.
#include "src/platform/speech/pocketsphinx_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "src/core/testing/temp_folder.h"
#include "src/platform/speech/testing/speech_script.h"
#include "voxlet/shared/audio_converter.h"

namespace corvel::platform {
namespace {

using testing::RenderedScript;

struct Heard {
  std::vector<SpeechResult> results;
  std::vector<std::string> finalWords() const {
    std::vector<std::string> out;
    for (const auto& r : results)
      if (r.isFinal)
        for (const auto& run : r.text) {
          auto words = testing::normalizedWords(run.text);
          out.insert(out.end(), words.begin(), words.end());
        }
    return out;
  }
  std::vector<SpeechTextRun> finalRuns() const {
    std::vector<SpeechTextRun> out;
    for (const auto& r : results)
      if (r.isFinal) out.insert(out.end(), r.text.begin(), r.text.end());
    return out;
  }
};

// Feeds the script at 16 kHz in capture-sized pieces and collects every result.
Heard recognise(PocketsphinxEngine& engine, const RenderedScript& script) {
  const auto samples = voxlet::AudioConverter().resample(script.samples, script.rate);
  std::mutex mutex;
  Heard heard;
  auto task = engine.startTask("en-US", {[&](const SpeechResult& r) {
                                 std::lock_guard lock(mutex);
                                 heard.results.push_back(r);
                               }});
  for (std::size_t i = 0; i < samples.size(); i += 1365) {
    task->append(std::span(samples).subspan(i, std::min<std::size_t>(1365, samples.size() - i)));
  }
  task->finishThroughEndOfInput();
  std::lock_guard lock(mutex);
  return heard;
}

// Every final word lies inside a spoken sentence (with a little slack for
// the recognizer's placing of word edges), and words follow one another.
void expectPlausibleTimes(const Heard& heard, const RenderedScript& script) {
  double previousEnd = 0;
  for (const auto& run : heard.finalRuns()) {
    SCOPED_TRACE(run.text);
    ASSERT_TRUE(run.audioTimeRange);
    ASSERT_TRUE(run.confidence);
    EXPECT_GE(*run.confidence, 0.0f);
    EXPECT_LE(*run.confidence, 1.0f);
    const double start = run.audioTimeRange->start, end = start + run.audioTimeRange->duration;
    EXPECT_GT(run.audioTimeRange->duration, 0.0);
    EXPECT_GE(start, previousEnd - 1e-9);
    previousEnd = end;
    bool inside = false;
    for (const auto& s : script.sentences) inside |= start >= s.start - 0.4 && end <= s.end + 0.4;
    EXPECT_TRUE(inside) << start << " to " << end;
  }
}

TEST(PocketsphinxEngine, RecognisesSpeechWithTimesVolatileTextAndFinals) {
  const auto script = testing::renderScript(testing::shortScript());
  PocketsphinxEngine engine;
  const Heard heard = recognise(engine, script);

  ASSERT_FALSE(heard.finalRuns().empty());
  expectPlausibleTimes(heard, script);
  // Volatile text comes before the final result of its utterance, and a
  // final result closes the stretch of volatile text before it.
  int finals = 0, volatiles = 0;
  bool volatileOpen = false;
  for (const auto& r : heard.results) {
    if (r.isFinal) {
      ++finals;
      volatileOpen = false;
    } else {
      ++volatiles;
      volatileOpen = true;
      EXPECT_EQ(r.text.size(), 1u);
      EXPECT_FALSE(r.text[0].audioTimeRange);
    }
  }
  EXPECT_FALSE(volatileOpen) << "volatile text left without a final result";
  EXPECT_GE(finals, 2) << "the pauses between sentences end utterances";
  EXPECT_GT(volatiles, 0);
  const double wer = testing::wordErrorRate(script.referenceWords(), heard.finalWords());
  std::printf("short script: %s (WER %.2f)\n", ::testing::PrintToString(heard.finalWords()).c_str(), wer);
}

// A recognizer restart in the middle of a sentence must neither lose nor
// repeat the words around the restart point.
TEST(PocketsphinxEngine, RestartInTheMiddleOfASentenceKeepsEveryWordOnce) {
  // Two sentences are enough, and keep the two recognitions quick.
  const std::vector<testing::ScriptLine> lines(testing::shortScript().begin(), testing::shortScript().begin() + 2);
  const auto script = testing::renderScript(lines);
  PocketsphinxEngine whole;
  const Heard baseline = recognise(whole, script);
  PocketsphinxOptions options;
  options.maxUtteranceSeconds = 1.1;  // every sentence is longer
  PocketsphinxEngine restarting(options);
  const Heard heard = recognise(restarting, script);

  expectPlausibleTimes(heard, script);
  // More final results than utterances: the restarts happened.
  auto countFinals = [](const Heard& h) {
    return std::count_if(h.results.begin(), h.results.end(), [](const SpeechResult& r) { return r.isFinal; });
  };
  EXPECT_GT(countFinals(heard), countFinals(baseline));
  // No word is heard twice: no two final words overlap in time.
  const auto runs = heard.finalRuns();
  for (std::size_t i = 1; i < runs.size(); ++i) {
    EXPECT_GE(runs[i].audioTimeRange->start, runs[i - 1].audioTimeRange->start + runs[i - 1].audioTimeRange->duration - 1e-9);
  }
  // Nothing is lost: the words cover the speech about as the unbroken
  // recognition does (the restart changes the context, not the audio heard).
  const double covered = [&] {
    double sum = 0;
    for (const auto& r : runs) sum += r.audioTimeRange->duration;
    return sum;
  }();
  const double baselineCovered = [&] {
    double sum = 0;
    for (const auto& r : baseline.finalRuns()) sum += r.audioTimeRange->duration;
    return sum;
  }();
  EXPECT_GT(covered, 0.7 * baselineCovered);
  std::printf("restarted: %s\nunbroken:  %s\n", ::testing::PrintToString(heard.finalWords()).c_str(),
              ::testing::PrintToString(baseline.finalWords()).c_str());
}

TEST(PocketsphinxEngine, ServesUsEnglishOnly) {
  PocketsphinxEngine engine;
  struct Case {
    std::string locale;
    std::optional<std::string> equivalent;
    SpeechAssetStatus status;
  };
  const std::vector<Case> cases = {
      {"en-US", "en-US", SpeechAssetStatus::installed}, {"en_US.UTF-8", "en-US", SpeechAssetStatus::installed},
      {"en", "en-US", SpeechAssetStatus::unsupported},  {"en-GB", std::nullopt, SpeechAssetStatus::unsupported},
      {"fr-FR", std::nullopt, SpeechAssetStatus::unsupported}, {"", std::nullopt, SpeechAssetStatus::unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(engine.supportedLocale(c.locale), c.equivalent);
    EXPECT_EQ(engine.assetStatus(c.locale), c.status);
    EXPECT_EQ(engine.bestAvailableAudioFormat(c.locale).has_value(), c.status != SpeechAssetStatus::unsupported);
  }
  const auto format = engine.bestAvailableAudioFormat("en-US");
  EXPECT_EQ(format->sampleRate, 16000);
  EXPECT_EQ(format->channelCount, 1u);
  EXPECT_EQ(engine.assetInstallationRequest("en-US"), nullptr);
  for (auto call : std::vector<std::function<void()>>{
           [&] { engine.reserve("fr-FR"); }, [&] { engine.assetInstallationRequest("de-DE"); },
           [&] { engine.startTask("en-GB", {}); }}) {
    try {
      call();
      ADD_FAILURE() << "accepted a locale it does not serve";
    } catch (const SpeechError& e) {
      EXPECT_EQ(e.kind(), SpeechError::Kind::localeNotAvailable);
      EXPECT_THAT(e.what(), ::testing::StartsWith("Speech recognition isn't available for "));
    }
  }
}

TEST(PocketsphinxEngine, MissingModelIsReportedNotLoaded) {
  core::testing::TempFolder empty;
  PocketsphinxOptions options;
  options.modelRoot = empty.path;
  PocketsphinxEngine engine(options);
  EXPECT_EQ(engine.assetStatus("en-US"), SpeechAssetStatus::supported);
  auto request = engine.assetInstallationRequest("en-US");
  ASSERT_NE(request, nullptr);
  try {
    request->downloadAndInstall();
    ADD_FAILURE() << "installed nothing and said so";
  } catch (const SpeechError& e) {
    EXPECT_EQ(e.kind(), SpeechError::Kind::assetsMissing);
    EXPECT_THAT(e.what(), ::testing::HasSubstr("pocketsphinx-en-us"));
  }
  EXPECT_THROW(engine.startTask("en-US", {}), SpeechError);
}

TEST(PocketsphinxEngine, SilenceAndNothingGiveNoResults) {
  PocketsphinxEngine engine;
  for (std::size_t frames : {std::size_t{0}, std::size_t{16000}}) {
    std::vector<SpeechResult> results;
    auto task = engine.startTask("en-US", {[&](const SpeechResult& r) { results.push_back(r); }});
    std::vector<float> silence(frames, 0.0f);
    task->append(silence);
    task->finishThroughEndOfInput();
    task->finishThroughEndOfInput();
    task->append(silence);  // after the end: dropped, no failure
    EXPECT_TRUE(results.empty());
  }
}

}  // namespace
}  // namespace corvel::platform
