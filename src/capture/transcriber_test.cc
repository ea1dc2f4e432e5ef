// The live transcriber's own rules over a scripted engine: cutting final
// results into words, volatile text, locales, assets, feeding and finishing.
#include "src/capture/transcriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>

#include "src/capture/testing/capture_test_support.h"
#include "src/platform/speech/pocketsphinx_engine.h"
#include "src/platform/speech/testing/scripted_speech_engine.h"

namespace corvel::capture {
namespace {

using platform::SpeechTextRun;
using Range = SpeechTextRun::TimeRange;

SpeechTextRun timed(std::string text, double start, double end) { return {std::move(text), Range{start, end - start}, 0.9f}; }
SpeechTextRun untimed(std::string text) { return {std::move(text), std::nullopt, std::nullopt}; }

// A timed run's span is shared out equally by word count, not by length: "one\ntwo three" over
// 0.75 s gives "three" the same 0.25 s as "one". Text without a time never makes a word of its
// own; it lengthens the word before it and leaves that word's end where it was, or is lost when no
// word came before.
TEST(Transcriber, WordsOfAFinalResult) {
  struct Case {
    const char* name;
    std::vector<SpeechTextRun> runs;
    std::vector<TimedWord> words;
  };
  const std::vector<Case> cases = {
      {"one run shares its range", {timed("hello world", 1.0, 2.0)}, {{"hello", 1.0, 1.5}, {"world", 1.5, 2.0}}},
      {"untimed punctuation joins the word before",
       {timed(" hello", 1.0, 1.4), untimed(".")},
       {{"hello.", 1.0, 1.4}}},
      {"untimed words join with their spaces", {timed(" hello", 1.0, 1.4), untimed(", there")}, {{"hello, there", 1.0, 1.4}}},
      {"an untimed run first is dropped", {untimed("um "), timed("yes", 3.0, 3.5)}, {{"yes", 3.0, 3.5}}},
      {"runs of white space give nothing", {timed(" \n\t", 1.0, 2.0), timed("a", 2.0, 2.1)}, {{"a", 2.0, 2.1}}},
      {"line breaks split words", {timed("one\ntwo three", 0.0, 0.75)}, {{"one", 0.0, 0.25}, {"two", 0.25, 0.5}, {"three", 0.5, 0.75}}},
      {"no runs", {}, {}},
  };
  for (const auto& c : cases) {
    // Names the row in every failure below, since all rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Transcriber::words(c.runs), c.words);
  }
}

// A line break is kept and also stops the trimming, so "so\n   " loses its three spaces but not
// the break, and the space behind the break in "\n so" stays.
TEST(Transcriber, VolatileTextLosesOnlySpacesAndTabsAtItsEnds) {
  EXPECT_EQ(Transcriber::trimmedVolatile("  \thello there \t"), "hello there");
  EXPECT_EQ(Transcriber::trimmedVolatile("     "), "");
  EXPECT_EQ(Transcriber::trimmedVolatile("so\n   "), "so\n");
  EXPECT_EQ(Transcriber::trimmedVolatile("\n so"), "\n so");
}

TEST(Transcriber, PreferredLocaleIsTheUsersWhenServedElseUsEnglish) {
  platform::testing::ScriptedSpeechEngine engine;
  engine.served = "de-DE";
  const char* saved = std::getenv("LANG");
  // Copied now because the setenv calls below may replace the memory getenv pointed to; from here
  // on `saved` only tells whether LANG was set at all.
  const std::string keep = saved ? saved : "";
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  // LC_ALL and LC_MESSAGES outrank LANG by the POSIX rules, so they had to go before LANG alone
  // could decide. The rows cover a locale the engine serves, one it does not, and "C", which names
  // no language.
  for (auto [lang, expected] : std::vector<std::pair<const char*, const char*>>{
           {"de_DE.UTF-8", "de-DE"}, {"fr_FR.UTF-8", "en-US"}, {"C", "en-US"}}) {
    ::setenv("LANG", lang, 1);
    EXPECT_EQ(Transcriber::preferredLocale(engine), expected) << lang;
  }
  ::setenv("LANG", "en_GB.UTF-8", 1);
  // The real engine falls back to US English for a British user too.
  EXPECT_EQ(Transcriber::preferredLocale(platform::PocketsphinxEngine()), "en-US");
  if (saved) {
    ::setenv("LANG", keep.c_str(), 1);
  } else {
    ::unsetenv("LANG");
  }
}

// The steps share one engine and build on its state, so their order matters: status, fractions and
// failure stay as an earlier step left them unless they are set again.
TEST(Transcriber, PreparingAssets) {
  platform::testing::ScriptedSpeechEngine engine;
  std::vector<double> reports;
  auto progress = [&](double f) { reports.push_back(f); };

  Transcriber::prepareAssets("en-US", progress, engine);
  EXPECT_EQ(reports, std::vector<double>{1.0}) << "installed assets report exactly one value";
  EXPECT_EQ(engine.installations, 0);

  reports.clear();
  engine.status = platform::SpeechAssetStatus::supported;
  // The closing 1.0 expected below is not among the scripted fractions; it marks that the
  // installation succeeded.
  engine.installFractions = {0.25, 0.5};
  Transcriber::prepareAssets("en-US", progress, engine);
  EXPECT_EQ(reports, (std::vector<double>{0.25, 0.5, 1.0}));
  EXPECT_EQ(engine.installations, 1);

  reports.clear();
  // Set again so that this step doesn't depend on what the successful installation left behind.
  engine.status = platform::SpeechAssetStatus::supported;
  engine.installFailure = "no room on the disk";
  EXPECT_THAT([&] { Transcriber::prepareAssets("en-US", progress, engine); },
              ::testing::ThrowsMessage<platform::SpeechError>(::testing::StrEq("no room on the disk")));
  // The fractions scripted for the step before are still in force, so progress gets as far as 0.5
  // before the failure ends it.
  EXPECT_EQ(reports, (std::vector<double>{0.25, 0.5})) << "no 1.0 after a failure";

  EXPECT_THROW(Transcriber::prepareAssets("fr-FR", progress, engine), platform::SpeechError);
}

// The constructor accepts any locale; only start() finds out that there is no audio format for it.
// After that failure feed() and finish() must still be harmless, with nothing reaching the engine
// and nothing to wait for.
TEST(Transcriber, ALocaleWithoutAudioFormatCannotStart) {
  auto engine = std::make_shared<platform::testing::ScriptedSpeechEngine>();
  Transcriber transcriber("fr-FR", engine);
  EXPECT_EQ(transcriber.locale(), "fr-FR");
  // Caught by hand because both the kind and the message of the same exception are checked.
  try {
    transcriber.start(nullptr, nullptr);
    ADD_FAILURE() << "started";
  } catch (const TranscriberError& e) {
    EXPECT_EQ(e.kind(), TranscriberError::Kind::noAudioFormat);
    EXPECT_STREQ(e.what(),
                 "The speech engine isn't available for this language. Check that the speech model finished "
                 "downloading.");
  }
  transcriber.feed(testing::planarBuffer({std::vector<float>(4096, 0.1f)}, 48000));
  transcriber.finish();  // returns at once
  EXPECT_TRUE(engine->heard().empty());
}

TEST(Transcriber, FeedsConvertedAudioAndReportsResultsInOrder) {
  auto engine = std::make_shared<platform::testing::ScriptedSpeechEngine>();
  engine->script = {
      {{false, {untimed("  hel")}}, 16000},
      {{false, {untimed("hello wor \t")}}, 16000},
      {{true, {timed("hello", 0.5, 0.9), timed(" world", 0.9, 1.4), untimed(".")}}, 16000},
      {{true, {}}, SIZE_MAX},
  };
  Transcriber transcriber("en-US", engine);
  // Before start: dropped.
  transcriber.feed(testing::planarBuffer({std::vector<float>(4096, 0.5f)}, 48000));

  // The callbacks may run on another thread, so they share this lock. The comparison after
  // finish() reads the events without it, which relies on finish() returning only once the last
  // result was delivered.
  std::mutex mutex;
  std::vector<std::string> events;
  transcriber.start(
      [&](const std::string& text) {
        std::lock_guard lock(mutex);
        events.push_back("volatile:" + text);
      },
      [&](const std::vector<TimedWord>& words) {
        std::lock_guard lock(mutex);
        std::string line = "final:";
        // std::to_string writes six decimals, so 0.9 becomes "0.900000" and its first three
        // characters "0.9"; this holds for starts below 10 s.
        for (const auto& w : words) line += w.text + "@" + std::to_string(w.start).substr(0, 3) + " ";
        events.push_back(line);
      });
  // Two channels at 48 kHz, a little over a second: mixed to one and brought to 16 kHz.
  for (int i = 0; i < 12; ++i) {
    // Twelve blocks of 4096 frames are 49152 frames, or 1.024 s, which make 16384 samples at 16
    // kHz.
    transcriber.feed(testing::planarBuffer({testing::sine(4096, 48000, 440, 0.5), testing::sine(4096, 48000, 440, 0.5)}, 48000));
  }
  transcriber.finish();
  transcriber.feed(testing::planarBuffer({std::vector<float>(4096, 0.5f)}, 48000));  // after finish: dropped

  // A final result without runs still reaches its callback, with an empty list, hence the bare
  // "final:". The untimed "." has joined "world", which keeps its start of 0.9.
  EXPECT_EQ(events, (std::vector<std::string>{"volatile:hel", "volatile:hello wor", "final:hello@0.5 world.@0.9 ",
                                              "final:"}));
  // Either of the blocks fed before start() and after finish() would add about 1365 samples, well
  // past the tolerance of 600, so this count also proves that both were dropped.
  const auto heard = engine->heard();
  // The resampler holds back its filter's delay (some 30 ms) at the end.
  EXPECT_NEAR(static_cast<double>(heard.size()), 12 * 4096 / 3.0, 600);
  // A sine of amplitude 0.5 has an RMS of about 0.354. Both channels carry the same tone, so
  // adding them instead of averaging would give about 0.707.
  EXPECT_NEAR(testing::rmsOf(heard, 1000), 0.5 / std::sqrt(2.0), 0.02) << "the two channels were averaged";
}

}  // namespace
}  // namespace corvel::capture
