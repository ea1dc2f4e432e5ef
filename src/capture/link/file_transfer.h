// The recording machine's side of session files for viewers: which files of
// a session folder are served, how a viewer's (folder, name) becomes a file
// inside the sessions root and never outside it, the session listing sent to
// viewers, reading files in 1 MiB chunks, and stored sessions changed by
// viewers' notes without losing either side's notes.
//
// Static and synchronous; they touch the file system and may block. Writers
// of a stored session.json that a viewer's note can meet run on
// sessionFilesQueue(), so one load-modify-save ends before the next starts.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/date.h"
#include "src/base/dispatch_queue.h"
#include "src/capture/link/link_host_budget.h"
#include "src/capture/link/note_action.h"
#include "src/capture/link/room_notes.h"
#include "src/core/link/link_records.h"
#include "src/core/link/roster.h"
#include "src/core/session/session_store.h"

namespace corvel::capture {

class FileTransfer {
 public:
  FileTransfer() = delete;

  static constexpr std::int64_t chunkSize = 1'048'576;
  // In ascending order, as the listing gives them.
  static constexpr std::array<std::string_view, 5> servedNames = {"alignment.json", "audio.m4a", "markers.json",
                                                                  "session.json", "video.mov"};
  static bool isServedName(std::string_view name);

  // The shared serial queue "session-files" (one per process).
  static base::DispatchQueue& sessionFilesQueue();

  // The store's sessions (all, or those created on `today`'s calendar day in
  // local time) with their served files; `recordingFolder` is marked.
  static std::vector<core::SessionEntry> entries(const core::SessionStore& store, std::optional<base::Date> today,
                                                 const std::optional<std::filesystem::path>& recordingFolder);
  // The served file `name` of session `folder` under `root`; none for a name
  // outside the served set, an unsafe folder name, a missing or irregular
  // file, or a path whose links lead anywhere but root/folder/.
  static std::optional<std::filesystem::path> servedFile(const std::filesystem::path& root, std::string_view folder,
                                                         std::string_view name);
  struct ChunkRead {
    core::Bytes bytes;
    std::int64_t total = 0;
  };
  // Up to chunkSize bytes from `offset` and the file's size; none when the
  // file cannot be read or the offset lies outside 0...size.
  static std::optional<ChunkRead> readChunk(const std::filesystem::path& file, std::int64_t offset);
  // Saves `data` into `folder`, keeping the viewer notes of the stored copy.
  static bool saveMerging(const core::SessionData& data, const std::filesystem::path& folder);
  // What became of a viewer's note change to a stored session: saved, or
  // not taken for the room's budget (and why), or neither (a note the viewer
  // may not change, a session that cannot be read or written).
  struct NoteOutcome {
    bool saved = false;
    std::optional<core::NoteRefusal> refusal;
  };
  // Applies a viewer's note change to the stored session, within the
  // budget's bounds on viewers' notes (room_notes.h) with the viewers of
  // `present` in the room (in the order they first came), and the ids the
  // host knows one person came under (`people`).
  static NoteOutcome applyNote(const NoteAction& action, const core::Viewer& viewer, const std::filesystem::path& folder,
                               const std::vector<base::Uuid>& present = {}, const LinkHostBudget& budget = {},
                               const SamePerson& people = {});
};

}  // namespace corvel::capture
