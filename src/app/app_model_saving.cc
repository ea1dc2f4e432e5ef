// Saving the shown session: snapshots written in order on the save queue, a
// save the disk refused kept and tried again until it is written, and which
// session is shown with which folder.
#include "src/app/app_model.h"

#include <cctype>
#include <chrono>
#include <limits>
#include <utility>

#include "src/app/app_model_pipeline.h"
#include "src/base/dispatch_queue.h"
#include "src/capture/plain_reason.h"
#include "src/core/session/session.h"

namespace corvel::app {

void AppModel::save() {
  if (role_ == Role::viewer) return;
  if (!home_.session || !home_.folder) return;
  lastAutosave_ = base::Date::now();
  // The snapshot is taken here, in order with the edits.
  auto data = std::make_shared<const core::SessionData>(home_.session->snapshot());
  home_.written = data;
  writeSession(std::move(data), *home_.folder, true);
}

void AppModel::writeSession(std::shared_ptr<const core::SessionData> data, const std::filesystem::path& folder,
                            bool tellRoom) {
  const std::uint64_t write = ++writes_;
  lastWrite_[folder] = write;
  // A newer snapshot replaces one still waiting to be written.
  if (auto it = unsaved_.find(folder); it != unsaved_.end()) {
    it->second.data = data;
    it->second.tellRoom = it->second.tellRoom || tellRoom;
    it->second.retryAt = std::numeric_limits<double>::infinity();
  }
  // Encoding and writing go to the save queue so a long transcript never
  // holds the main thread; the queue keeps the writes in order.
  saveQueue_->async([data = std::move(data), store = store_.get(), folder, tellRoom, write, post = poster()] {
    std::exception_ptr error;
    try {
      store->save(*data, folder);
    } catch (const std::exception&) {
      error = std::current_exception();
    }
    post([folder, write, data, tellRoom, error](AppModel& m) { m.saveOutcome(folder, write, data, tellRoom, error); });
  });
}

void AppModel::saveOutcome(const std::filesystem::path& folder, std::uint64_t write,
                           std::shared_ptr<const core::SessionData> data, bool tellRoom, std::exception_ptr error) {
  if (!error && tellRoom) call(companions_->clientRoomSessionSaved);
  // A later write to the same folder is on its way: its outcome decides.
  if (lastWrite_[folder] != write) return;
  if (!error) {
    // Only what a question at Quit may need: the open session's and those still waiting.
    savedData_[folder] = data;
    std::erase_if(savedData_, [&](const auto& entry) {
      return entry.first != folder && entry.first != home_.folder && !unsaved_.count(entry.first);
    });
    const bool waited = unsaved_.erase(folder) > 0;
    if (waited && unsaved_.empty()) report("autosave", std::nullopt);
    return;
  }
  // A folder whose disk went away is not there to save to: the band says so
  // already, and nothing waits for it (no retry, nothing to hold Quit).
  if (goneFolders_.contains(folder)) return;
  auto& entry = unsaved_[folder];
  entry.data = std::move(data);
  entry.tellRoom = entry.tellRoom || tellRoom;
  entry.retryAt = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() + 2.0;
  // Saves happen on their own every few seconds: the failure waits to be
  // read rather than taking the operator's next click, one line whatever
  // the number of tries, and the session is written as soon as it can be.
  auto reason = capture::plainReason(error, "The folder couldn't be written to.");
  std::string sentence = reason.sentence;
  if (!sentence.empty()) sentence[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sentence[0])));
  report("autosave", "The session isn't saved yet: " + sentence + " Corvel tries again every few seconds.", false,
         reason.details);
}

void AppModel::retryUnsaved() {
  const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  for (auto& [folder, entry] : unsaved_) {
    if (now < entry.retryAt) continue;
    entry.retryAt = std::numeric_limits<double>::infinity();
    writeSession(entry.data, folder, entry.tellRoom);
  }
}

void AppModel::showSession(std::shared_ptr<core::Session> session, std::optional<std::filesystem::path> folder,
                           bool saveOutgoing) {
  auto outgoing = std::exchange(home_, Home{session, folder, nullptr});
  if (session && folder) home_.written = std::make_shared<const core::SessionData>(session->snapshot());
  if (saveOutgoing && role_ == Role::host && outgoing.session && outgoing.folder &&
      (outgoing.session != session || outgoing.folder != folder)) {
    // An edit not yet written (a title typed just before) stays with its session.
    auto now = std::make_shared<const core::SessionData>(outgoing.session->snapshot());
    if (!outgoing.written || !(*now == *outgoing.written)) writeSession(std::move(now), *outgoing.folder, false);
  }
  // Both values change before anyone is told: an observer of either sees
  // the new session with its own folder.
  const bool newFolder = folder_.get() != folder;
  auto setFolder = [&] {
    if (newFolder) folder_.modify([&](auto& f) { f = folder; });
  };
  if (session_.get() != session) {
    session_.modify([&](auto& s) {
      s = session;
      setFolder();
    });
  } else {
    setFolder();
  }
}

void AppModel::flushSaves() { saveQueue_->sync([] {}); }

void AppModel::flushAlignment() { alignmentQueue_->sync([] {}); }

}  // namespace corvel::app
