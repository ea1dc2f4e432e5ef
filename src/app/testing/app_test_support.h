// Test support for the application model: a model on file-backed audio
// devices with its own settings file and sessions root, scripted answers to
// its panels and alerts, and waiting on the main thread for a condition.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "src/app/app_model.h"
#include "src/base/main_thread.h"
#include "src/base/settings_store.h"
#include "src/capture/parakeet_recognizer.h"
#include "src/capture/testing/capture_test_support.h"
#include "src/core/session/session.h"
#include "src/core/testing/temp_folder.h"
#include "src/platform/audio/testing/audio_fixtures.h"
#include "src/platform/speech/testing/scripted_speech_engine.h"

namespace corvel::app::testing {

// Answers panels and alerts from queues the test fills; an empty queue
// cancels a panel and picks an alert's last button. Records what was shown.
class ScriptedPrompts final : public AppPrompts {
 public:
  std::optional<FolderAnswer> chooseFolder(const FolderPanel& panel) override {
    panels.push_back(panel);
    if (folderAnswers.empty()) return std::nullopt;
    auto answer = folderAnswers.front();
    folderAnswers.pop_front();
    return answer;
  }
  std::optional<std::filesystem::path> chooseSaveLocation(const SavePanel& panel) override {
    savePanels.push_back(panel);
    if (saveAnswers.empty()) return std::nullopt;
    auto answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
  }
  int alert(const Alert& alert) override {
    alerts.push_back(alert);
    if (whileShown) whileShown(alert);
    // As the window does: a question whose cause went while it was up is
    // taken away unanswered.
    if (alert.stillAsked && !alert.stillAsked()) return AppPrompts::withdrawn;
    if (alertAnswers.empty()) return alert.buttons.empty() ? 0 : static_cast<int>(alert.buttons.size()) - 1;
    const int answer = alertAnswers.front();
    alertAnswers.pop_front();
    return answer;
  }

