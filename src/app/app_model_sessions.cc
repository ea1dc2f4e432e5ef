// Sessions and the shoot folder: where today's files go, the offer to
// restore a recording that was cut off, opening sessions, deleting
// recordings, and the empty session a viewer starts from.
#include "src/app/app_model.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "src/app/app_model_pipeline.h"
#include "src/app/restore_reading.h"
#include "src/app/trash.h"
#include "src/base/settings_store.h"
#include "src/core/session/session.h"
#include "src/core/session/shoot_maker.h"

namespace corvel::app {

void AppModel::askWhereTodaysFilesGo() {
  const auto today = base::Date::now();
  const auto defaultName = core::ShootMaker::name(today);
  const auto templateFolder = shootTemplate_ ? *shootTemplate_ : core::ShootMaker::templateFolder();
  AppPrompts::FolderPanel panel;
  panel.prompt = "Make Shoot Here";
  std::error_code error;
  // Without the template on this computer the shoot is a new folder holding
  // only its sessions folder: the text says so rather than naming a template.
  panel.message = std::filesystem::is_directory(templateFolder, error)
                      ? "Where should today's files go? Name the shoot below: Corvel makes it there from 00_Example "
                        "Project (or opens it if it's already there)."
                      : "Where should today's files go? Name the shoot below: Corvel makes a new folder of that name "
                        "there, with a folder for its sessions inside (or opens it if it's already there).";
  panel.canCreateFolders = true;
  panel.nameLabel = "Shoot name:";
  panel.name = defaultName;
  if (auto parent = settings_->getString("shootParent")) {
    panel.directory = std::filesystem::path(*parent);
  } else {
    panel.directory = templateFolder.parent_path();
  }
  // A panel asked to open in a folder that is not there would open in the
  // program's working folder: the home folder is the better start.
  if (!std::filesystem::is_directory(*panel.directory, error)) {
    const char* home = std::getenv("HOME");
    panel.directory = std::filesystem::path(home != nullptr && home[0] != '\0' ? home : "/");
  }
  const auto answer = prompts_->chooseFolder(panel);
  if (!answer) return;
  const auto name = core::ShootMaker::folderName(answer->name, today);
  try {
    const auto shoot = core::ShootMaker::make(answer->folder, name, templateFolder);
    setShootFolder(shoot);
    settings_->set("shootParent", answer->folder.string());
  } catch (const std::exception& e) {
    errorMessage_.set("Couldn't make " + name + " in " + answer->folder.filename().string() + ": " + describe(e) +
                      ". Sessions are saved in the last shoot folder.");
  }
}

void AppModel::offerRestore() {
  if (role_ != Role::host) return;
  restorePending_ = true;
  // Every file of the session is read back whole before the question: a
  // long session takes a while, so it is read beside the main thread and
  // the launch goes on meanwhile.
  alignmentQueue_->async([store = store_.get(), noted = notedReaches(), restored = restoredFolders(), post = poster()] {
    // What killed writers left half-written goes before anything is read
    // or offered: the files they were replacing are whole.
    store->sweepEndedWriters();
    std::optional<RestoreOffer> offer;
    const auto unfinished = store->unfinishedSessions();
    // One restored already stays unfinished until its files read back whole:
    // it is not offered again.
    const auto next = std::find_if(unfinished.begin(), unfinished.end(), [&](const auto& folder) {
      return std::find(restored.begin(), restored.end(), folder) == restored.end();
    });
    if (next != unfinished.end()) {
      const auto& folder = *next;
      try {
        // A recording whose document the disk never took is offered with
        // what its files hold.
        const bool withoutDocument = core::SessionStore::holdsRecordingWithoutDocument(folder);
        auto data = withoutDocument ? RestoreReading::withoutDocument(folder) : store->load(folder);
        const auto it = noted.find(folder);
        auto reading = RestoreReading::read(folder, data, it == noted.end() ? std::nullopt : std::optional(it->second));
        reading.documentSaved = !withoutDocument;
        offer = RestoreOffer{folder, std::move(data), std::move(reading)};
      } catch (const std::exception&) {
        // A session that cannot be loaded is not offered.
      }
    }
    post([offer = std::move(offer), unfinished](AppModel& m) {
      // Notes of recordings no longer unfinished are done with.
      m.forgetReachesBut(unfinished);
      if (offer) m.askToRestore(*offer);
      m.restoreSettled();
    });
  });
}

void AppModel::askToRestore(const RestoreOffer& offer) {
  // Recording or opening began while the files were read: the offer waits
  // for the next start, as nothing was written.
  if (!canOpenSession()) return;
  const auto& folder = offer.folder;
  AppPrompts::Alert alert;
  alert.message = "Restore the unfinished session from " + folder.filename().string() + "?";
  alert.informative = offer.reading.told();
  alert.buttons = {"Restore", "Not Now"};
  // Nothing is written before the operator answers: a second crash while
  // the question is up, or "Not Now", leaves the offer for the next start.
  if (prompts_->alert(alert) != 0 || !canOpenSession()) return;
  // The session reaches as far as the recording went; what its files lack
  // stays with it as its gaps. Complete only when every file read back
  // whole, so that its gaps are all it lacks. Files a kill left carry no
  // sums: the question's read screened every packet of them. One of a kind
  // it could not screen is read back whole afterwards, in the background,
  // the session a stopped one meanwhile, that read deciding.
  auto data = offer.data;
  data.duration = offer.reading.reach;
  data.mediaGaps = offer.reading.gaps.empty() ? std::nullopt : std::optional(offer.reading.gaps);
  data.isCompleted = offer.reading.complete && offer.reading.vouched;
  data.recordingEnd = offer.reading.vouched ? core::RecordingEnd::checked : core::RecordingEnd::stopped;
  auto session = std::make_shared<core::Session>(data);
  session->markWordsOverGaps(offer.reading.gaps, core::SessionStore::audioFile);
  showSession(session, folder);
  clock_.set(data.duration);
  phase_.set(Phase::stopped());
  // Answered: not offered again. The note of how far it went goes once the
  // disk holds as much.
  if (!data.isCompleted) noteRestored(folder);
  writeSession(std::make_shared<const core::SessionData>(session->snapshot()), folder, false);
  if (const auto missing = offer.reading.lacking()) {
    report("restore", "Restored " + folder.filename().string() + " after the app closed while " +
                          (offer.reading.stopped ? "the recording was being stopped. " : "recording. ") + *missing);
  }
  preparePlayback();
  writeAlignmentIfMissing(folder);
  if (data.recordingEnd == core::RecordingEnd::stopped) readBackRestored(folder, session);
}

void AppModel::readBackRestored(const std::filesystem::path& folder, std::shared_ptr<core::Session> session) {
  // The check a Stop makes, without a word unless a file is not whole. A
  // program that ends first leaves the session stopped and unchecked: the
  // next start finishes it.
  auto check = std::make_shared<RecordingCheck>();
  checks_.push_back(check);
  checkingFiles_.set(true);
  const bool synced = session->videoSync().get().has_value();
  checking_->async([folder, session = std::move(session), check, synced, post = poster()] {
    auto files = recordedFilesIn(folder);
    // Cut off, as the restore's read took them: what one lacks is the cut's.
    for (auto& f : files) f.troubled = true;
    readRecordedFiles(folder, files, {});
    // Pictures that no save placed against the sound can't be played in
    // step: the session stays short of whole, however its files read.
    const bool unplaced = !synced && std::any_of(files.begin(), files.end(), [](const RecordedFile& f) {
      return f.video && f.reading.frames > 0;
    });
    post([folder, session, check, files = std::move(files), unplaced](AppModel& m) {
      m.checkEnded(check);
      m.applyCheck(folder, session, files, unplaced, nullptr);
    });
  });
}

void AppModel::setShootFolder(std::optional<std::filesystem::path> folder) {
  shootFolder_.set(folder);
  if (folder) {
    settings_->set("shootFolder", folder->string());
    store_.set(std::make_shared<const core::SessionStore>(core::SessionStore::forShoot(*folder)));
  } else {
    settings_->remove("shootFolder");
    store_.set(std::make_shared<const core::SessionStore>(defaultRoot_));
  }
  call(companions_->clientRoomShootChanged);
}

void AppModel::chooseShootFolder() {
  AppPrompts::FolderPanel panel;
  panel.prompt = "Use Shoot";
  panel.message = "Choose the shoot folder (made from 00_Example Project).";
  if (auto answer = prompts_->chooseFolder(panel)) setShootFolder(answer->folder);
}

bool AppModel::canOpenSession() const {
  const auto k = phase_->kind;
  if (k == Phase::Kind::recording || k == Phase::Kind::interrupted) return false;
  if (operation_ != Operation::none) return false;
  return !(companions_->isSyncingFromCook && companions_->isSyncingFromCook());
}

void AppModel::openSession(const std::filesystem::path& folder) {
  if (!canOpenSession()) return;
  core::SessionData data;
  try {
    data = store_.get()->load(folder);
  } catch (const std::exception& e) {
    errorMessage_.set("Couldn't open that session: " + describe(e));
    return;
  }
  // Complete only as it was saved: opening reads nothing back.
  showSession(std::make_shared<core::Session>(data), folder);
  clock_.set(data.duration);
  cleanup_.set(Cleanup{});
  selectedWords_.set(std::nullopt);
  phase_.set(Phase::stopped());
  searchQuery_.set("");
  preparePlayback();
  call(companions_->publishClientRoomFull);
  call(companions_->publishClientRoomSessions);
  writeAlignmentIfMissing(folder);
}

void AppModel::openSessionFromFinder() {
  AppPrompts::FolderPanel panel;
  panel.message = "Choose a session folder";
  panel.directory = store_.get()->root();
  if (auto answer = prompts_->chooseFolder(panel)) openSession(answer->folder);
}

void AppModel::deleteAllRecordings() {
  const auto k = phase_->kind;
  if (k == Phase::Kind::recording || k == Phase::Kind::interrupted) return;
  const auto recordings = store_.get()->recordings();
  if (recordings.empty()) {
    prompts_->alert({"There are no recordings to delete.", "", {"OK"}, false});
    return;
  }
  std::int64_t total = 0;
  for (const auto& r : recordings) total += r.bytes;
  const auto n = recordings.size();
  AppPrompts::Alert alert;
  alert.message = "Delete all " + std::to_string(n) + " recording" + (n == 1 ? "" : "s") + " (" + byteCount(total) + ")?";
  alert.informative =
      "The audio files move to the Trash; empty the Trash to free the space. Transcripts, notes and marks are kept, "
      "so sessions can still be exported. Clean Up Speakers needs the audio, so it won't be available for these "
      "sessions.";
  alert.buttons = {"Move to Trash", "Cancel"};
  alert.warning = true;
  if (prompts_->alert(alert) != 0) return;
  int failed = 0;
  for (const auto& r : recordings) {
    if (!moveToTrash(r.url)) ++failed;
  }
  if (failed > 0) {
    errorMessage_.set(std::to_string(failed) + " recording" + (failed == 1 ? "" : "s") +
                      " couldn't be moved to the Trash.");
  }
}

void AppModel::resetSessionForViewer() {
  showSession(std::make_shared<core::Session>(), std::nullopt, false);
  clock_.set(0);
  cleanup_.set(Cleanup{});
  selectedWords_.set(std::nullopt);
  searchQuery_.set("");
  activeStrip_.set(std::nullopt);
  panelStrip_.set(std::nullopt);
  panelSwitcher_ = core::PanelSwitcher{};
}

}  // namespace corvel::app
