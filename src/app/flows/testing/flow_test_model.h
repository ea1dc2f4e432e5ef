// Test support: the part of an application model that the flows borrow,
// held as plain values a test sets and reads (the current session and
// folder, the phase, the strips, the settings in a scratch file, the error
// message, and counts of saves and other calls), with the main thread
// pumped by the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/app/flows/model_hooks.h"
#include "src/base/main_thread.h"
#include "src/base/settings_store.h"
#include "src/core/session/session.h"
#include "src/core/session/session_store.h"
#include "src/core/testing/temp_folder.h"

namespace corvel::app::testing {

class FlowTestModel {
 public:
  FlowTestModel() : settings(folder.path / "settings.json") {
    base::MainThread::markCurrentThreadAsMain();
    session = std::make_shared<core::Session>();
    strips = core::ChannelStrip::empty();
  }

  ModelHooks hooks() {
    ModelHooks h;
    h.session = [this] { return session; };
    h.folder = [this] { return sessionFolder; };
    h.store = [this] { return core::SessionStore(folder.path / "root"); };
    h.phase = [this] { return phase; };
    h.isViewer = [this] { return viewer; };
    h.save = [this] {
      ++saves;
      if (sessionFolder) core::SessionStore(folder.path / "root").save(session->snapshot(), *sessionFolder);
    };
    h.setErrorMessage = [this](std::string message) { errorMessage = std::move(message); };
    h.clientRoomFilesChanged = [this] { ++filesChanged; };
    h.strips = [this] { return strips; };
    h.setStrips = [this](std::vector<core::ChannelStrip> value) { strips = std::move(value); };
    h.saveStrips = [this] { ++stripSaves; };
    h.stripName = [this](int strip) {
      const auto& label = strips[static_cast<std::size_t>(strip)].label;
      return label.empty() ? "Mic " + std::to_string(strip + 1) : label;
    };
    h.clock = [this] { return clock; };
    h.hasPlayer = [this] { return player; };
    h.hasVideoPlayer = [this] { return videoPlayer; };
    h.seek = [this](double to) { seeks.push_back(to); };
    h.isPlaying = [this] { return playing; };
    h.seekVideoToPlayhead = [this] { ++videoSeeks; };
    h.preparePlayback = [this] { ++playbackPrepared; };
    h.selectedWords = [this] { return selection; };
    h.requestScroll = [this](std::int64_t word) { scrolls.push_back(word); };
    h.requestHighlight = [this](const base::Uuid& id) { highlights.push_back(id); };
    h.addCitationLookups = [this](int delta) { citationLookups += delta; };
    h.settings = [this]() -> base::SettingsStore& { return settings; };
    return h;
  }

  // A new session folder under the scratch root, saved once.
  std::filesystem::path makeFolder(const std::string& name) {
    const auto path = folder.path / "root" / name;
    std::filesystem::create_directories(path);
    core::SessionStore(folder.path / "root").save(session->snapshot(), path);
    return path;
  }

  // Pumps the main thread until `done` holds; `done` may also turn true on
  // another thread, so it is checked at least every 10 ms.
  static bool pumpUntil(const std::function<bool()>& done, double seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      base::MainThread::runUntil(done, std::chrono::milliseconds(10));
    }
    return true;
  }

  core::testing::TempFolder folder;
  base::SettingsStore settings;
  std::shared_ptr<core::Session> session;
  std::optional<std::filesystem::path> sessionFolder;
  FlowPhase phase = FlowPhase::ready;
  bool viewer = false;
  std::vector<core::ChannelStrip> strips;
  std::optional<std::string> errorMessage;
  double clock = 0;
  bool player = false;
  bool videoPlayer = false;
  bool playing = false;
  std::optional<core::WordRange> selection;
  int saves = 0;
  int stripSaves = 0;
  int filesChanged = 0;
  int videoSeeks = 0;
  int playbackPrepared = 0;
  int citationLookups = 0;
  std::vector<double> seeks;
  std::vector<std::int64_t> scrolls;
  std::vector<base::Uuid> highlights;
};

// Words of one speaker from `texts`, `step` seconds apart from `start`.
inline void addWords(core::Session& session, const std::vector<std::string>& texts, double start, double step = 0.5) {
  std::vector<core::Session::FinalWord> words;
  for (const auto& text : texts) {
    words.push_back({text, start, start + step * 0.8});
    start += step;
  }
  session.appendFinal(words);
}

}  // namespace corvel::app::testing
