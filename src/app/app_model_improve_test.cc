// The improved transcript through the application model and its shell
// menus, after a real recording on the file-backed devices (one microphone
// file per strip). Only the recognizer is scripted: the speech models cannot
// exist here.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>

#include "src/app/app_shell_model.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/marked_tone.h"
#include "src/base/json.h"
#include "src/capture/audio_file_reader.h"
#include "src/capture/parakeet_recognizer.h"
#include "src/core/session/session_store.h"
#include "src/core/session/sidecars.h"
#include "src/platform/audio/testing/audio_fixtures.h"

namespace corvel::app {
namespace {

namespace fs = std::filesystem;
using testing::waitFor;

constexpr const char* kImproving = "Improving transcript…";
constexpr const char* kGettingModel = "Getting the transcript model…";

// Hears one word on each microphone file, "mic<N>" at N seconds; can hold
// every file until released.
class ScriptedRecognizer final : public capture::WordRecognizer {
 public:
  std::vector<capture::TimedWord> words(const fs::path& file) override {
    std::unique_lock lock(mutex_);
    files_.push_back(file.filename().string());
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    const int n = file.stem().string().back() - '0';
    return {{"mic" + std::to_string(n), double(n), n + 0.4}};
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  std::size_t filesAsked() {
    std::lock_guard lock(mutex_);
    return files_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> files_;
  bool held_ = false;
};

std::vector<std::string> texts(const std::vector<core::Word>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.text);
  return out;
}

std::vector<std::string> liveCopy(const fs::path& folder) {
  std::ifstream in(folder / "transcript-live.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto json = base::Json::parse(text.str());
  std::vector<std::string> out;
  for (const auto& w : json) out.push_back(w.at("text").get<std::string>());
  return out;
}

const std::vector<std::string> kLive{"word0", "word1", "word2", "word3"};
const std::vector<std::string> kImproved{"mic1", "mic2", "mic3"};

// The shell over a launched model with three labelled strips, its loader
// counting loads and failing while asked to.
struct Studio {
  testing::AppHarness h;
  std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>();
  std::atomic<int> loads{0};
  std::atomic<bool> loadFails{false};
  std::unique_ptr<AppShellModel> shell;
  // Holds the read-back of the stopped recording's files while set.
  std::mutex checkMutex;
  std::condition_variable checkChanged;
  bool checkHeld = false;
  std::vector<std::string> statuses;
  std::vector<std::optional<double>> progress;
  base::Subscription statusSub, progressSub;

  Studio() {
    // Every microphone equally loud all the time, so each scripted word is
    // its own microphone's wherever the running device is when recording
    // starts.
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * double(i) / 48000));
    fs::remove(h.devices.folder.path / "studio.wav");
    platform::testing::writeFloatWav(h.devices.folder.path / "studio.wav", {tone, tone, tone}, 48000);
    h.engine->script = testing::scriptedWords(4, 1.0, 48000);
    auto options = h.options();
    options.loadRecognizer = [this](const std::function<void(double)>& report) -> std::shared_ptr<capture::WordRecognizer> {
      ++loads;
      if (loadFails) throw std::runtime_error("The model hub couldn't be reached.");
      report(0.5);
      report(1.0);
      return recognizer;
    };
    options.beforeReadBack = [this](const fs::path&) {
      std::unique_lock lock(checkMutex);
      checkChanged.wait(lock, [&] { return !checkHeld; });
    };
    shell = std::make_unique<AppShellModel>(ui::Role::host, options, [](std::function<void()> work) { work(); });
    shell->launch();
    EXPECT_TRUE(waitFor([&] { return model().launchFinished(); }));
    for (int i = 0; i < 3; ++i) {
      model().setChannel(i, i);
      model().setLabel("Voice " + std::to_string(i + 1), i);
    }
    statusSub = shell->improveStatus().subscribe([this] { statuses.push_back(shell->improveStatus()->value_or("-")); });
    progressSub = model().improveProgress().subscribe([this] { progress.push_back(model().improveProgress().get()); });
  }
  ~Studio() {
    recognizer->release();
    holdCheck(false);
  }
  void holdCheck(bool held) {
    std::lock_guard lock(checkMutex);
    checkHeld = held;
    checkChanged.notify_all();
  }

