// Quit while a recording runs, or while its files or its session are still
// on their way to the disk: what is ended, what is waited for, and the
// question asked once the wait has lasted its bound.
#include "src/app/app_model.h"

#include <chrono>
#include <utility>

#include "src/app/app_model_pipeline.h"
#include "src/base/dispatch_queue.h"
#include "src/capture/link/file_transfer.h"
#include "src/capture/transcriber.h"

namespace corvel::app {

bool AppModel::quitHasToWait() const {
  const auto k = phase_->kind;
  const bool running = k == Phase::Kind::recording || k == Phase::Kind::interrupted;
  return running || operation_ != Operation::none || !lateWords_.empty() || !unsaved_.empty() || !checks_.empty() ||
         !inFlight_.empty();
}

bool AppModel::finishBeforeQuit(std::function<void()> done) {
  if (role_ != Role::host || !quitHasToWait()) return true;
  quitWaiters_.push_back(std::move(done));
  if (quitWaiters_.size() == 1) {
    quitFilesSince_.reset();
    quitWaitChosen_ = false;
    quitPastCheck_ = false;
    // Never from inside a change being told: the question is modal.
    const auto soon = [this] { later([](AppModel& m) { m.quitWhenStopped(); }); };
    quitWatch_.push_back(phase_.subscribe(soon));
    quitWatch_.push_back(busy_.subscribe(soon));
    quitWhenStopped();
  }
  return false;
}

void AppModel::quitWhenStopped() {
  if (quitWaiters_.empty() || quitAsking_) return;
  const auto k = phase_->kind;
  const bool running = k == Phase::Kind::recording || k == Phase::Kind::interrupted;
  // A start under way is stopped as soon as it has finished; a recording
  // is ended as Stop ends it, within the stop's own bound.
  if (operation_ == Operation::starting || (running && operation_ == Operation::none)) {
    stop();
    return;
  }
  if (running) return;
  if (!lateWords_.empty()) {
    // The stop has waited its bound for them already: what they have
    // recognised is saved, the rest is left.
    for (const auto& late : lateWords_) late->cancel();
    return;
  }
  // Files still on their way to a slow disk, files being read back, or a
  // session the disk refused or has not taken yet: waited for a few
  // seconds, then the operator says whether to wait on.
  const bool checking = !checks_.empty() && !quitPastCheck_;
  if (operation_ != Operation::none || !unsaved_.empty() || checking || !inFlight_.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (!quitFilesSince_) quitFilesSince_ = now;
    if (quitWaitChosen_ || now < *quitFilesSince_ + quitFilesBound) return;
    quitAsking_ = true;
    auto question = quitQuestion();
    // The question stands while what it says is still so: once the files
    // are written, the check is over or a save has reached the disk, the
    // question of now differs from the one shown (or there is none), and it
    // goes by itself.
    const bool aboutTheCheck = operation_ == Operation::none && unsaved_.empty() && inFlight_.empty();
    question.stillAsked = [this, shown = question, aboutTheCheck] {
      if (operation_ == Operation::none && unsaved_.empty() && checks_.empty() && inFlight_.empty()) return false;
      // A save passing by while the files are checked leaves the check's
      // question as it is.
      if (aboutTheCheck && !checks_.empty()) return true;
      const auto now = quitQuestion();
      return now.message == shown.message && now.informative == shown.informative;
    };
    const int answer = prompts_->alert(question);
    quitAsking_ = false;
    if (answer == AppPrompts::withdrawn) {
      // Decided afresh from what is left: what is still on its way is asked
      // about in words true now, and with nothing left the quit goes on once
      // every save is on the disk. Files that were written meanwhile and are
      // now being checked hold the quit no longer: the check loses nothing
      // by it, and the next start finishes it.
      if (!aboutTheCheck) quitPastCheck_ = true;
      // What is left (the check's own save on its way, say) is waited for
      // quietly again before anything is asked.
      quitFilesSince_.reset();
      later([](AppModel& m) { m.quitWhenStopped(); });
      return;
    }
    if (answer == 0 && quitHasToWait()) {
      quitWaitChosen_ = true;
      return;
    }
  } else if (!savedForQuit()) {
    return;
  }
  quitWatch_.clear();
  for (auto& done : std::exchange(quitWaiters_, {})) {
    if (done) done();
  }
}

bool AppModel::savedForQuit() {
  if (quitSavesOnDisk_ == queuedSaves_) return true;
  if (quitFlushing_) return false;
  // A disk slow to flush takes seconds a save: the window's thread never
  // waits for one. The queues run in order, so a marker behind every save
  // queued now arrives once they are all on the disk; a save queued while
  // it was on its way is waited for in turn.
  quitFlushing_ = true;
  const auto upTo = queuedSaves_;
  saveQueue_->async([post = poster(), upTo] {
    capture::FileTransfer::sessionFilesQueue().async([post, upTo] {
      post([upTo](AppModel& m) {
        m.quitFlushing_ = false;
        m.quitSavesOnDisk_ = upTo;
        m.quitWhenStopped();
      });
    });
  });
  return false;
}

AppPrompts::Alert AppModel::quitQuestion() const {
  std::vector<std::string> lost;
  const bool writing = operation_ == Operation::stopping;
  if (writing) {
    lost.push_back("The recording's sound and video files are not on the disk yet: they are still being written, and "
                   "quitting now leaves them cut short.");
  } else if (!checks_.empty()) {
    lost.push_back("The recording's files are written; they are being read back to check that they are whole. "
                   "Quitting now loses nothing: the next start finishes the check.");
  }
  // What the next start makes of a session depends on what its file on the
  // disk says: a recording cut off is offered for restoring, a stopped one
  // is read back.
  // Files still being written are cut short by a quit: the session is not
  // yet a stopped one on the disk.
  bool restorable = writing;
  // A save refused by the disk, or still on its way to it.
  std::map<std::filesystem::path, std::shared_ptr<const core::SessionData>> waiting = inFlight_;
  for (const auto& [folder, entry] : unsaved_) waiting[folder] = entry.data;
  for (const auto& [folder, data] : waiting) {
    const auto& wanted = *data;
    const auto it = savedData_.find(folder);
    const core::SessionData* written = it == savedData_.end() ? nullptr : it->second.get();
    // A save on its way over one this run did not make, or over one as
    // long: the folder already holds at least that much, and its figures
    // would tell nothing missing.
    if (!unsaved_.contains(folder) &&
        (!written || (written->duration >= wanted.duration && written->words.size() >= wanted.words.size()))) {
      continue;
    }
    const auto words = written ? written->words.size() : 0;
    restorable = restorable || !written || (!written->isCompleted && !written->recordingEnd);
    lost.push_back("On the disk, \"" + (wanted.title.empty() ? folder.filename().string() : wanted.title) +
                   "\" holds " + DiskAlerts::seconds(written ? written->duration : 0) + " of its " +
                   DiskAlerts::seconds(wanted.duration) + " and " + std::to_string(words) + " of " +
                   std::to_string(wanted.words.size()) + " words; the rest is not on the disk yet.");
  }
  std::string informative;
  for (const auto& line : lost) informative += (informative.empty() ? "" : " ") + line;
  if (restorable) {
    informative += " If you quit now, the session is offered for restoring at the next start.";
  } else if (writing || !waiting.empty()) {
    informative += " If you quit now, the next start reads back what reached the disk.";
  }
  const std::string message = !waiting.empty() ? "The session isn't saved yet. Wait for it before quitting?"
                              : writing ? "The recording's files aren't on the disk yet. Wait for them before quitting?"
                                        : "The recording's files are on the disk and being checked. Wait for the "
                                          "check before quitting?";
  return {message, informative, {"Wait", "Quit Anyway"}, true};
}

}  // namespace corvel::app
