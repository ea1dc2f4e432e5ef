// The components of the application model's flows, made by wireFlows and
// held by the model; for the model's own source files only.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "src/app/app_model.h"
#include "src/app/app_model_companions.h"
#include "src/app/flows/citation_flow.h"
#include "src/app/flows/cleanup_flow.h"
#include "src/app/flows/cook_sync_flow.h"
#include "src/app/flows/edit_flow.h"
#include "src/app/flows/line_up_flow.h"
#include "src/app/flows/search_flow.h"
#include "src/app/flows/session_video.h"
#include "src/app/flows/strip_photos.h"
#include "src/app/flows/video_flow.h"
#include "src/app/notes/improved_transcript.h"

namespace corvel::app {

struct AppModel::Flows {
  class ImproveHooks;
  ~Flows();

  std::shared_ptr<Desktop> desktop = Desktop::system();
  std::unique_ptr<LineUpFlow> lineUp;
  std::unique_ptr<VideoFlow> video;
  std::unique_ptr<SessionVideo> sessionVideo;
  std::unique_ptr<CookSyncFlow> cookSync;
  std::unique_ptr<SearchFlow> search;
  std::unique_ptr<EditFlow> edits;
  std::unique_ptr<CitationFlow> citations;
  std::unique_ptr<CleanupFlow> cleanup;
  std::unique_ptr<ExportFlow> exports;
  std::unique_ptr<StripPhotos> photos;
  std::unique_ptr<ImproveHooks> improveHooks;
  std::unique_ptr<ImprovedTranscript> improved;
  // The line-up in force for the recording in progress.
  std::optional<core::LineUp> recordingLineUp;
  base::Subscription searchQuery;
  base::Subscription playhead;
  base::Subscription phase;
  // Where the live picture goes for the viewers; read on the capture queue.
  std::mutex liveFrameLock;
  std::shared_ptr<const LiveFrameSink> liveFrameSink;
};

}  // namespace corvel::app