  AppModel& model() { return shell->model(); }

  // Records a few seconds and stops; the stop starts the improvement.
  fs::path record() {
    model().startRecording();
    EXPECT_TRUE(waitFor([&] { return model().phase()->kind == AppModel::Phase::Kind::recording; }));
    EXPECT_TRUE(waitFor([&] { return model().clock().get() >= 5; }));
    const auto folder = *model().folder().get();
    model().stopRecording();
    EXPECT_TRUE(waitFor([&] {
      return model().phase()->kind == AppModel::Phase::Kind::stopped && !model().isBusyStartingOrStopping();
    }));
    return folder;
  }
  bool runEnded() {
    return waitFor([&] { return !statuses.empty() && statuses.back() == "-"; });
  }
  std::vector<std::string> saved(const fs::path& folder) {
    model().flushSaves();
    return texts(core::SessionStore(h.root()).load(folder).words);
  }
};

TEST(AppModelImprove, AStoppedRecordingIsImprovedFromItsMicrophoneFilesAndTheLiveWordsComeBack) {
  Studio s;
  const auto folder = s.record();
  ASSERT_TRUE(s.runEnded());
  EXPECT_EQ(s.statuses, (std::vector<std::string>{kImproving, kGettingModel, kImproving, "-"}));
  // Loading, then one step per microphone file, each applied on the main thread.
  ASSERT_EQ(s.progress.size(), 8u);
  const std::vector<double> steps{0, 0.5, 1, 0, 1.0 / 3, 2.0 / 3, 1};
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_NEAR(s.progress[i].value_or(-1), steps[i], 1e-9) << i;
  EXPECT_EQ(s.progress.back(), std::nullopt);
  EXPECT_FALSE(s.model().errorMessage().get());

  // The words are the recognizer's, each with its strip's speaker, in the
  // open session and in its folder; the live words are kept beside them.
  const auto session = s.model().session().get();
  EXPECT_EQ(texts(session->words().get()), kImproved);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& word = session->words().get()[i];
    EXPECT_EQ(session->stripForSpeaker(word.speakerID), std::optional<int>(static_cast<int>(i)));
  }
  EXPECT_EQ(s.saved(folder), kImproved);
  EXPECT_EQ(liveCopy(folder), kLive);

  // Use Live Transcript puts the live words back and saves them.
  EXPECT_TRUE(s.shell->canUseLiveTranscript());
  s.shell->useLiveTranscript();
  EXPECT_EQ(texts(session->words().get()), kLive);
  EXPECT_EQ(s.saved(folder), kLive);

