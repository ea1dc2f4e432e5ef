// LinkHost: the live session, the session list, completion notices and the
// chat to admitted viewers, each viewer within its own small flow control (at
// most one snapshot and two updates in its channel; an update that must wait
// is merged with the next; a viewer further behind gets a fresh snapshot).
#include "src/base/log.h"
#include "src/capture/link/link_host_peer.h"
#include "src/core/link/live_differ.h"

#include <unordered_map>
#include <unordered_set>

namespace corvel::capture {

using M = core::LinkMessage;

// Before the first snapshot nobody follows. A peer with no `watch` follows whatever is live, and
// one that names a folder follows only while that folder is the live one, so a viewer of a past
// session gets no live updates.
bool LinkHost::isFollowing(const Peer& peer) const {
  return full_ && (!peer.watch || *peer.watch == full_->folder);
}

// Made at first use. `pastMade_` is set before the factory is asked, so a missing factory or a
// null result is not tried again; callers have to check for null.
PastStreams* LinkHost::past() {
  if (!pastMade_) {
    pastMade_ = true;
    if (options_.makePastStreams) past_ = options_.makePastStreams(queue_);
    if (past_) past_->setSessionsRoot(sessionsRoot_);
  }
  return past_.get();
}

// The work runs on the host queue and holds the host only weakly, so a queued publish does not
// keep it alive.
void LinkHost::publish(core::Full full) {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, full = std::move(full)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    self->full_ = std::move(full);
    // Both belong to the session just replaced: the cached frame was encoded from the old `full_`,
    // and a new session deserves a new try even if the last could not be framed.
    self->encodedFull_.reset();
    self->fullUnsendable_ = false;
    if (auto* p = self->past()) p->setStrips(self->full_->strips);
    std::vector<PeerPtr> following;
    for (const auto& [key, peer] : self->peers_) {
      if (peer->phase == Phase::admitted && self->isFollowing(*peer)) following.push_back(peer);
    }
    for (const auto& peer : following) self->sendFull(peer);
  });
}

// Only marks the need; pump() sends once the channel allows it, so several calls before that cost
// one snapshot. The held update can go because it was applied to `full_` before it was held, and
// the snapshot will contain it.
void LinkHost::sendFull(const PeerPtr& peer) {
  if (!full_) return;
  peer->needsFull = true;
  peer->heldUpdate.reset();
  pump(peer);
}

void LinkHost::publish(core::LiveUpdate update) {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, update = std::move(update)] {
    auto self = weak.lock();
    if (!self || !self->full_) return;
    // Applied before any viewer is served: sendUpdate() may skip or drop this update for a viewer
    // that is due a snapshot, relying on `full_` to hold it already. Updates before the first
    // snapshot are ignored.
    core::apply(self->full_->data, update);
    if (update.strips) {
      self->full_->strips = *update.strips;
      if (auto* p = self->past()) p->setStrips(*update.strips);
    }
    self->encodedFull_.reset();
    std::vector<PeerPtr> following;
    for (const auto& [key, peer] : self->peers_) {
      if (peer->phase == Phase::admitted && self->isFollowing(*peer)) following.push_back(peer);
    }
    for (const auto& peer : following) self->sendUpdate(update, peer);
  });
}

void LinkHost::sendUpdate(const core::LiveUpdate& update, const PeerPtr& peer) {
  // The snapshot still to be sent is encoded from `full_` and so includes this update. One already
  // in flight does not, which is why the next case holds the update instead.
  if (peer->needsFull) return;
  if (peer->fullInFlight) {
    peer->heldUpdate = peer->heldUpdate ? merge(*peer->heldUpdate, update) : update;
    return;
  }
  // With two updates in the channel a third is not queued: the viewer is marked for a snapshot,
  // which goes once both are sent and covers the third and whatever came after it.
  if (peer->pendingUpdates >= 2) {
    sendFull(peer);
    return;
  }
  core::LiveUpdate out = peer->heldUpdate ? merge(*peer->heldUpdate, update) : update;
  peer->heldUpdate.reset();
  transmit(std::move(out), peer);
}

