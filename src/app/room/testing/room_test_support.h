// Test support for the client room: a viewer process's model and room (no
// audio devices of its own), with its own settings, cache and keys.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "src/app/notes/chat_room.h"
#include "src/app/room/client_room.h"
#include "src/app/testing/app_test_support.h"
#include "src/base/main_thread.h"
#include "src/capture/link/viewer_keys.h"
#include "src/platform/audio/file_audio_backend.h"
#include "src/platform/net/discovery.h"

namespace corvel::app::testing {

// A room's options as a test machine has them: everything it keeps under
// `folder`, viewers' keys in memory, sound to the null output.
inline ClientRoom::Options roomOptions(const std::filesystem::path& folder,
                                       std::shared_ptr<platform::Discovery> discovery, std::string computer) {
  ClientRoom::Options o;
  o.discovery = std::move(discovery);
  o.computerName = std::move(computer);
  o.photosFolder = folder / "Photos";
  o.rememberedKeysFile = folder / "remembered.json";
  o.viewerKeys = std::make_shared<capture::MemoryViewerKeys>();
  o.cacheRoot = folder / "cache";
  o.openSoundOutput = [] {
    return platform::AudioBackend::current()->openPlayback(platform::FileAudioBackend::nullOutputUid, 24'000, {});
  };
  return o;
}

struct RoomViewer {
  // `adjust` changes the room's options before the room is made.
  RoomViewer(std::shared_ptr<platform::Discovery> discovery, const std::string& name,
             const std::function<void(ClientRoom::Options&)>& adjust = nullptr)
      : settings(folder.path / "settings.json") {
    settings.set("clientRoom.name", name);
    AppModel::Options o;
    o.role = AppModel::Role::viewer;
    o.settings = &settings;
    o.prompts = std::make_shared<ScriptedPrompts>();
    o.speechEngine = std::make_shared<platform::testing::ScriptedSpeechEngine>();
    o.defaultRoot = folder.path / "Podcast Transcripts";
    o.askForShoot = false;
    o.playbackOutputUid = platform::FileAudioBackend::nullOutputUid;
    model = std::make_unique<AppModel>(o);
    auto options = roomOptions(folder.path, std::move(discovery), name + "'s Mac");
    if (adjust) adjust(options);
    room = std::make_unique<ClientRoom>(*model, std::move(options));
    model->launch();
  }
  ~RoomViewer() {
    room.reset();
    model.reset();
    base::MainThread::runPending();
  }
  ClientRoomViewer& v() { return room->clientViewer(); }
  bool is(capture::LinkClientState::Kind kind) { return v().state->kind == kind; }
  bool connected() { return is(capture::LinkClientState::Kind::connected); }

  core::testing::TempFolder folder;
  base::SettingsStore settings;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<ClientRoom> room;
};

// The notes area's chat on a room, attached as the application attaches it.
struct ChatOf {
  ChatOf(ClientRoom& owner, std::optional<base::Uuid> viewerID) : owner(owner), room(state, viewerID, nullptr) {
    owner.attachChat(&room);
  }
  ~ChatOf() { owner.detachChat(&room); }
  ClientRoom& owner;
  ChatState state;
  ChatRoom room;
};

}  // namespace corvel::app::testing