  // Improving again keeps the loaded recognizer and the first live copy.
  ASSERT_TRUE(s.shell->canImproveTranscript());
  s.statuses.clear();
  s.shell->startImproving(folder);
  EXPECT_FALSE(s.shell->canImproveTranscript()) << "one run at a time";
  EXPECT_FALSE(s.shell->canUseLiveTranscript());
  ASSERT_TRUE(s.runEnded());
  EXPECT_EQ(s.statuses, (std::vector<std::string>{kImproving, "-"}));
  EXPECT_EQ(s.loads.load(), 1);
  EXPECT_EQ(texts(session->words().get()), kImproved);
  EXPECT_EQ(liveCopy(folder), kLive);
  s.shell->useLiveTranscript();
  EXPECT_EQ(texts(session->words().get()), kLive);
}

// The stopped session's folder gets both the improved words and what the
// read-back of its files found, whichever of the two ends last.
TEST(AppModelImprove, ARunEndingAfterAnotherSessionOpenedImprovesItsOwnFolder) {
  for (const bool checkLast : {false, true}) {
    SCOPED_TRACE(checkLast ? "the read-back ends after the run" : "the read-back ends before the run");
    Studio s;
    s.recognizer->hold();
    s.holdCheck(checkLast);
    const auto folder = s.record();
    ASSERT_TRUE(waitFor([&] { return s.recognizer->filesAsked() >= 1; }));
    EXPECT_EQ(s.shell->improveStatus().get(), kImproving);
    EXPECT_FALSE(s.shell->canUseLiveTranscript());
    if (!checkLast) {
      ASSERT_TRUE(waitFor([&] { return !s.model().checkingFiles().get(); }));
    }

    s.model().newSession();
    ASSERT_EQ(s.model().folder().get(), std::nullopt);
    s.recognizer->release();
    ASSERT_TRUE(s.runEnded());
    EXPECT_TRUE(s.model().session().get()->words()->empty()) << "the open session is not touched";
    ASSERT_TRUE(waitFor([&] { return s.saved(folder) == kImproved; }));
    s.holdCheck(false);
    ASSERT_TRUE(waitFor([&] { return !s.model().checkingFiles().get(); }));
    s.model().flushSaves();
    ASSERT_TRUE(waitFor([&] {
      return core::SessionStore(s.h.root()).load(folder).recordingEnd == core::RecordingEnd::checked;
    }));
    const auto data = core::SessionStore(s.h.root()).load(folder);
    EXPECT_EQ(texts(data.words), kImproved);
    EXPECT_TRUE(data.isCompleted) << "every file read back whole";
    EXPECT_EQ(liveCopy(folder), kLive);
    EXPECT_FALSE(s.model().errorMessage().get());

    // Opened again, it can go back to its live words.
    s.model().openSession(folder);
    ASSERT_TRUE(waitFor([&] { return s.model().folder().get() == folder; }));
    ASSERT_TRUE(s.shell->canUseLiveTranscript());
    s.shell->useLiveTranscript();
    EXPECT_EQ(texts(s.model().session().get()->words().get()), kLive);
  }
}

// The run that follows Stop by itself reports its failure where it waits to
// be read, never in an alert nobody asked for; the same failure of a run the
// operator asked for from the menu is the error alert's.
TEST(AppModelImprove, AFailedModelLoadIsToldAndTheMenuTriesAgain) {
  Studio s;
  s.loadFails = true;
  const auto folder = s.record();
  ASSERT_TRUE(s.runEnded());
  const std::string reason = "Couldn't improve the transcript: The model hub couldn't be reached.";
  EXPECT_EQ(s.model().errorMessage().get(), std::nullopt);
  EXPECT_EQ(s.model().reports().get(), std::vector<std::string>{reason});
  EXPECT_EQ(texts(s.model().session().get()->words().get()), kLive);
  EXPECT_EQ(s.saved(folder), kLive);

  ASSERT_TRUE(s.shell->canImproveTranscript());
  s.shell->startImproving(folder);
  ASSERT_TRUE(s.runEnded());
  EXPECT_EQ(s.model().errorMessage().get(), reason);
  EXPECT_EQ(s.model().reports().get(), std::vector<std::string>{reason}) << "reported once";

  s.model().setErrorMessage(std::nullopt);
  s.model().dismissReports();
  s.loadFails = false;
  ASSERT_TRUE(s.shell->canImproveTranscript());
  s.statuses.clear();
  s.shell->startImproving(folder);
  ASSERT_TRUE(s.runEnded());
  EXPECT_EQ(s.loads.load(), 3);
  EXPECT_EQ(texts(s.model().session().get()->words().get()), kImproved);
  EXPECT_TRUE(s.model().reports().get().empty());
}

// A device of three channels that loops every 6 s: every half second a
// 0.15 s tone on one channel in turn, so no two microphones sound at once
// and each tone marks a moment.
constexpr double kToneRate = 48000;
constexpr double kPitches[3] = {400, 800, 1600};

void writeToneDevice(const fs::path& folder) {
  std::vector<std::vector<float>> channels(3, std::vector<float>(static_cast<std::size_t>(6 * kToneRate), 0.0f));
  for (int k = 0; k < 12; ++k) {
    auto& channel = channels[static_cast<std::size_t>(k % 3)];
    const auto from = static_cast<std::size_t>((0.25 + 0.5 * k) * kToneRate);
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.15 * kToneRate); ++i) {
      channel[from + i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * kPitches[k % 3] * double(i) / kToneRate));
    }
  }
  platform::testing::writeFloatWav(folder / "tones.wav", channels, kToneRate);
}

