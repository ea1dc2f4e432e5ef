// A room model for the client-room views' tests: real viewer and host state
// the test sets, and a log of the operations the views call.
#pragma once

#include <string>
#include <vector>

#include "src/app/ui/room/room_view_model.h"

namespace corvel::ui::testing {

// Sheet and room operations append a short word or phrase to calls in the order they arrive, so a
// test can compare the whole list. Most change no state: closeClientRoomSetup(), for one, leaves
// showsSetup as it was, and the test must change it itself.
class ScriptedRoom final : public RoomViewModel {
 public:
  app::ClientRoomViewer& clientViewer() override { return viewer; }
  void renameViewer(const std::string& name) override { calls.push_back("rename " + name); }
  void joinClientRoom(const std::string& name, const capture::LinkHostInfo& host) override {
    calls.push_back("join " + name + " @ " + host.name);
  }
  void continueLinkJoin(const std::string& name, std::optional<std::string> passcode) override {
    // A missing passcode is logged as "-", so "continue Ann -" means that none was given.
    calls.push_back("continue " + name + " " + passcode.value_or("-"));
  }
  void endLinkJoin() override { calls.push_back("endLinkJoin"); }
  void closeClientRoomSetup() override { calls.push_back("close"); }
  void leaveClientRoom() override { calls.push_back("leave"); }
  void pair(const std::string& code) override { calls.push_back("pair " + code); }
  void disconnectLink() override { calls.push_back("disconnect"); }

  const base::Observable<bool>& viewerSoundMuted() override { return muted; }
  // The sound setters change the observable, so subscribed views redraw, and they leave no entry
  // in calls.
  void setViewerSoundMuted(bool value) override { muted.set(value); }
  const base::Observable<double>& viewerSoundVolume() override { return volume; }
  void setViewerSoundVolume(double value) override { volume.set(value); }
  core::ViewerActivity viewerActivity() override { return activity; }
  void returnToLive() override { calls.push_back("live"); }
  void showClientRoomSetup() override { calls.push_back("setup"); }
  void openRoomSession(const core::SessionEntry& entry) override { calls.push_back("open " + entry.folder); }
  app::ClientRoomHost& clientRoom() override { return host; }
  // The host's published access wins; the plain access field answers only until host.access has a
  // value.
  core::RoomAccess roomAccess() override { return host.access.get().value_or(access); }
  bool internetJoiningSetUp() override { return internetSetUp; }
  void copyJoinLink(bool includePasscode) override { calls.push_back(includePasscode ? "copy" : "copy bare"); }
  void setPasscodeOn(bool on) override {
    calls.push_back(on ? "passcode on" : "passcode off");
    // Starts from the current access so that only the passcode changes. The result goes into
    // host.access, and from then on roomAccess() reads it from there. Turning the passcode on
    // brings back the same savedPasscode each time.
    auto a = roomAccess();
    a.passcode = on ? std::optional<std::string>(savedPasscode) : std::nullopt;
    host.access.set(a);
  }
  void newJoinLink() override { calls.push_back("new link"); }
  void cancelJoin() override {
    calls.push_back("cancel join");
    // Clearing the request notifies subscribers, so a join sheet presenter over this room closes
    // its sheet.
    host.joinRequest.set(std::nullopt);
  }

  app::ClientRoomViewer viewer;
  app::ClientRoomHost host;
  base::Observable<bool> muted{true};
  base::Observable<double> volume{0.8};
  // Not observable: changing it redraws nothing until some subscribed value changes.
  core::ViewerActivity activity;
  core::RoomAccess access{"abcdefghjkmnpqrs", std::nullopt};
  std::string savedPasscode = "482913";
  bool internetSetUp = true;
  std::vector<std::string> calls;
};

}  // namespace corvel::ui::testing