  std::deque<std::optional<FolderAnswer>> folderAnswers;
  std::deque<int> alertAnswers;
  std::deque<std::optional<std::filesystem::path>> saveAnswers;
  std::vector<FolderPanel> panels;
  std::vector<SavePanel> savePanels;
  std::vector<Alert> alerts;
  // Runs while an alert is up, before it is answered.
  std::function<void(const Alert&)> whileShown;
};

// Pumps the main thread until `done()` or the timeout.
inline bool waitFor(const std::function<bool()>& done, double seconds = 60) {
  return base::MainThread::runUntil(done, std::chrono::duration<double>(seconds));
}

// A session's file as it is on the disk.
inline std::string sessionDocument(const std::filesystem::path& folder) {
  std::ifstream in(folder / "session.json");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a session's file says of how far its recording's end got, read from
// its text: "stopped", "checked", or empty when it says nothing.
inline std::string recordingEndOf(const std::filesystem::path& folder) {
  static const std::regex key("\"recordingEnd\"\\s*:\\s*\"([a-z]+)\"");
  std::smatch found;
  const auto text = sessionDocument(folder);
  return std::regex_search(text, found, key) ? found[1].str() : std::string();
}

// One word per scripted result, `count` of them, `spacing` seconds apart.
inline std::vector<platform::testing::ScriptedSpeechEngine::Scripted> scriptedWords(int count, double spacing,
                                                                                  std::size_t samplesApart) {
  std::vector<platform::testing::ScriptedSpeechEngine::Scripted> out;
  for (int i = 0; i < count; ++i) {
    platform::SpeechResult r;
    r.isFinal = true;
    platform::SpeechTextRun run;
    run.text = "word" + std::to_string(i);
    run.audioTimeRange = platform::SpeechTextRun::TimeRange{i * spacing, spacing * 0.8};
    r.text.push_back(run);
    out.push_back({r, samplesApart * static_cast<std::size_t>(i + 1)});
  }
  return out;
}

// Stands for the improved transcript's recognizer where its models cannot
// be: it hears nothing, so an improvement leaves the live words.
class DeafRecognizer final : public capture::WordRecognizer {
 public:
  std::vector<capture::TimedWord> words(const std::filesystem::path&) override { return {}; }
};

// A model on a folder of WAV devices ("studio.wav": the standard fixture of
// four speech channels and LTC on the fifth), with a settings file and a
// sessions root of its own.
class AppHarness {
 public:
  explicit AppHarness(platform::FileAudioOptions audio = {.speed = 20, .atEnd = platform::FileAudioOptions::AtEnd::loop})
      : devices(audio), settings(folder.path / "settings.json") {
    const auto& fixture = platform::testing::standardFixture();
    std::filesystem::copy_file(fixture.wav, devices.folder.path / "studio.wav");
    engine = std::make_shared<platform::testing::ScriptedSpeechEngine>();
    prompts = std::make_shared<ScriptedPrompts>();
  }
  ~AppHarness() {
    model.reset();
    base::MainThread::runPending();
  }

  std::filesystem::path root() const { return folder.path / "Podcast Transcripts"; }

  AppModel::Options options() {
    AppModel::Options o;
    o.settings = &settings;
    o.prompts = prompts;
    o.speechEngine = engine;
    o.defaultRoot = root();
    o.shootTemplate = folder.path / "no template";
    o.askForShoot = false;
    o.playbackOutputUid = platform::FileAudioBackend::nullOutputUid;
    o.prepare = [this](const std::string&, std::function<void(const std::string&, double)> progress) {
      progress("Loading speaker model…", 0.5);
      if (prepareFailure) throw std::runtime_error(*prepareFailure);
      AppModel::Prepared prepared;
      if (cleanupFailure) {
        prepared.speakerCleanup = false;
        prepared.speakerCleanupError = *cleanupFailure;
        prepared.failures.push_back("Loading speaker cleanup model failed: " + *cleanupFailure +
                                    " Recording goes on without speaker cleanup.");
      }
      for (const auto& off : modelsOff) prepared.failures.push_back(off);
      return prepared;
    };
    o.loadRecognizer = [this](const std::function<void(double)>&) -> std::shared_ptr<capture::WordRecognizer> {
      if (recognizerFailure) throw std::runtime_error(*recognizerFailure);
      return std::make_shared<DeafRecognizer>();
    };
    return o;
  }

  // Makes the model and runs its launch to the end.
  AppModel& launch() {
    model = std::make_unique<AppModel>(options());
    model->launch();
    EXPECT_TRUE(waitFor([&] { return model->launchFinished(); }));
    return *model;
  }

  // Three strips on the fixture's first three speech channels, timecode on
  // the fifth.
  void setUpStrips() {
    for (int i = 0; i < 3; ++i) {
      model->setChannel(i, i);
      model->setLabel("Voice " + std::to_string(i + 1), i);
    }
    model->setTimecodeChannel(platform::testing::StandardFixture::timecodeChannel);
  }

  bool startAndWait() {
    model->startRecording();
    return waitFor([&] { return model->phase()->kind == AppModel::Phase::Kind::recording; }) &&
           waitFor([&] { return !model->isBusyStartingOrStopping(); });
  }

  bool recordUntil(double seconds) {
    return waitFor([&] { return model->clock().get() >= seconds; });
  }

  // Stops, and waits until the stop's files are written and read back.
  bool stopAndWait(double seconds = 60) {
    model->stopRecording();
    const bool ok = waitFor(
        [&] {
          return model->phase()->kind == AppModel::Phase::Kind::stopped && !model->isBusyStartingOrStopping() &&
                 !model->checkingFiles().get();
        },
        seconds);
    model->flushSaves();
    return ok;
  }

  std::vector<std::filesystem::path> sessionFolders() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    if (!std::filesystem::exists(root(), ec)) return out;
    for (const auto& e : std::filesystem::directory_iterator(root())) {
      if (e.is_directory()) out.push_back(e.path());
    }
    return out;
  }

  core::testing::TempFolder folder;
  capture::testing::FileDevices devices;
  base::SettingsStore settings;
  std::shared_ptr<platform::testing::ScriptedSpeechEngine> engine;
  std::shared_ptr<ScriptedPrompts> prompts;
  std::optional<std::string> prepareFailure;
  // The speaker clean-up model's failure to load, in the loader's words.
  std::optional<std::string> cleanupFailure;
  // The improved transcript's recognizer failing to load (its download).
  std::optional<std::string> recognizerFailure;
  // Steps the launch ends with off, each with its line, its own words and
  // the step a Retry runs again.
  std::vector<AppModel::Prepared::Off> modelsOff;
  std::unique_ptr<AppModel> model;
};

// A five-channel device of steady tones, one pitch a channel: every moment
// of every file has sound, so a stretch without any was lost.
inline void writeToneDevice(const std::filesystem::path& wav, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * 48000);
  std::vector<std::vector<float>> channels(5, std::vector<float>(frames));
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const double pitch = 220.0 * static_cast<double>(c + 2);
    for (std::size_t i = 0; i < frames; ++i) {
      channels[c][i] = static_cast<float>(0.25 * std::sin(2 * M_PI * pitch * static_cast<double>(i) / 48000.0));
    }
  }
  std::filesystem::remove(wav);
  platform::testing::writeFloatWav(wav, channels, 48000);
}

}  // namespace corvel::app::testing
