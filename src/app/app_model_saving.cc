// Saving the shown session: snapshots written in order on the save queue, a
// save the disk refused kept and tried again until it is written, and which
// session is shown with which folder.
#include "src/app/app_model.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <limits>
#include <utility>

#include "src/app/app_model_companions.h"
#include "src/app/app_model_pipeline.h"
#include "src/base/dispatch_queue.h"
#include "src/base/json.h"
#include "src/base/settings_store.h"
#include "src/capture/link/file_transfer.h"
#include "src/capture/plain_reason.h"
#include "src/core/session/session.h"

namespace corvel::app {
namespace {

// A save refused with "no space" on a disk that has bytes free: what it
// lacks is room for another file. Reads the disk: off the main thread.
bool refusedForWantOfFiles(std::exception_ptr error, const std::filesystem::path& folder) {
  return error && DiskAlerts::errnoOf(error) == ENOSPC && DiskAlerts::holdsNoMoreFiles(folder);
}

// session.json took the save and markers.json did not.
bool onlyMarkersFailed(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const core::SessionStore::MarkersNotWritten&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace

void AppModel::save() {
  if (role_ == Role::viewer) return;
  if (!home_.session || !home_.folder) return;
  lastAutosave_ = base::Date::now();
  const bool recording = savesRecording();
  // A movie being recorded: its sync so far goes with every save.
  if (recording && companions_->noteRecordingVideoSync) companions_->noteRecordingVideoSync();
  // The snapshot is taken here, in order with the edits.
  auto data = std::make_shared<const core::SessionData>(home_.session->snapshot());
  home_.written = data;
  if (recording) noteReach(*home_.folder, {data->duration, data->words.size()});
  writeSession(std::move(data), *home_.folder, true);
}

void AppModel::writeSession(std::shared_ptr<const core::SessionData> data, const std::filesystem::path& folder,
                            bool tellRoom) {
  const std::uint64_t write = ++writes_;
  ++queuedSaves_;
  lastWrite_[folder] = write;
  inFlight_[folder] = data;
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
    const bool noMoreFiles = refusedForWantOfFiles(error, folder);
    post([folder, write, data, tellRoom, error, noMoreFiles](AppModel& m) {
      m.saveOutcome(folder, write, data, tellRoom, error, noMoreFiles);
    });
  });
}

void AppModel::saveOutcome(const std::filesystem::path& folder, std::uint64_t write,
                           std::shared_ptr<const core::SessionData> data, bool tellRoom, std::exception_ptr error,
                           bool noMoreFiles) {
  if (!error && tellRoom) call(companions_->clientRoomSessionSaved);
  // A later write to the same folder is on its way: its outcome decides.
  if (lastWrite_[folder] != write) return;
  inFlight_.erase(folder);
  const bool documentSaved = onlyMarkersFailed(error);
  if (!error || documentSaved) {
    // Only what a question at Quit may need: the open session's and those still waiting.
    savedData_[folder] = data;
    std::erase_if(savedData_, [&](const auto& entry) {
      return entry.first != folder && entry.first != home_.folder && !unsaved_.count(entry.first);
    });
    // The disk holds as much as was noted of a recording no longer running.
    if (const auto noted = notedReaches(); noted.count(folder) > 0 && !(savesRecording() && home_.folder == folder)) {
      const auto& reach = noted.at(folder);
      if (data->duration >= reach.duration && data->words.size() >= reach.words) forgetReach(folder);
    }
  }
  if (!error) {
    const bool waited = unsaved_.erase(folder) > 0;
    if (waited && unsaved_.empty()) report("autosave", std::nullopt);
    return;
  }
  // A folder whose disk went away is not there to save to: the band says so
  // already, and nothing waits for it (no retry, nothing to hold Quit).
  if (goneFolders_.contains(folder) || lostFolders_.contains(folder)) return;
  auto& entry = unsaved_[folder];
  entry.data = std::move(data);
  entry.tellRoom = entry.tellRoom || tellRoom;
  entry.retryAt = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() + 2.0;
  // Saves happen on their own every few seconds: the failure waits to be
  // read rather than taking the operator's next click, one line whatever
  // the number of tries, and the session is written as soon as it can be.
  auto reason = capture::plainReason(error, "The folder couldn't be written to.");
  std::string sentence = noMoreFiles ? std::string(DiskAlerts::noMoreFiles) : reason.sentence;
  if (!sentence.empty()) sentence[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sentence[0])));
  // The document took the save: what is not saved is the editor markers
  // beside it, tried again with the next save like the document.
  if (documentSaved) {
    report("autosave",
           "Autosave failed: the session is saved, but its editor markers (markers.json) are not: " + sentence +
               " Corvel tries again every few seconds.",
           false, reason.details);
    return;
  }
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

