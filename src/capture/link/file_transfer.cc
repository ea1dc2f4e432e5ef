/*
 * Lists a store's sessions with their servable files, resolves a requested folder and name to a
 * path, reads files in chunks, and changes notes in a stored session. The fixed list of served
 * names governs both the listing and the lookup. Apart from one process-wide queue nothing is held
 * between calls; each works from the disk. Note changes and merges load, alter and save a session
 * without a lock here, so two of them on the same folder must not overlap.
 */
#include "src/capture/link/file_transfer.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "src/capture/link/room_notes.h"
#include "src/core/link/viewer_notes.h"

namespace corvel::capture {

namespace fs = std::filesystem;

namespace {

// Size and content modification date of a regular file; none otherwise.
std::optional<core::FileInfo> describe(const fs::path& file, std::string name) {
  struct stat st {};
  // A missing file ends here too, which is how `entries` leaves out the files a session does not
  // have.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const double seconds = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return core::FileInfo{std::move(name), static_cast<std::int64_t>(st.st_size), base::Date::fromUnixSeconds(seconds)};
}

bool sameLocalDay(base::Date a, base::Date b) {
  const auto day = [](base::Date d) {
    // Rounded down rather than towards zero, so that -0.5 belongs to second -1. The day is then
    // taken in the local time zone.
    const std::time_t t = static_cast<std::time_t>(std::floor(d.unixSeconds()));
    std::tm local{};
    localtime_r(&t, &local);
    return std::tuple(local.tm_year, local.tm_yday);
  };
  return day(a) == day(b);
}

// Resolves links as far as the path exists, so two spellings of one folder compare equal; on an
// error it only tidies the text of the path.
fs::path standardized(const fs::path& p) {
  std::error_code ec;
  auto out = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : out;
}

}  // namespace

bool FileTransfer::isServedName(std::string_view name) {
  return std::find(servedNames.begin(), servedNames.end(), name) != servedNames.end();
}

base::DispatchQueue& FileTransfer::sessionFilesQueue() {
  static base::DispatchQueue queue("session-files");
  return queue;
}

std::vector<core::SessionEntry> FileTransfer::entries(const core::SessionStore& store, std::optional<base::Date> today,
                                                      const std::optional<fs::path>& recordingFolder) {
  std::optional<fs::path> recording;
  if (recordingFolder) recording = standardized(*recordingFolder);
  std::vector<core::SessionEntry> out;
  for (const auto& summary : store.sessions()) {
    // Without `today` sessions of every day are listed.
    if (today && !sameLocalDay(summary.createdAt, *today)) continue;
    core::SessionEntry entry;
    entry.folder = summary.folder.filename().string();
    entry.title = summary.title;
    entry.duration = summary.duration;
    entry.isRecording = recording && *recording == standardized(summary.folder);
    for (const auto name : servedNames) {
      // A session with none of the files is still listed, with an empty file list.
      if (auto info = describe(summary.folder / name, std::string(name))) entry.files.push_back(std::move(*info));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<fs::path> FileTransfer::servedFile(const fs::path& root, std::string_view folder, std::string_view name) {
  if (!isServedName(name)) return std::nullopt;
  if (folder.empty() || folder == "." || folder == ".." || folder.find('/') != std::string_view::npos ||
      folder.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::error_code ec;
  // The root is resolved as well, or one reached through a link would never equal the resolved
  // candidate's parent.
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path candidate = fs::canonical(base / fs::path(std::string(folder)) / fs::path(std::string(name)), ec);
  if (ec) return std::nullopt;
  // Compared after links are resolved: if folder "a" is a link to its neighbour "b", the
  // candidate's parent is named "b" and the request gets none.
  if (candidate.parent_path().parent_path() != base || candidate.parent_path().filename() != fs::path(std::string(folder))) {
    return std::nullopt;
  }
  if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
  return candidate;
}

std::optional<FileTransfer::ChunkRead> FileTransfer::readChunk(const fs::path& file, std::int64_t offset) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) return std::nullopt;
  const std::int64_t total = end;
  // An offset equal to the size is allowed and gives an empty chunk with the total, while one
  // beyond it gives none.
  if (offset < 0 || offset > total) return std::nullopt;
  in.seekg(offset);
  if (!in) return std::nullopt;
  ChunkRead read;
  read.total = total;
  read.bytes.resize(static_cast<std::size_t>(std::min(chunkSize, total - offset)));
  in.read(reinterpret_cast<char*>(read.bytes.data()), static_cast<std::streamsize>(read.bytes.size()));
  // Cut to what was really read, as the file may have become shorter since its size was taken.
  read.bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return read;
}

bool FileTransfer::saveMerging(const core::SessionData& data, const fs::path& folder) {
  const core::SessionStore store(folder.parent_path());
  try {
    core::SessionData merged = data;
    try {
      // Assigned only when both the load and the merge succeed; otherwise `merged` is still the
      // plain copy of `data`.
      merged = core::mergingViewerNotes(data, store.load(folder));
    } catch (const std::exception&) {
      // Nothing readable stored: save as given.
    }
    store.save(merged, folder);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Loads the session, checks an add or a growing edit against the budget, applies the change and
// saves. A refusal is given only for the budget; an unreadable session, a change that did not take
// and a failed save all return the empty outcome.
FileTransfer::NoteOutcome FileTransfer::applyNote(const NoteAction& action, const core::Viewer& viewer,
                                                  const fs::path& folder, const std::vector<base::Uuid>& present,
                                                  const LinkHostBudget& budget, const SamePerson& people) {
  const core::SessionStore store(folder.parent_path());
  core::SessionData data;
  try {
    data = store.load(folder);
  } catch (const std::exception&) {
    return {};
  }
  // The viewers' notes there, at what each takes in the session: how they
  // were sent is not kept with them.
  RoomNotes room(people);
  for (const auto& n : data.notes) {
    if (n.authorID) room.add(*n.authorID, noteCharge(0, n.text, n.author.value_or("")));
  }
  bool changed = false;
  if (auto* add = std::get_if<NoteAction::Add>(&action.value)) {
    const auto cost = noteCharge(action.sentBytes, add->request.text, viewer.name);
    // An id that is already stored skips the budget check and is left to `addViewerNote`.
    const bool known = std::any_of(data.notes.begin(), data.notes.end(),
                                   [&](const core::Note& n) { return n.id == add->request.id; });
    if (!known) {
      if (const auto refusal = room.refusal(viewer.id, cost, 1, present, budget)) return {false, refusal};
    }
    changed = core::addViewerNote(data, add->request, viewer.name, viewer.id);
  } else if (auto* edit = std::get_if<NoteAction::Edit>(&action.value)) {
    for (const auto& n : data.notes) {
      if (n.id != edit->request.id || n.authorID != viewer.id) continue;
      const auto was = noteCharge(0, n.text, n.author.value_or(""));
      const auto now = noteCharge(action.sentBytes, edit->request.text, n.author.value_or(""));
      // Only growth is charged: from 100 to 130 asks for 30 more, from 100 to 80 asks for nothing.
      if (now > was) {
        if (const auto refusal = room.refusal(viewer.id, now - was, 0, present, budget)) return {false, refusal};
      }
      break;
    }
    changed = core::editViewerNote(data, edit->request, viewer.id);
  } else {
    // Delete is the one alternative left, and it needs no budget check.
    changed = core::deleteViewerNote(data, std::get<NoteAction::Delete>(action.value).id, viewer.id);
  }
  if (!changed) return {};
  try {
    store.save(data, folder);
    return {true, std::nullopt};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace corvel::capture
