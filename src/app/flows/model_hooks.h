// What the application model lends to the components that carry its flows
// (video input, line-up, cook sync, search, edits, citations, speaker
// clean-up, exports, strip photos).
//
// A component keeps no copy of the model's state: it reads the current
// session, folder, phase and strips through these callbacks each time it
// needs them and changes them back through the model. The model fills the
// hooks once when it makes its components; a test fills only those that the
// component under test uses. Every hook is called on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/settings_store.h"
#include "src/core/session/session.h"
#include "src/core/session/session_store.h"
#include "src/core/timing/channel_strip.h"

namespace corvel::app {

// The model's phase as the flows need to know it.
enum class FlowPhase { preparing, failed, ready, recording, interrupted, stopped };

struct ModelHooks {
  // The current session, shared so that a long operation can finish on the
  // session it started with after another one was opened.
  std::function<std::shared_ptr<core::Session>()> session;
  std::function<std::optional<std::filesystem::path>()> folder;
  std::function<core::SessionStore()> store;
  std::function<FlowPhase()> phase;
  // This process runs as a client-room viewer.
  std::function<bool()> isViewer = [] { return false; };
  // Saves the current session to its folder (reports its own failure).
  std::function<void()> save;
  std::function<void(std::string)> setErrorMessage;
  // Why the disk that holds a folder made no file there when it is known
  // from the disk itself (it can make no more files); reads the disk.
  std::function<std::optional<std::string>(const std::filesystem::path&)> whyNoFile = [](const auto&) {
    return std::optional<std::string>();
  };
  // A failure nobody asked about (a device that went away mid-recording),
  // said where it stays until read instead of in an alert.
  std::function<void(std::string)> report = [](std::string) {};
  // News the operator reads and dismisses, such as where a finished export
  // went; not an error.
  std::function<void(std::string)> inform = [](std::string) {};
  // Viewers are told that the session files changed.
  std::function<void()> clientRoomFilesChanged = [] {};

  // The channel strips of the chosen input device.
  std::function<std::vector<core::ChannelStrip>()> strips;
  std::function<void(std::vector<core::ChannelStrip>)> setStrips;
  std::function<void()> saveStrips = [] {};
  // A strip's display name ("Mic N" when its label is empty).
  std::function<std::string(int)> stripName;

  // The recording clock, seconds.
  std::function<double()> clock = [] { return 0.0; };
  // Playback of the opened session.
  std::function<bool()> hasPlayer = [] { return false; };
  std::function<bool()> hasVideoPlayer = [] { return false; };
  std::function<bool()> streamsPast = [] { return false; };
  std::function<void(double)> seek = [](double) {};
  std::function<bool()> isPlaying = [] { return false; };
  // Seeks the session's video player to the video time of the playhead.
  std::function<void()> seekVideoToPlayhead = [] {};
  std::function<void()> preparePlayback = [] {};

  // The transcript's word selection.
  std::function<std::optional<core::WordRange>()> selectedWords = [] { return std::optional<core::WordRange>(); };
  // Requests to the transcript view (scroll a word into view) and to the
  // citations panel (highlight a card); the model gives each a fresh token.
  std::function<void(std::int64_t)> requestScroll = [](std::int64_t) {};
  std::function<void(const base::Uuid&)> requestHighlight = [](const base::Uuid&) {};
  // Raises or lowers the count of citation lookups in flight.
  std::function<void(int)> addCitationLookups = [](int) {};

  // The settings store (user defaults).
  std::function<base::SettingsStore&()> settings;
};

// Whole milliseconds of a number of seconds, halves away from zero.
long long wholeMilliseconds(double seconds);

// Lines joined by single line feeds, none after the last.
std::string joinLines(const std::vector<std::string>& lines);

// The index of the last word that starts at or before `time`, if any.
std::optional<std::int64_t> lastWordStartingBy(const std::vector<core::Word>& words, double time);

}  // namespace corvel::app
