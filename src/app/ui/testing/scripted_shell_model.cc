/*
 * Carries out the model operations that need more than a one-line body, and the answers of the key
 * store. Many operations write their name and arguments into the call log and then change the
 * observable a view watches, so a test can check both. The key store wraps its operations in
 * closures and passes them through run(), which calls or queues them; the stored key is therefore
 * read when the answer is given, not when it is asked for.
 */
#include "src/app/ui/testing/scripted_shell_model.h"

#include <algorithm>

namespace corvel::ui::testing {

ScriptedShellModel::ScriptedShellModel(Role role) : role_(role) {
  sessionValue.set(std::make_shared<core::Session>());
}

bool ScriptedShellModel::called(const std::string& name) const { return count(name) > 0; }

std::size_t ScriptedShellModel::count(const std::string& name) const {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
}

void ScriptedShellModel::save() {
  calls.push_back("save");
  // The title is copied now, so a later rename does not alter what this save recorded. Without a
  // session an empty string keeps this list in step with the "save" entries.
  savedTitles.push_back(sessionValue.get() ? sessionValue.get()->title().get() : std::string());
}

void ScriptedShellModel::setShootFolder(std::optional<std::filesystem::path> f) {
  calls.push_back(f ? "setShootFolder(" + f->string() + ")" : "setShootFolder(none)");
  shootFolderValue.set(std::move(f));
}

void ScriptedShellModel::setTimecodeChannel(std::optional<int> c) {
  if (isBusy(phaseValue.get())) return;
  timecodeChannelValue.set(c);
}

bool ScriptedShellModel::canMarkTake() const {
  if (role_ == Role::viewer) return false;
  return selectedWordsValue.get().has_value() || phaseValue.get() == PhaseKind::recording;
}

void ScriptedShellModel::markTake(core::TakeMark::Kind kind) {
  calls.push_back(kind == core::TakeMark::Kind::stop ? "markTake(stop)" : "markTake(new)");
}

void ScriptedShellModel::showClientRoomSetup() {
  calls.push_back("showClientRoomSetup");
  viewerShowsSetupValue.set(true);
}

void ScriptedShellModel::joinByLink(const std::string& room, const std::optional<std::string>& passcode) {
  calls.push_back("joinByLink(" + room + (passcode ? "," + *passcode : std::string()) + ")");
}

void ScriptedShellModel::setHeadphoneDeviceUID(std::optional<std::string> uid) {
  headphoneDeviceUIDValue.set(uid);
  if (!uid) headphoneDeviceNameValue.set(std::nullopt);
}

bool ScriptedShellModel::headphoneDeviceMissing() const {
  const auto& uid = headphoneDeviceUIDValue.get();
  if (!uid) return false;
  // Looks in the refreshed list, not in outputDevicesPresent, so a chosen device counts as missing
  // until refreshOutputDevices() has copied it over.
  const auto& list = outputDevicesValue.get();
  return std::none_of(list.begin(), list.end(), [&](const capture::AudioDevice& d) { return d.uid == *uid; });
}

void ScriptedShellModel::setCompressor(const core::CompressorSettings& s) {
  calls.push_back("setCompressor");
  compressorValue.set(s);
}

void ScriptedShellModel::setInternetSharing(bool v) {
  calls.push_back(v ? "setInternetSharing(true)" : "setInternetSharing(false)");
  internetSharingValue = v;
}

void ScriptedShellModel::forgetViewer(const std::string& id) {
  calls.push_back("forgetViewer(" + id + ")");
  // Edits a copy and sets it back whole, so that the change goes through the observable. An
  // unknown id leaves the entries as they were.
  auto list = rememberedViewersValue.get();
  std::erase_if(list, [&](const RememberedViewer& v) { return v.id == id; });
  rememberedViewersValue.set(std::move(list));
}

void ScriptedShellModel::forgetViewerMachines(std::function<void()> done) {
  calls.push_back("forgetViewerMachines");
  rememberedViewersValue.set({});
  forgetDone = std::move(done);
}

void MemoryKeyVault::run(std::function<void()> call) {
  if (holdAnswers) {
    held_.push_back(std::move(call));
  } else {
    call();
  }
}

size_t MemoryKeyVault::answerHeld() {
  // Taken out of the member first: a callback may ask the vault again while the loop runs, and its
  // call then waits in the emptied queue for the next answerHeld() instead of growing the vector
  // being walked.
  auto calls = std::move(held_);
  held_.clear();
  for (auto& call : calls) call();
  return calls.size();
}

void MemoryKeyVault::check(std::function<void(Check)> done) {
  run([this, done = std::move(done)] { done({stored.has_value(), place}); });
}

void MemoryKeyVault::save(const std::string& key, std::function<void(Saved)> done) {
  run([this, key, done = std::move(done)] {
    if (failNextSave) {
      // Cleared before the callback, so a retry made from inside it succeeds. The key stored
      // earlier stays in place.
      failNextSave = false;
      done({false, stored.has_value(), place, "the keyring refused the key"});
      return;
    }
    stored = key;
    done({true, true, place, {}});
  });
}

void MemoryKeyVault::remove(std::function<void()> done) {
  run([this, done = std::move(done)] {
    stored.reset();
    done();
  });
}

}  // namespace corvel::ui::testing
