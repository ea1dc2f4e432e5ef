// "Sync Video from Cook": for a stopped session recorded as camera tiles in
// which somebody cooked on the companion phone, the cook is read from the
// session's audio and each tile's flashes from its video, and the measured
// camera delays are written into the session's video sync with a report for
// the operator.
//
// Owned by the application model; main thread. The reading runs on a thread
// of its own; its result is applied on the main thread only when the same
// session folder is still open and stopped (otherwise the report says so and
// nothing changes). One run at a time. Destroying the flow waits for the
// run and drops its result.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "src/app/flows/model_hooks.h"
#include "src/base/observable.h"
#include "src/capture/cook_sync.h"

namespace corvel::app {

class CookSyncFlow final {
 public:
  // Reads a session's cook and camera delays (blocking); throws
  // capture::CookSync::Failure or a reading error.
  using Run = std::function<capture::CookSync::Result(const std::filesystem::path&, const core::SessionData&)>;
  // Rewrites the session's alignment sidecar with the cook mark, off the
  // main thread, then calls `done` on the main thread.
  using WriteAlignment =
      std::function<void(const std::filesystem::path&, const core::CookMark&, std::function<void()> done)>;

  // `run`: none for the real reading; `writeAlignment`: none for a write on
  // the process's "session-files" queue.
  CookSyncFlow(ModelHooks hooks, Run run = {}, WriteAlignment writeAlignment = {});
  ~CookSyncFlow();
  CookSyncFlow(const CookSyncFlow&) = delete;
  CookSyncFlow& operator=(const CookSyncFlow&) = delete;

  const base::Observable<bool>& isSyncingFromCook() const { return isSyncingFromCook_; }
  const base::Observable<std::optional<std::string>>& cookSyncReport() const { return cookSyncReport_; }
  void dismissReport() { cookSyncReport_.set(std::nullopt); }

  bool canSyncFromCook() const;
  void syncVideoFromCook();

 private:
  void apply(const capture::CookSync::Result& result, const std::filesystem::path& folder);

  ModelHooks hooks_;
  Run run_;
  WriteAlignment writeAlignment_;
  base::Observable<bool> isSyncingFromCook_{false};
  base::Observable<std::optional<std::string>> cookSyncReport_;
  std::thread thread_;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

}  // namespace corvel::app
