// What the client-room views need of the application: the viewer's state
// and the operations the viewer's sheet calls, with the application
// model's names. Qt-free; main thread only. The application's ClientRoom
// answers it (ClientRoomViewModel); tests script it.
#pragma once

#include <optional>
#include <string>

#include "src/app/app_model.h"
#include "src/app/room/client_room.h"
#include "src/app/room/client_room_viewer.h"

namespace corvel::ui {

class RoomViewModel {
 public:
  virtual ~RoomViewModel() = default;

  virtual app::ClientRoomViewer& clientViewer() = 0;
  virtual void renameViewer(const std::string& name) = 0;
  virtual void joinClientRoom(const std::string& name, const capture::LinkHostInfo& host) = 0;
  virtual void continueLinkJoin(const std::string& name, std::optional<std::string> passcode) = 0;
  virtual void endLinkJoin() = 0;
  virtual void closeClientRoomSetup() = 0;
  virtual void leaveClientRoom() = 0;
  // The viewer's link client: the pairing code typed, and Cancel's disconnect.
  virtual void pair(const std::string& code) = 0;
  virtual void disconnectLink() = 0;

  // The viewer's controls: live sound, the way back to live, the host's sessions.
  virtual const base::Observable<bool>& viewerSoundMuted() = 0;
  virtual void setViewerSoundMuted(bool muted) = 0;
  virtual const base::Observable<double>& viewerSoundVolume() = 0;
  virtual void setViewerSoundVolume(double volume) = 0;
  virtual core::ViewerActivity viewerActivity() = 0;
  virtual void returnToLive() = 0;
  virtual void showClientRoomSetup() = 0;
  virtual void openRoomSession(const core::SessionEntry& entry) = 0;

  // The recording machine's room.
  virtual app::ClientRoomHost& clientRoom() = 0;
  virtual core::RoomAccess roomAccess() = 0;
  // Whether this computer has the services that bring viewers in over the internet.
  virtual bool internetJoiningSetUp() = 0;
  virtual void copyJoinLink(bool includePasscode) = 0;
  virtual void setPasscodeOn(bool on) = 0;
  virtual void newJoinLink() = 0;
  virtual void cancelJoin() = 0;
};

// The application's room behind the views.
class ClientRoomViewModel final : public RoomViewModel {
 public:
  ClientRoomViewModel(app::ClientRoom& room, app::AppModel& model) : room_(room), model_(model) {}
  app::ClientRoomViewer& clientViewer() override { return room_.clientViewer(); }
  void renameViewer(const std::string& name) override { room_.renameViewer(name); }
  void joinClientRoom(const std::string& name, const capture::LinkHostInfo& host) override {
    room_.joinClientRoom(name, host);
  }
  void continueLinkJoin(const std::string& name, std::optional<std::string> passcode) override {
    room_.continueLinkJoin(name, std::move(passcode));
  }
  void endLinkJoin() override { room_.endLinkJoin(); }
  void closeClientRoomSetup() override { room_.closeClientRoomSetup(); }
  void leaveClientRoom() override { room_.leaveClientRoom(); }
  void pair(const std::string& code) override { room_.pair(code); }
  void disconnectLink() override {
    if (auto& link = room_.clientViewer().link) link->disconnect();
  }
  const base::Observable<bool>& viewerSoundMuted() override { return model_.viewerSoundMuted(); }
  void setViewerSoundMuted(bool muted) override { model_.setViewerSoundMuted(muted); }
  const base::Observable<double>& viewerSoundVolume() override { return model_.viewerSoundVolume(); }
  void setViewerSoundVolume(double volume) override { model_.setViewerSoundVolume(volume); }
  core::ViewerActivity viewerActivity() override { return room_.viewerActivity(); }
  void returnToLive() override { room_.returnToLive(); }
  void showClientRoomSetup() override { room_.showClientRoomSetup(); }
  void openRoomSession(const core::SessionEntry& entry) override { room_.openRoomSession(entry); }
  app::ClientRoomHost& clientRoom() override { return room_.clientRoom(); }
  core::RoomAccess roomAccess() override { return room_.roomAccess(); }
  bool internetJoiningSetUp() override { return room_.internetJoiningSetUp(); }
  void copyJoinLink(bool includePasscode) override { room_.copyJoinLink(includePasscode); }
  void setPasscodeOn(bool on) override { room_.setPasscodeOn(on); }
  void newJoinLink() override { room_.newJoinLink(); }
  void cancelJoin() override { room_.cancelJoin(); }

 private:
  app::ClientRoom& room_;
  app::AppModel& model_;
};

}  // namespace corvel::ui
