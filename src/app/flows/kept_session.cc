#include "src/app/flows/kept_session.h"

#include <exception>

#include "src/base/main_thread.h"
#include "src/capture/link/file_transfer.h"

namespace corvel::app {

void saveKeptSession(const ModelHooks& hooks, const core::Session& session,
                     const std::optional<std::filesystem::path>& folder) {
  if (!folder) return;
  if (hooks.save && hooks.session && hooks.folder() == folder && hooks.session().get() == &session) {
    // In order with the model's other saves of it: a save queued before
    // this result cannot land after it.
    hooks.save();
    return;
  }
  if (hooks.folder() == folder) {
    try {
      hooks.store().save(session.snapshot(), *folder);
    } catch (const std::exception&) {
      // The next autosave of the same session writes it again.
    }
    return;
  }
  auto filesChanged = hooks.clientRoomFilesChanged;
  capture::FileTransfer::sessionFilesQueue().async(
      [data = session.snapshot(), folder = *folder, filesChanged = std::move(filesChanged)] {
        if (capture::FileTransfer::saveMerging(data, folder)) base::MainThread::post(filesChanged);
      });
}

}  // namespace corvel::app
