/*
 * Writes the cook and the camera delays measured from a stopped session's files into its video
 * sync. canSyncFromCook() guards the start, a thread reads from a snapshot taken on the main
 * thread, and a posted task either applies the result or shows the failure as a report. apply()
 * first checks that the same folder is still open and stopped; then it changes the session, saves
 * it, has the alignment file rewritten and prepares playback again.
 */
#include "src/app/flows/cook_sync_flow.h"

#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "src/base/main_thread.h"
#include "src/capture/link/file_transfer.h"
#include "src/core/session/sidecars.h"

namespace corvel::app {
namespace fs = std::filesystem;

namespace {

// Reads the file, changes only the cook and writes it back. `done` is posted only after a
// successful write, so a failure announces no changed files.
void writeAlignmentCook(const fs::path& folder, const core::CookMark& cook, std::function<void()> done) {
  capture::FileTransfer::sessionFilesQueue().async([folder, cook, done = std::move(done)] {
    try {
      auto alignment = core::Sidecars::readAlignment(folder);
      alignment.cook = cook;
      core::Sidecars::writeAlignment(alignment, folder);
    } catch (const std::exception&) {
      // A session without its envelope keeps the cook in session.json alone.
      return;
    }
    base::MainThread::post(done);
  });
}

}  // namespace

CookSyncFlow::CookSyncFlow(ModelHooks hooks, Run run, WriteAlignment writeAlignment)
    : hooks_(std::move(hooks)), run_(std::move(run)), writeAlignment_(std::move(writeAlignment)) {
  if (!run_) run_ = capture::CookSync::run;
  if (!writeAlignment_) writeAlignment_ = writeAlignmentCook;
}

CookSyncFlow::~CookSyncFlow() {
  // The join below may take as long as the reading does; with life_ gone first, the task posted at
  // its end does nothing.
  life_.reset();
  if (thread_.joinable()) thread_.join();
}

bool CookSyncFlow::canSyncFromCook() const {
  if (hooks_.phase() != FlowPhase::stopped || !hooks_.folder() || isSyncingFromCook_.get()) return false;
  const auto session = hooks_.session();
  const auto& tiles = session->videoTiles().get();
  return session->videoSync()->has_value() && tiles && !tiles->empty();
}

void CookSyncFlow::syncVideoFromCook() {
  if (!canSyncFromCook()) return;
  const auto folder = *hooks_.folder();
  isSyncingFromCook_.set(true);
  auto data = hooks_.session()->snapshot();
  // The previous run has already posted its result, since that task is what cleared the flag, so
  // this join is short. It is needed because assigning to a joinable std::thread terminates the
  // process.
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread([this, life = std::weak_ptr<bool>(life_), folder, data = std::move(data), run = run_] {
    std::optional<capture::CookSync::Result> result;
    std::string report;
    try {
      result = run(folder, data);
    } catch (const capture::CookSync::Failure& failure) {
      switch (failure.kind()) {
        case capture::CookSync::Failure::Kind::needsTiles:
          report = "Sync Video from Cook needs camera tiles: arrange the cameras before recording.";
          break;
        case capture::CookSync::Failure::Kind::noVideo:
          report = "Couldn't read this session's reference video.";
          break;
        case capture::CookSync::Failure::Kind::noCook:
          report = "No Corvel-Sync cook in this session's audio.";
          break;
      }
    } catch (const std::exception& error) {
      report = std::string("Couldn't read this session's video: ") + error.what();
    }
    base::MainThread::post([this, life, folder, result, report] {
      if (!life.lock()) return;
      if (result) {
        apply(*result, folder);
      } else {
        cookSyncReport_.set(report);
      }
      // Cleared after the report is set, so whoever waits for the flag to fall finds the report in
      // place.
      isSyncingFromCook_.set(false);
    });
  });
}

void CookSyncFlow::apply(const capture::CookSync::Result& result, const fs::path& folder) {
  if (hooks_.folder() != folder || hooks_.phase() != FlowPhase::stopped) {
    cookSyncReport_.set("Sync Video from Cook finished after " + folder.filename().string() +
                        " was closed, so nothing changed. Open it and run it again.");
    return;
  }
  const auto session = hooks_.session();
  const auto old = session->videoSync().get();
  if (!old) return;
  const auto strips = hooks_.strips();
  std::vector<std::string> lines = {"Cook UPSI " + result.cook.upsi.text() + "."};
  std::map<int, double> delays;
  for (const auto& camera : result.cameras) {
    // A strip index outside the list gets a number counted from one: index 4 without a strip reads
    // "Camera 5".
    const std::string name = camera.strip >= 0 && camera.strip < static_cast<int>(strips.size())
                                 ? strips[static_cast<std::size_t>(camera.strip)].label
                                 : "Camera " + std::to_string(camera.strip + 1);
    if (camera.delay) {
      delays[camera.strip] = *camera.delay;
      lines.push_back("✅ " + name + ": picture " + std::to_string(wholeMilliseconds(*camera.delay)) + " ms late (" +
                      std::to_string(camera.matched) + " flashes).");
    } else {
      lines.push_back("❌ " + name + ": no flashes found — kept the switcher-measured delay.");
    }
  }
  if (delays.empty()) {
    cookSyncReport_.set(joinLines(lines) + "\nNo camera saw the flashes, so nothing changed.");
    return;
  }
  auto sync = *old;
  // Replaces the old map whole, so it holds just the cameras measured in this run; a camera
  // without flashes has no entry.
  sync.cameraDelays = delays;
  sync.cook = core::CookMark{result.cook.upsi.value, result.cook.pop0};
  sync.trim = 0;
  // Moves the offset by what the export delay loses, so the video stays where it fell. With an
  // offset of 1.0, an old delay of 0.230 and a new one of 0.180, the offset becomes 1.050. An
  // unset offset counts as 0.
  session->setVideoOffset(session->videoOffset().get().value_or(0) + old->exportDelay() - sync.exportDelay());
  session->setVideoSync(sync);
  hooks_.save();
  // The callback may come after the flow is gone, so it holds its own copy of filesChanged and
  // checks life_ first.
  writeAlignment_(folder, *sync.cook, [filesChanged = hooks_.clientRoomFilesChanged, life = std::weak_ptr<bool>(life_)] {
    if (life.lock()) filesChanged();
  });
  hooks_.preparePlayback();
  cookSyncReport_.set(joinLines(lines));
}

}  // namespace corvel::app