core::LiveUpdate LinkHost::merge(const core::LiveUpdate& older, const core::LiveUpdate& newer) {
  core::LiveUpdate out = newer;
  // The older's words are kept up to where the newer's begin. Older from word 10 with 5 words and
  // newer from word 12 with 4: 2 are kept, and the result starts at 10 with 6 words. If the newer
  // starts at or before the older, its words stand alone.
  if (older.fromWord < newer.fromWord) {
    out.fromWord = older.fromWord;
    const auto keep = static_cast<std::size_t>(
        std::min<std::int64_t>(newer.fromWord - older.fromWord, static_cast<std::int64_t>(older.words.size())));
    out.words.assign(older.words.begin(), older.words.begin() + static_cast<long>(keep));
    out.words.insert(out.words.end(), newer.words.begin(), newer.words.end());
  }
  if (!newer.strips) out.strips = older.strips;
  // The notes: removals of both, then the older's changes (as the newer has
  // them, unless it removed them), then the newer's other changes.
  if (!newer.notes && older.notes) {
    // The older carries the whole list, so the newer's changes are folded into it and then
    // cleared, or they would be sent twice.
    out.notes = *older.notes;
    core::applyNotes(*out.notes, newer);
    out.notesRemoved.clear();
    out.noteChanges.clear();
  } else if (!newer.notes && older.changesNotes()) {
    // Example: the older removes A and changes B and C, the newer removes B and changes C and D.
    // The result removes A and B, and changes C (the newer's text) and D.
    const std::unordered_set<base::Uuid> removedNow(newer.notesRemoved.begin(), newer.notesRemoved.end());
    std::unordered_map<base::Uuid, const core::Note*> changedNow;
    // These pointers lead into `newer`, not into `out`, whose own copy of the changes is cleared
    // below while they are still in use.
    for (const auto& note : newer.noteChanges) changedNow.emplace(note.id, &note);
    std::unordered_set<base::Uuid> removed(older.notesRemoved.begin(), older.notesRemoved.end());
    out.notesRemoved = older.notesRemoved;
    for (const auto& id : newer.notesRemoved) {
      if (removed.insert(id).second) out.notesRemoved.push_back(id);
    }
    out.noteChanges.clear();
    std::unordered_set<base::Uuid> placed;
    for (const auto& note : older.noteChanges) {
      if (removedNow.contains(note.id)) continue;
      const auto it = changedNow.find(note.id);
      out.noteChanges.push_back(it != changedNow.end() ? *it->second : note);
      placed.insert(note.id);
    }
    for (const auto& note : newer.noteChanges) {
      if (!placed.contains(note.id)) out.noteChanges.push_back(note);
    }
  }
  return out;
}

void LinkHost::transmit(core::LiveUpdate update, const PeerPtr& peer) {
  // Numbers count from the last snapshot, which sets `seq` to 0, so the first update after it is
  // 1. The peer's counter moves only once encoding has succeeded.
  update.seq = peer->seq + 1;
  platform::SharedBytes bytes;
  try {
    bytes = platform::share(core::Framing::encode(M{M::Update{std::move(update)}}));
  } catch (const std::exception& error) {
    // Its number is not used up, and what it held reaches the viewer with
    // a snapshot: the viewer's session never silently falls behind.
    unsendable("an update of the live session", error);
    sendFull(peer);
    return;
  }
  ++peer->seq;
  ++peer->pendingUpdates;
  if (peer->isClosed) return;
  // Paced: the limit of two updates bounds these bytes, so they are left out of `unread`.
  send(bytes, peer, [](Peer& p) { --p.pendingUpdates; }, true);
}