// Each microphone's word: the name of its pitch.
std::string toneWord(std::size_t pitch) { return "tone" + std::to_string(static_cast<int>(kPitches[pitch])); }

// Which of the three pitches sounds in a stretch of samples: the strongest.
std::size_t pitchOf(std::span<const float> samples, double rate) {
  std::size_t best = 0;
  for (std::size_t p = 1; p < std::size(kPitches); ++p) {
    if (testing::powerAt(samples, kPitches[p], rate) > testing::powerAt(samples, kPitches[best], rate)) best = p;
  }
  return best;
}

// The tones of a file at least `shortest` long, each heard as the word of
// its pitch, 10 ms at a time: where one microphone's tone gives way to
// another's without a pause (an interruption cut the first, and the resume
// met the second already sounding), they are two words.
std::vector<capture::TimedWord> tonesIn(const fs::path& file, double shortest) {
  const auto audio = capture::AudioFileReader::monoSamples(file, 0, 1e6);
  const auto block = static_cast<std::size_t>(audio.rate / 100);
  std::vector<std::optional<std::size_t>> heard;  // per 10 ms: the pitch sounding, if any
  for (std::size_t at = 0; block > 0 && at + block <= audio.samples.size(); at += block) {
    const float* x = audio.samples.data() + at;
    double sum = 0;
    for (std::size_t i = 0; i < block; ++i) sum += double(x[i]) * x[i];
    heard.push_back(std::sqrt(sum / double(block)) >= 0.03 ? std::optional(pitchOf({x, block}, audio.rate))
                                                           : std::nullopt);
  }
  std::vector<capture::TimedWord> out;
  for (std::size_t i = 0; i < heard.size();) {
    if (!heard[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < heard.size() && heard[end] == heard[i]) ++end;
    const double start = double(i) / 100, stop = double(end) / 100;
    if (stop - start >= shortest) out.push_back({toneWord(*heard[i]), start, stop});
    i = end;
  }
  return out;
}

// Hears each tone of a microphone file as its pitch's word at its time in the file.
class ToneRecognizer final : public capture::WordRecognizer {
 public:
  std::vector<capture::TimedWord> words(const fs::path& file) override { return tonesIn(file, 0.03); }
};

TEST(AppModelImprove, AfterResumesWithChangedStripsEveryImprovedWordIsWhereItWasSpoken) {
  testing::AppHarness h;
  fs::remove(h.devices.folder.path / "studio.wav");
  writeToneDevice(h.devices.folder.path);
  auto options = h.options();
  options.loadRecognizer = [](const std::function<void(double)>&) -> std::shared_ptr<capture::WordRecognizer> {
    return std::make_shared<ToneRecognizer>();
  };
  h.model = std::make_unique<AppModel>(options);
  auto& m = *h.model;
  m.launch();
  ASSERT_TRUE(waitFor([&] { return m.launchFinished(); }));
  for (int i = 0; i < 3; ++i) m.setChannel(i, i);

  // Strips 1 and 2; then 2 and 3 (strip 3's file begins mid-session); then
  // all three (strip 1 comes back to a second file).
  m.setMuted(true, 2);
  ASSERT_TRUE(h.startAndWait());
  const auto folder = *m.folder().get();
  ASSERT_TRUE(h.recordUntil(4.1));
  const auto resume = [&](const std::function<void()>& change, double seconds) {
    m.willSleep();
    ASSERT_TRUE(waitFor([&] { return m.phase()->kind == AppModel::Phase::Kind::interrupted; }));
    change();
    m.resumeRecording();
    ASSERT_EQ(m.phase()->kind, AppModel::Phase::Kind::recording);
    ASSERT_TRUE(h.recordUntil(m.clock().get() + seconds));
  };
  resume([&] {
    m.setMuted(true, 0);
    m.setMuted(false, 2);
  }, 3.7);
  resume([&] { m.setMuted(false, 0); }, 3.3);
  int improvements = 0;
  auto counting = m.improveStatus().subscribe([&] { improvements += m.improveStatus().get() ? 0 : 1; });
  ASSERT_TRUE(h.stopAndWait());
  ASSERT_TRUE(waitFor([&] { return improvements > 0; }));
  EXPECT_FALSE(m.errorMessage().get());
  for (const char* name : {"mic-1.m4a", "mic-1-2.m4a", "mic-2.m4a", "mic-3.m4a"}) {
    EXPECT_TRUE(fs::exists(folder / name)) << name;
  }

  // What was spoken is what the programme recording holds, in session time.
  const auto spoken = tonesIn(folder / "audio.m4a", 0.01);
  const auto& words = m.session().get()->words().get();
  ASSERT_GT(spoken.size(), 15u);
  const auto near = [](const std::string& text, double at, const auto& list) {
    return std::any_of(list.begin(), list.end(), [&](const auto& w) { return w.text == text && std::abs(w.start - at) <= 0.1; });
  };
  // Where an interruption cuts one strip's tone and the resume meets another
  // strip's tone already sounding, the programme holds the two as one tone;
  // the words keep them apart, the second starting where the first ends.
  const auto continuesSpoken = [&](std::size_t i) {
    if (i == 0 || words[i].start - words[i - 1].end > 0.02) return false;
    return std::any_of(spoken.begin(), spoken.end(), [&](const auto& t) {
      return t.text == words[i].text && t.start <= words[i - 1].start + 0.01 && words[i].end <= t.end + 0.01;
    });
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& w = words[i];
    EXPECT_TRUE(near(w.text, w.start, spoken) || continuesSpoken(i)) << w.text << " at " << w.start;
  }
  for (const auto& t : spoken) {
    if (t.end - t.start < 0.08) continue;  // a tone cut by an interruption
    EXPECT_TRUE(near(t.text, t.start, words)) << t.text << " at " << t.start << " lost";
  }
  // Each word is its own microphone's: the strip of its speaker listens on
  // the channel that sounds the word's pitch.
  ASSERT_EQ(m.strips().get().size(), 3u);
  std::map<std::string, int> byWord;
  for (const auto& w : words) {
    const auto strip = m.session().get()->stripForSpeaker(w.speakerID);
    ASSERT_TRUE(strip) << w.text << " at " << w.start;
    const auto channel = m.strips().get()[static_cast<std::size_t>(*strip)].channel;
    ASSERT_TRUE(channel) << "strip " << *strip;
    EXPECT_EQ(w.text, toneWord(static_cast<std::size_t>(*channel))) << "at " << w.start << " on strip " << *strip;
    ++byWord[w.text];
  }
  EXPECT_EQ(byWord.size(), 3u) << "every microphone spoke";
  m.flushSaves();
  EXPECT_EQ(core::SessionStore(h.root()).load(folder).words.size(), words.size());
  // The envelope written after the stop keeps where the later files begin,
  // so improving again later places the words the same way.
  m.flushAlignment();
  const auto alignment = core::Sidecars::readAlignment(folder);
  EXPECT_FALSE(alignment.envelope.empty());
  EXPECT_EQ(alignment.micStarts.size(), 2u);
  EXPECT_EQ(alignment.micStarts.count("mic-3.m4a") + alignment.micStarts.count("mic-1-2.m4a"), 2u);
}

}  // namespace
}  // namespace corvel::app