bool AppModel::savesRecording() const {
  const auto k = phase_->kind;
  // Nothing else can be opened while a stop runs.
  return k == Phase::Kind::recording || k == Phase::Kind::interrupted || operation_ == Operation::stopping;
}

std::map<std::filesystem::path, RecordingReach> AppModel::notedReaches() const {
  std::map<std::filesystem::path, RecordingReach> out;
  const auto stored = settings_->get(reachesKey);
  if (!stored || !stored->is_object()) return out;
  for (const auto& [folder, value] : stored->items()) {
    try {
      out[folder] = {value.at("duration").get<double>(), value.at("words").get<std::size_t>()};
    } catch (const std::exception&) {
      // A note that does not read is no note.
    }
  }
  return out;
}

namespace {
base::Json reachesJson(const std::map<std::filesystem::path, RecordingReach>& reaches) {
  auto out = base::Json::object();
  for (const auto& [folder, reach] : reaches) {
    out[folder.string()] = {{"duration", reach.duration}, {"words", reach.words}};
  }
  return out;
}
}  // namespace

void AppModel::noteReach(const std::filesystem::path& folder, RecordingReach reach) {
  auto reaches = notedReaches();
  if (reaches[folder] == reach) return;
  reaches[folder] = reach;
  // Written by the settings' own writer: a save never waits on a disk.
  settings_->setLater(reachesKey, reachesJson(reaches));
}

void AppModel::forgetReach(const std::filesystem::path& folder) {
  auto reaches = notedReaches();
  if (reaches.erase(folder) == 0) return;
  settings_->setLater(reachesKey, reachesJson(reaches));
}

void AppModel::forgetReachesBut(const std::vector<std::filesystem::path>& unfinished) {
  auto reaches = notedReaches();
  const auto before = reaches.size();
  std::erase_if(reaches, [&](const auto& entry) {
    return std::find(unfinished.begin(), unfinished.end(), entry.first) == unfinished.end() &&
           !(savesRecording() && home_.folder == entry.first);
  });
  if (reaches.size() != before) settings_->setLater(reachesKey, reachesJson(reaches));
  auto restored = restoredFolders();
  if (std::erase_if(restored, [&](const auto& folder) {
        return std::find(unfinished.begin(), unfinished.end(), folder) == unfinished.end();
      }) > 0) {
    auto list = base::Json::array();
    for (const auto& folder : restored) list.push_back(folder.string());
    settings_->setLater(restoredKey, list);
  }
}

std::vector<std::filesystem::path> AppModel::restoredFolders() const {
  std::vector<std::filesystem::path> out;
  const auto stored = settings_->get(restoredKey);
  if (!stored || !stored->is_array()) return out;
  for (const auto& folder : *stored) {
    if (folder.is_string()) out.emplace_back(folder.get<std::string>());
  }
  return out;
}

void AppModel::noteRestored(const std::filesystem::path& folder) {
  auto restored = restoredFolders();
  if (std::find(restored.begin(), restored.end(), folder) != restored.end()) return;
  auto list = base::Json::array();
  for (const auto& f : restored) list.push_back(f.string());
  list.push_back(folder.string());
  settings_->setLater(restoredKey, list);
}

void AppModel::flushSaves() {
  saveQueue_->sync([] {});
  // A session not open is written in turn with the other writers of stored
  // sessions: the save queue hands such writes on to theirs.
  capture::FileTransfer::sessionFilesQueue().sync([] {});
}

void AppModel::writeStored(const std::filesystem::path& folder, std::function<void()> work) {
  std::shared_ptr<const core::SessionData> waiting;
  std::uint64_t write = 0;
  ++queuedSaves_;
  if (auto it = unsaved_.find(folder); it != unsaved_.end()) {
    waiting = it->second.data;
    it->second.retryAt = std::numeric_limits<double>::infinity();
    write = ++writes_;
    lastWrite_[folder] = write;
  }
  saveQueue_->async([work = std::move(work), waiting, write, folder, store = store_.get(), post = poster()]() mutable {
    capture::FileTransfer::sessionFilesQueue().async([work = std::move(work), waiting, write, folder, store, post] {
      if (waiting) {
        std::exception_ptr error;
        try {
          store->save(*waiting, folder);
        } catch (const std::exception&) {
          error = std::current_exception();
        }
        const bool noMoreFiles = refusedForWantOfFiles(error, folder);
        post([folder, write, waiting, error, noMoreFiles](AppModel& m) {
          m.saveOutcome(folder, write, waiting, false, error, noMoreFiles);
        });
        if (error) return;
      }
      work();
    });
  });
}

void AppModel::flushAlignment() { alignmentQueue_->sync([] {}); }

}  // namespace corvel::app
