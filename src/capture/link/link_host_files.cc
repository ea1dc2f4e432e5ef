// LinkHost: session files in chunks (one chunk in a viewer's channel at a
// time), viewers' notes on the live session and on stored sessions, and the
// record through which the past-stream service reaches a viewer.
#include "src/capture/link/file_transfer.h"
#include "src/capture/link/link_host_peer.h"

namespace corvel::capture {

using M = core::LinkMessage;

// A request that passes the checks replaces whatever file the peer was being sent, even halfway
// through. If a chunk is still in flight, sendChunk returns at once and the new file starts on a
// later call. A request that fails a check gets no reply and leaves the current transfer as it
// was.
void LinkHost::fileRequest(const M::File& request, const PeerPtr& peer) {
  // Session files are served on the same network only.
  if (peer->overInternet || !sessionsRoot_ || request.offset < 0) return;
  auto file = FileTransfer::servedFile(*sessionsRoot_, request.folder, request.name);
  if (!file) return;
  peer->file = std::make_pair(*file, FileRequest{request.folder, request.name, request.offset});
  sendChunk(peer);
}

void LinkHost::sendChunk(const PeerPtr& peer) {
  if (peer->isClosed || peer->chunkInFlight || !peer->file) return;
  // These are references into peer->file, so neither may be used after a reset.
  auto& [path, request] = *peer->file;
  auto read = FileTransfer::readChunk(path, request.offset);
  if (!read || read->bytes.empty()) {
    peer->file.reset();
    return;
  }
  const std::int64_t offset = request.offset;
  // Counted before the bytes are moved into the message below, since the size can't be relied on
  // afterwards.
  const auto count = static_cast<std::int64_t>(read->bytes.size());
  platform::SharedBytes bytes;
  try {
    bytes = platform::share(core::Framing::encode(
        M{core::Chunk{request.folder, request.name, offset, read->total, std::move(read->bytes)}}));
  } catch (const std::exception&) {
    peer->file.reset();
    return;
  }
  // With a total of 250 and 100 bytes read at offset 100, 200 is below 250, so the next read
  // starts at 200. The 50 bytes read there reach 250 and end the transfer.
  if (offset + count < read->total) {
    request.offset += count;
  } else {
    peer->file.reset();
  }
  // Set before send, so that a completion running inside send isn't overwritten. The completion
  // only clears the flag; the next chunk needs another sendChunk call.
  peer->chunkInFlight = true;
  if (peer->isClosed) return;
  send(bytes, peer, [](Peer& p) { p.chunkInFlight = false; }, true);
}

bool LinkHost::ownsNote(const base::Uuid& noteID, const base::Uuid& viewerID) const {
  if (!full_) return false;
  for (const auto& note : full_->data.notes) {
    if (note.id == noteID && note.authorID == viewerID) return true;
  }
  return false;
}

// A note goes to the live session when it names no folder or names the live one; otherwise it is
// applied to the stored session's file.
void LinkHost::noteRequest(const NoteAction& action, const PeerPtr& peer) {
  if (!peer->viewerID) return;
  const auto who = viewer(*peer->viewerID);
  if (!who) return;
  const std::string liveFolder = full_ ? full_->folder : std::string();
  const auto& folder = action.folder();
  const bool live = !folder || (!liveFolder.empty() && *folder == liveFolder);
  if (live) {
    // Without a folder the note means what the viewer is watching, so the peer must be following
    // the live session. Adding is open to any such viewer, while other actions need the viewer's
    // own note.
    if (!folder && !isFollowing(*peer)) return;
    const bool add = std::holds_alternative<NoteAction::Add>(action.value);
    if (!add && !ownsNote(action.noteID(), *peer->viewerID)) return;
    onNoteRequest(action, *who);
    return;
  }
  if (!sessionsRoot_) return;
  for (const auto& entry : sessions_) {
    if (entry.folder == *folder && entry.isRecording) return;
  }
  const auto file = FileTransfer::servedFile(*sessionsRoot_, *folder, core::SessionStore::sessionFile);
  if (!file) return;
  const auto sessionFolder = file->parent_path();
  std::weak_ptr<LinkHost> weak = shared_from_this();
  // The file work runs on its own queue with copies of the host's state, and the outcome returns
  // to queue_ before the host is touched. The weak pointer keeps a pending edit from holding the
  // host alive.
  FileTransfer::sessionFilesQueue().async(
      [weak, action, viewer = *who, sessionFolder, name = *folder, present = presentViewers(), budget = options_.budget,
       people = people_] {
        const auto outcome = FileTransfer::applyNote(action, viewer, sessionFolder, present, budget, people);
        // Neither saved nor refused means there is nothing to announce.
        if (!outcome.saved && !outcome.refusal) return;
        auto self = weak.lock();
        if (!self) return;
        self->queue_.async([weak, name, outcome, action, id = viewer.id] {
          auto self = weak.lock();
          if (!self) return;
          if (outcome.refusal) {
            self->tellNoteRefused(id, action.noteID(), *outcome.refusal, name);
            return;
          }
          self->onSessionFileChanged(name);
          if (auto* p = self->past()) p->fileChanged(name);
        });
      });
}

std::vector<base::Uuid> LinkHost::presentViewers() const {
  const auto admitted = roster_.admitted();
  std::vector<base::Uuid> out;
  for (const auto& v : roster_.viewers()) {
    if (admitted.contains(v.id)) out.push_back(v.id);
  }
  return out;
}

void LinkHost::refuseNote(const base::Uuid& viewer, const base::Uuid& note, core::NoteRefusal reason,
                          std::optional<std::string> folder) {
  queue_.async([weak = weak_from_this(), viewer, note, reason, folder = std::move(folder)] {
    if (auto self = weak.lock()) self->tellNoteRefused(viewer, note, reason, folder);
  });
}

// A viewer can have several connections, and every admitted, open one is told.
void LinkHost::tellNoteRefused(const base::Uuid& viewer, const base::Uuid& note, core::NoteRefusal reason,
                               const std::optional<std::string>& folder) {
  for (const auto& peer : peers(viewer)) {
    if (peer->phase == Phase::admitted && !peer->isClosed) send(M{M::NoteRefused{note, reason, folder}}, peer);
  }
}

// Each callback locks host and peer afresh, so it does nothing once either is gone. They use host
// state directly, without hopping to queue_ as refuseNote does.
PastStreams::Viewer LinkHost::pastViewer(const PeerPtr& peer) {
  std::weak_ptr<LinkHost> weakHost = shared_from_this();
  std::weak_ptr<Peer> weakPeer = peer;
  PastStreams::Viewer v;
  v.start = [weakHost, weakPeer]() -> std::shared_ptr<PastOutput> {
    auto self = weakHost.lock();
    auto peer = weakPeer.lock();
    if (!self || !peer || peer->isClosed || !peer->internet || !peer->internet->startPlayback) return nullptr;
    return peer->internet->startPlayback();
  };
  // Unlike start, this doesn't check isClosed, so playback can still be stopped on a closed peer.
  v.stop = [weakHost, weakPeer] {
    auto self = weakHost.lock();
    auto peer = weakPeer.lock();
    if (self && peer && peer->internet && peer->internet->stopPlayback) peer->internet->stopPlayback();
  };
  v.send = [weakHost, weakPeer](const M& message) {
    auto self = weakHost.lock();
    auto peer = weakPeer.lock();
    if (self && peer) self->send(message, peer);
  };
  v.sendEncoded = [weakHost, weakPeer](platform::SharedBytes data) {
    auto self = weakHost.lock();
    auto peer = weakPeer.lock();
    if (self && peer && !peer->isClosed) self->send(std::move(data), peer);
  };
  v.followsLive = [weakHost, weakPeer](const std::string& folder) {
    auto self = weakHost.lock();
    auto peer = weakPeer.lock();
    if (!self || !peer || !self->full_ || self->full_->folder.empty()) return false;
    return self->full_->folder == folder && self->isFollowing(*peer);
  };
  // The flag is kept per viewer, not per connection, so a peer without a viewer id changes
  // nothing.
  v.streaming = [weakHost, weakPeer](bool on) {
    auto self = weakHost.lock();
    auto peer = weakPeer.lock();
    if (!self || !peer || !peer->viewerID) return;
    self->roster_.setStreamsPast(*peer->viewerID, on);
    self->reportRoster();
  };
  return v;
}

}  // namespace corvel::capture
