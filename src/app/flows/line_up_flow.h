// The camera line-up before rolling: while the companion phone plays a cook
// (pops and screen flashes that carry an identifier) where every camera sees
// it and a microphone hears it, the line-up capture collects the monitoring
// audio and every camera region's brightness; every 2 s it is measured until
// every camera has a delay or the operator stops it. Progress is announced
// through the sync beacon; the result becomes the saved line-up of the
// present camera set-up (settings "lineUp") with a report for the operator,
// and stopped line-ups leave evidence in the cache ("Corvel/Line Up", the
// five newest kept).
//
// Owned by the application model; main thread. Measuring runs on the flow's
// own queue and touches only the line-up capture; a result that arrives
// after an end or a restart is dropped (each run has its number).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/app/flows/model_hooks.h"
#include "src/base/date.h"
#include "src/base/dispatch_queue.h"
#include "src/base/observable.h"
#include "src/capture/line_up_capture.h"
#include "src/core/timing/line_up.h"
#include "src/pop_pattern/sync_event.h"

namespace corvel::app {

struct LineUpHooks {
  // Whether the monitoring input runs (it supplies the audio) and the video
  // input is active.
  std::function<bool()> monitorExists = [] { return false; };
  std::function<bool()> videoActive = [] { return false; };
  std::function<std::string()> currentArrangement;
  std::function<std::optional<std::string>()> selectedVideoDeviceID;
  // The stored trim of the selected camera.
  std::function<double()> storedVideoTrim = [] { return 0.0; };
  std::function<void()> updateHeadphoneDelay = [] {};
  // The sync beacon: start (throws when it cannot listen) and send.
  std::function<void()> startBeacon;
  std::function<void(const pop::SyncEvent&)> sendEvent;
};

class LineUpFlow final {
 public:
  static constexpr const char* liveLineUpKey = "liveLineUp";
  static constexpr double measureInterval = 2.0;
  static constexpr std::size_t evidenceKept = 5;

  // Reads "liveLineUp". `evidenceRoot`: none for $XDG_CACHE_HOME/Corvel/Line Up.
  LineUpFlow(ModelHooks hooks, LineUpHooks lineUpHooks,
             std::optional<std::filesystem::path> evidenceRoot = std::nullopt);
  ~LineUpFlow();
  LineUpFlow(const LineUpFlow&) = delete;
  LineUpFlow& operator=(const LineUpFlow&) = delete;

  capture::LineUpCapture& lineUpCapture() { return lineUpCapture_; }

  const base::Observable<std::optional<core::LineUp>>& lineUp() const { return lineUp_; }
  const base::Observable<bool>& isLiningUp() const { return isLiningUp_; }
  const base::Observable<std::optional<base::Date>>& lineUpStartedAt() const { return lineUpStartedAt_; }
  const base::Observable<std::set<int>>& lineUpSynced() const { return lineUpSynced_; }
  const base::Observable<std::optional<std::string>>& lineUpReport() const { return lineUpReport_; }
  void dismissReport() { lineUpReport_.set(std::nullopt); }
  const base::Observable<bool>& liveLineUp() const { return liveLineUp_; }
  void setLiveLineUp(bool value);

  bool canLineUp() const;
  void lineUpCameras();
  // The operator's stop: keeps the cameras measured so far.
  void stopLineUp();
  // Cancels the measuring and ends a running line-up without a report.
  void endLineUp();
  // Reloads the saved line-up after a change of the camera set-up.
  void refreshLineUp();
  std::string lineUpElapsed(base::Date at) const;
  std::string lineUpStatus() const;
  core::LiveSync liveSync() const;

  // The evidence folder name of a moment: "2026-12-10T153005" (UTC).
  static std::string evidenceName(base::Date at);

 private:
  void scheduleMeasure(std::uint64_t run, std::string arrangement);
  void measure(std::uint64_t run, std::string arrangement);
  void handle(std::uint64_t run, const std::string& arrangement,
              const std::optional<capture::LineUpMeasure::Result>& result);
  bool isCurrent(std::uint64_t run) const;
  void finishLineUp(const capture::LineUpMeasure::Result& result, const std::string& arrangement);
  void saveLineUpEvidence();
  void send(const pop::SyncEvent& event);
  std::vector<int> regionStrips() const;

  ModelHooks hooks_;
  LineUpHooks lineUpHooks_;
  std::filesystem::path evidenceRoot_;
  capture::LineUpCapture lineUpCapture_;
  base::Observable<std::optional<core::LineUp>> lineUp_;
  base::Observable<bool> isLiningUp_{false};
  base::Observable<std::optional<base::Date>> lineUpStartedAt_;
  base::Observable<std::set<int>> lineUpSynced_;
  base::Observable<std::optional<std::string>> lineUpReport_;
  base::Observable<bool> liveLineUp_{true};
  // The run number of the measuring loop that may go on; none once cancelled.
  std::optional<std::uint64_t> lineUpTask_;
  std::uint64_t lineUpRun_ = 0;
  std::optional<std::pair<capture::LineUpMeasure::Result, std::string>> lineUpLatest_;
  bool syncBeaconStarted_ = false;
  bool announcedHeard_ = false;
  bool announcedEnd_ = false;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
  base::DispatchQueue queue_{"line-up-measure"};
};

}  // namespace corvel::app