// Sends what the peer is owed, in order: snapshot, held update, then session list and completion
// notices. It runs again after each finished send, so anything not yet possible is simply left
// marked.
void LinkHost::pump(const PeerPtr& peer) {
  if (peer->isClosed || peer->fullInFlight) return;
  if (peer->needsFull) {
    // The snapshot waits until no update is in the channel, since it restarts the numbering. If it
    // cannot be framed, `needsFull` stays set: updates are skipped and lists and notices held for
    // this peer until the flag is cleared, as publishing a new session does.
    if (peer->pendingUpdates != 0 || !full_ || fullUnsendable_) return;
    // One encoded frame is shared by all viewers until `full_` changes. A failure is remembered
    // too, so it is not repeated and reported for each viewer.
    if (!encodedFull_) {
      try {
        encodedFull_ = platform::share(core::Framing::encode(M{M::LiveFull{*full_}}));
      } catch (const std::exception& error) {
        fullUnsendable_ = true;
        unsendable("the live session", error);
        return;
      }
    }
    peer->needsFull = false;
    peer->seq = 0;
    peer->fullInFlight = true;
    send(encodedFull_, peer, [](Peer& p) { p.fullInFlight = false; }, true);
    return;
  }
  if (peer->heldUpdate) {
    core::LiveUpdate held = std::move(*peer->heldUpdate);
    peer->heldUpdate.reset();
    transmit(std::move(held), peer);
  }
  // Checked afresh, because transmit() may have failed and asked for a snapshot. The limit matches
  // the one in sendSessions(), which would otherwise put the list back on hold.
  if (!peer->needsFull && !peer->fullInFlight && peer->pendingUpdates <= 1) {
    if (peer->heldSessions) {
      peer->heldSessions = false;
      sendSessions(peer);
    }
    auto complete = std::move(peer->heldComplete);
    peer->heldComplete.clear();
    for (auto& folder : complete) send(M{M::SessionComplete{std::move(folder)}}, peer);
  }
}

// Logs the failure and tells the operator in a sentence, such as "Viewers can't be sent the live
// session: it is larger than a frame to a viewer may be."
void LinkHost::unsendable(const std::string& what, const std::exception& error) {
  const auto* framing = dynamic_cast<const core::FramingError*>(&error);
  const std::string why = framing && framing->kind() == core::FramingError::Kind::tooLarge
                              ? "it is larger than a frame to a viewer may be"
                              : std::string("it holds what a frame cannot carry (") + error.what() + ")";
  base::log::warning("link-host", what + " could not be sent to viewers: " + why);
  onUnsendable("Viewers can't be sent " + what + ": " + why + ".");
}

// A message that cannot be framed is dropped without a report, and the peer stays connected.
void LinkHost::send(const M& message, const PeerPtr& peer) {
  platform::SharedBytes bytes;
  try {
    bytes = platform::share(core::Framing::encode(message));
  } catch (const std::exception&) {
    return;
  }
  send(bytes, peer);
}

void LinkHost::send(platform::SharedBytes data, const PeerPtr& peer, std::function<void(Peer&)> done, bool paced) {
  if (peer->isClosed || !data) return;
  const std::size_t size = paced ? 0 : data->size();
  // A viewer that does not read its chat, lists and notices is not kept: the
  // host would hold them for it without end. One message always goes.
  if (size > 0 && peer->unread > 0 && peer->unread + size > options_.budget.unreadBytes) {
    end(peer, "its viewer has left too much unread");
    return;
  }
  peer->unread += size;
  std::weak_ptr<LinkHost> weakHost = shared_from_this();
  std::weak_ptr<Peer> weakPeer = peer;
  peer->channel->send(std::move(data), [weakHost, weakPeer, size, done = std::move(done)](std::optional<std::error_code> error) {
    auto self = weakHost.lock();
    auto peer = weakPeer.lock();
    if (!self || !peer) return;
    peer->unread -= std::min(size, peer->unread);
    // Runs on failure as well, and before pump(), which decides by the counters and flags that
    // `done` updates.
    if (done) done(*peer);
    if (error) {
      self->close(peer, true);
      return;
    }
    self->pump(peer);
    self->sendChunk(peer);
  });
}

