// LinkClient: the live session after admission (snapshots and numbered
// updates), the session list, chat and notes, and live video and sound on
// the second TCP connection.
#include "src/capture/link/link_client.h"

#include "src/base/log.h"
#include "src/core/link/live_audio.h"

namespace corvel::capture {

using M = core::LinkMessage;
using Kind = LinkClientState::Kind;

// A refused update means the follower cannot go on from what it holds. One Resync is sent, and
// every update after it is dropped until awaitingFull_ is cleared, which does not happen here.
void LinkClient::liveUpdate(const core::LiveUpdate& update) {
  if (awaitingFull_) return;
  if (follower_.accept(update)) {
    // The follower has taken the update in either case; this only decides who hears of it. With a
    // folder watched and no live folder known, nothing is passed on.
    if (!watching_ || (liveFolder_ && *liveFolder_ == *watching_)) onUpdate(update);
    return;
  }
  // Set before further updates come in, so that one gap asks for one Resync and not one for each
  // update behind it.
  awaitingFull_ = true;
  sendMessage(M{M::Resync{}});
}

void LinkClient::sessionList(const M::Sessions& sessions) {
  hostShoot_ = sessions.shootName;
  if (cache_) {
    const auto before = cache_->shootName();
    cache_->use(sessions.shootName);
    // A repeated list for the same shoot leaves running downloads alone; only a changed name ends
    // them, with DownloadCancelled as the reason.
    if (before != sessions.shootName) endDownloads(std::make_exception_ptr(DownloadCancelled()));
  }
  checkDownloads(sessions.entries);
  onSessions(sessions.shootName, sessions.entries, sessions.openFolder);
}

void LinkClient::rename(std::string name) {
  async([name = std::move(name)](LinkClient& self) {
    self.name_ = name;
    // Before admission the host reads no renames; the welcome sends it then.
    if (self.isConnected()) self.sendMessage(M{M::Rename{name}});
  });
}

void LinkClient::setActivity(core::ViewerActivity activity) {
  async([activity = std::move(activity)](LinkClient& self) {
    self.activity_ = activity;
    if (self.isConnected()) self.sendMessage(M{M::Status{activity}});
  });
}

void LinkClient::watch(std::optional<std::string> folder) {
  async([folder = std::move(folder)](LinkClient& self) {
    // Takes effect before the host has heard of it: liveUpdate filters by the new folder from here
    // on.
    self.watching_ = folder;
    if (self.isConnected()) self.sendMessage(M{M::Watch{folder}});
  });
}

bool LinkClient::sendChat(std::string text, std::optional<base::Uuid> lineID) {
  // The caller waits for the queue, which is why the lambda may capture by reference. True means
  // the line was handed to sendMessage, not that the host has it.
  return queue_.sync([&] {
    if (!isConnected()) return false;
    sendMessage(M{M::ChatSend{text, lineID}});
    return true;
  });
}

bool LinkClient::send(const NoteAction& action) {
  return queue_.sync([&] {
    if (!isConnected()) return false;
    if (auto* add = std::get_if<NoteAction::Add>(&action.value)) {
      sendMessage(M{M::AddNote{add->request}});
    } else if (auto* edit = std::get_if<NoteAction::Edit>(&action.value)) {
      sendMessage(M{M::EditNote{edit->request}});
    } else {
      // Whatever is neither Add nor Edit is taken for a Delete; a further kind of action would
      // make std::get throw here.
      const auto& d = std::get<NoteAction::Delete>(action.value);
      sendMessage(M{M::DeleteNote{d.id, d.folder}});
    }
    return true;
  });
}

void LinkClient::watchVideo(bool wanted, std::function<void(SharedPixelBuffer)> onFrame) {
  async([wanted, onFrame = std::move(onFrame)](LinkClient& self) {
    // The running decoder was built with the earlier callback, so a new one needs a new connection
    // and decoder.
    self.dropVideo();
    self.videoFrame_ = wanted ? onFrame : nullptr;
    {
      std::lock_guard lock(self.frameLock_);
      self.internetFrame_ = self.videoFrame_;
    }
    if (wanted && self.isConnected() && !self.internetRoom_) self.openVideo();
  });
}

void LinkClient::setOnLiveAudio(std::function<void(const std::vector<float>&)> handler) {
  async([handler = std::move(handler)](LinkClient& self) {
    // videoRead calls the handler without a check, and calling an empty std::function throws, so
    // none becomes one that does nothing. The swap runs on the client's queue, as videoRead's
    // callbacks do, so it cannot fall in the middle of a call.
    self.onLiveAudio = handler ? handler : [](const std::vector<float>&) {};
  });
}

void LinkClient::openVideo() {
  if (!endpoint_ || !videoFrame_) return;
  dropVideo();
  videoConnection_ = std::make_unique<platform::TcpConnection>(*endpoint_);
  // Starts afresh, as half a packet left from the last connection would garble the first bytes of
  // this one.
  videoPackets_ = core::VideoPacketDecoder();
  videoDecoder_ = std::make_unique<LiveVideoDecoder>(videoFrame_);
  platform::TcpConnection* connection = videoConnection_.get();
  std::weak_ptr<LinkClient> weak = shared_from_this();
  connection->setStateHandler([weak, connection](platform::TcpConnection::State state, auto) {
    auto self = weak.lock();
    // The raw pointer serves only to tell connections apart: a late callback from one already
    // dropped or replaced must not touch its successor.
    if (!self || self->videoConnection_.get() != connection) return;
    using S = platform::TcpConnection::State;
    if (state == S::ready) {
      core::Hello h{self->viewerID_, self->name_, self->computer_, core::Channel::video,
                    core::LinkMessage::protocolVersion, self->room_, std::nullopt, std::nullopt};
      h.videoToken = self->videoToken_;
      const M hello{std::move(h)};
      try {
        connection->send(platform::share(core::Framing::encode(hello)), [](auto) {});
      } catch (const std::exception&) {
      }
    } else if (state == S::waiting || state == S::failed || state == S::cancelled) {
      // Waiting counts as lost too: the connection is replaced rather than left to recover.
      self->videoLost();
    }
  });
  connection->start(queue_);
  videoRead();
}

void LinkClient::videoRead() {
  if (!videoConnection_) return;
  videoReceivePending_ = true;
  platform::TcpConnection* connection = videoConnection_.get();
  std::weak_ptr<LinkClient> weak = shared_from_this();
  connection->receive(65'536, [weak, connection](core::Bytes content, bool complete, std::optional<std::error_code> error) {
    auto self = weak.lock();
    if (!self || self->videoConnection_.get() != connection) return;
    self->videoReceivePending_ = false;
    if (!content.empty()) {
      std::vector<core::VideoPacket> packets;
      try {
        // A read may end inside a packet; the decoder is kept between reads so that the rest can
        // complete it.
        packets = self->videoPackets_.feed(content);
      } catch (const std::exception&) {
        // After bytes that cannot be parsed, the start of the next packet is unknown, so only a
        // new connection helps.
        self->videoLost();
        return;
      }
      for (const auto& packet : packets) {
        if (packet.isAudio) {
          self->onLiveAudio(core::LiveAudio::decode(packet.sample));
        } else {
          self->videoPacketObserver(packet);
          if (self->videoDecoder_) self->videoDecoder_->decode(packet);
        }
      }
    }
    // Looked at after the content, so packets that arrive together with the end are still played.
    if (complete || error) {
      // The host ends it when its picture and sound cannot reach this viewer
      // in time (it has no message to say so); a second later it is tried again.
      if (complete && !error) {
        base::log::warning("link-client",
                           "The host closed the live picture and sound connection, as it does when they cannot reach "
                           "this viewer in time; it is opened again in a second.");
      }
      self->videoLost();
      return;
    }
    self->videoRead();
  });
}

void LinkClient::videoLost() {
  dropVideo();
  if (!videoFrame_ || !isConnected()) return;
  // The wait does not grow: a host that closes each connection at once is tried about once a
  // second. The conditions are checked again because a second is long enough to stop watching or
  // leave.
  videoRetry_ = after(1.0, [](LinkClient& self) {
    if (self.videoFrame_ && self.isConnected() && !self.videoConnection_) self.openVideo();
  });
}

void LinkClient::dropVideo() {
  // Without this, a retry already due could reopen the picture after watching has stopped.
  // videoFrame_ stays, as videoLost needs it to decide on a retry.
  cancel(videoRetry_);
  if (videoConnection_) videoConnection_->cancel();
  videoConnection_.reset();
  videoReceivePending_ = false;
  if (videoDecoder_) videoDecoder_->invalidate();
  videoDecoder_.reset();
}

}  // namespace corvel::capture