void LinkHost::publish(std::vector<core::SessionEntry> sessions, std::optional<std::string> shootName) {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, sessions = std::move(sessions), shootName = std::move(shootName)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    self->sessions_ = std::move(sessions);
    self->shootName_ = std::move(shootName);
    if (auto* p = self->past()) {
      // The first entry marked as recording counts; with none, the empty value clears the folder
      // set before.
      std::optional<std::string> recording;
      for (const auto& e : self->sessions_) {
        if (e.isRecording) {
          recording = e.folder;
          break;
        }
      }
      p->setRecordingFolder(recording);
    }
    std::vector<PeerPtr> admitted;
    for (const auto& [key, peer] : self->peers_) {
      if (peer->phase == Phase::admitted) admitted.push_back(peer);
    }
    for (const auto& peer : admitted) self->sendSessions(peer);
  });
}

void LinkHost::sendSessions(const PeerPtr& peer) {
  if (peer->needsFull || peer->fullInFlight || peer->pendingUpdates >= 2) {
    // Only a flag is held, not the list: pump() sends the list as it is by then, so several
    // changes become one message.
    peer->heldSessions = true;
    return;
  }
  std::optional<std::string> open;
  if (full_ && !full_->folder.empty()) open = full_->folder;
  send(M{M::Sessions{shootName_, sessions_, open}}, peer);
}

void LinkHost::sessionComplete(std::string folder) {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, folder = std::move(folder)] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<PeerPtr> admitted;
    for (const auto& [key, peer] : self->peers_) {
      if (peer->phase == Phase::admitted) admitted.push_back(peer);
    }
    for (const auto& peer : admitted) {
      if (peer->needsFull || peer->fullInFlight || peer->pendingUpdates >= 2) {
        auto& held = peer->heldComplete;
        // Unlike the session list, each notice names its own folder, so all are kept, but a folder
        // only once.
        if (std::find(held.begin(), held.end(), folder) == held.end()) held.push_back(folder);
      } else {
        self->send(M{M::SessionComplete{folder}}, peer);
      }
    }
  });
}

void LinkHost::sessionFileChanged(std::string folder) {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, folder = std::move(folder)] {
    if (auto self = weak.lock()) {
      if (auto* p = self->past()) p->fileChanged(folder);
    }
  });
}

void LinkHost::postChat(std::string text) {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, text = std::move(text)] {
    if (auto self = weak.lock()) self->post(text, self->options_.hostName, std::nullopt);
  });
}

void LinkHost::post(const std::string& text, const std::string& author, std::optional<base::Uuid> authorID,
                    std::optional<base::Uuid> lineID) {
  // No message back means nothing is sent or reported. Otherwise it is framed once, and the same
  // bytes go to every admitted viewer, whatever session they watch.
  auto message = chat_.post(text, author, authorID, base::Date::now(), lineID);
  if (!message) return;
  platform::SharedBytes bytes;
  try {
    bytes = platform::share(core::Framing::encode(M{M::Chat{*message}}));
  } catch (const std::exception&) {
    return;
  }
  // Collected first because send() may end a viewer with too much unread, and that must not
  // disturb a walk over `peers_`.
  std::vector<PeerPtr> admitted;
  for (const auto& [key, peer] : peers_) {
    if (peer->phase == Phase::admitted) admitted.push_back(peer);
  }
  for (const auto& peer : admitted) send(bytes, peer);
  onChat(*message);
}

std::vector<core::ChatMessage> LinkHost::chatHistory() {
  // Blocks the caller until the host queue gets to it, and returns a copy.
  return queue_.sync([this] { return chat_.messages(); });
}

void LinkHost::setRecording(bool recording) {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, recording] {
    auto self = weak.lock();
    // Repeating the current state does nothing, so the roster sees only real starts and stops.
    if (!self || recording == self->isRecording_) return;
    self->isRecording_ = recording;
    if (auto* p = self->past()) p->setRecording(recording);
    if (recording) {
      // The roster's decisions are carried out first, then each request they settle is reported as
      // withdrawn. The roster report comes last, to show the outcome.
      const auto decisions = self->roster_.recordingStarted();
      self->handle(decisions);
      for (const auto& [id, decision] : decisions) self->onJoinRequestWithdrawn(id);
    } else {
      self->handle(self->roster_.recordingStopped());
    }
    self->reportRoster();
  });
}

}  // namespace corvel::capture
