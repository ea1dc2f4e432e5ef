/*
 * Negotiates and runs one peer connection, and switches what a host sends between live media and a
 * past session. Public calls mostly post a job to the peer's queue; connection callbacks take a
 * weak reference and post back to it, so state such as closed_, mediaOn_ and past_ is changed in
 * order. Descriptions go from createOffer or createAnswer through setLocal to onSignal, and from
 * handle() through setRemote, with bindSession tried after each. The senders follow mediaOn_ and
 * past_, so a change to either must be followed by the apply methods that read it.
 */
#include "src/capture/internet/internet_peer.h"

#include "src/base/log.h"
#include "src/capture/internet/live_audio_device.h"
#include "src/core/link/channel_binding.h"

namespace corvel::capture {

namespace {
using platform::RtcEncoding;
// Bounds what the other end can make this peer store before a remote description is in place; the
// 65th early candidate is dropped.
constexpr std::size_t kMaxEarly = 64;
}  // namespace

// ---------------------------------------------------------------------------
// Playback channel

void PlaybackChannel::attach(std::shared_ptr<platform::RtcDataChannel> channel) {
  {
    std::lock_guard lock(lock_);
    // A channel still connecting counts as live, so a second one arriving meanwhile is closed
    // instead of replacing it.
    const bool live = channel_ && channel_->readyState() != platform::RtcDataChannelState::closed;
    if (closed_ || live) {
      channel->close();
      return;
    }
    channel_ = channel;
  }
  // This object owns the channel and the channel holds the delegate, so a strong reference here
  // would keep both alive in a cycle.
  std::weak_ptr<PlaybackChannel> weak = weak_from_this();
  platform::RtcDataChannel::Delegate d;
  d.onMessage = [weak](std::vector<std::uint8_t> bytes) {
    auto self = weak.lock();
    if (!self) return;
    std::function<void(core::Bytes)> onMessage;
    {
      std::lock_guard lock(self->lock_);
      // Copied under the lock but called after it is released, so the callback may itself use
      // send(), close() or setOnMessage() without deadlocking on lock_.
      onMessage = self->onMessage_;
    }
    if (onMessage) onMessage(core::Bytes(bytes.begin(), bytes.end()));
  };
  channel->setDelegate(std::move(d), 0);
}

bool PlaybackChannel::send(const core::Bytes& message) {
  std::shared_ptr<platform::RtcDataChannel> channel;
  {
    std::lock_guard lock(lock_);
    if (closed_ || !channel_) return false;
    channel = channel_;
  }
  if (channel->readyState() != platform::RtcDataChannelState::open) return false;
  // The message counts against the limit together with what is already waiting: with 65,000 bytes
  // buffered, 536 more still go and 537 are refused.
  if (channel->bufferedAmount() + message.size() > maxBuffered) return false;
  return channel->sendData(message.data(), message.size());
}

// True from the moment a channel is attached until it reaches closed, so it also covers a channel
// that is still connecting. startPlayback relies on that to avoid creating a second one; send()
// makes the stricter test for open.
bool PlaybackChannel::isOpen() const {
  std::lock_guard lock(lock_);
  return channel_ && channel_->readyState() != platform::RtcDataChannelState::closed;
}

void PlaybackChannel::close() {
  std::shared_ptr<platform::RtcDataChannel> channel;
  {
    std::lock_guard lock(lock_);
    if (closed_) return;
    closed_ = true;
    // Moving the pointer out makes isOpen() false at once and lets the channel be closed outside
    // the lock. Since closed_ is never cleared, a later attach() closes whatever it is given.
    channel = std::move(channel_);
  }
  if (channel) channel->close();
}

void PlaybackChannel::setOnMessage(std::function<void(core::Bytes)> onMessage) {
  std::lock_guard lock(lock_);
  onMessage_ = std::move(onMessage);
}

// ---------------------------------------------------------------------------
// Past-session output of a host peer

class InternetPeer::PastPeerOutput final : public PastOutput {
 public:
  PastPeerOutput(std::shared_ptr<platform::RtcTrack> picture, std::shared_ptr<PlaybackChannel> playback)
      : picture_(std::move(picture)), playback_(std::move(playback)) {}
  void push(SharedPixelBuffer frame, std::int64_t timeNs) override {
    // The caller may keep this output after playback has stopped or been restarted, so the ended
    // flag is checked for each frame; otherwise old pictures would still reach the track that a
    // newer output shares.
    if (isEnded() || !frame || !picture_ || !picture_->source) return;
    InternetMedia::feed(*picture_->source, *frame, timeNs);
  }
  void sendAudio(core::Bytes frame) override {
    if (isEnded()) return;
    // The result is ignored: sound that finds the channel not open or its buffer full is lost,
    // with no retry.
    playback_->send(frame);
  }
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  bool isEnded() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  std::shared_ptr<platform::RtcTrack> picture_;
  std::shared_ptr<PlaybackChannel> playback_;
  std::mutex mutex_;
  bool ended_ = false;
};

namespace {
// Lets startPlayback return a usable object on a viewer, so callers need no null check.
class NoPastOutput final : public PastOutput {
 public:
  void push(SharedPixelBuffer, std::int64_t) override {}
  void sendAudio(core::Bytes) override {}
};
}  // namespace

// ---------------------------------------------------------------------------
// The peer

InternetPeer::InternetPeer(Role role, bool localOnly) : role_(role), localOnly_(localOnly) {}

std::shared_ptr<InternetPeer> InternetPeer::make(Role role, const IceConfig& config, bool localOnly) {
  // The object must be owned by a shared_ptr before the delegates are built, because they hold
  // weak references to it. The constructor is private, which rules out make_shared.
  auto peer = std::shared_ptr<InternetPeer>(new InternetPeer(role, localOnly));
  std::weak_ptr<InternetPeer> weak = peer;
  platform::RtcPeerConnection::Delegate d;
  d.onCandidate = [weak](platform::RtcIceCandidate c) {
    if (auto self = weak.lock()) self->localCandidate(c);
  };
  d.onIceState = [weak](platform::RtcIceConnectionState state) {
    if (auto self = weak.lock()) {
      self->async([state](InternetPeer& p) {
        if (!p.closed_) p.onState(state);
      });
    }
  };
  d.onConnectionState = [weak](platform::RtcPeerConnectionState state) {
    if (state != platform::RtcPeerConnectionState::failed) return;
    if (auto self = weak.lock()) self->session_->fail(DataLinkFailure::connectionFailed);
  };
  d.onDataChannel = [weak](std::shared_ptr<platform::RtcDataChannel> channel) {
    if (auto self = weak.lock()) {
      self->remoteDataChannel(std::move(channel));
    } else {
      channel->close();
    }
  };
  if (role == Role::viewer) {
    // The renderer stays for the life of the peer: live and past pictures
    // arrive on the same received track.
    peer->renderer_ = std::make_shared<FrameRenderer>([weak](SharedPixelBuffer frame) {
      auto self = weak.lock();
      // The peer owns the renderer, and the connection's delegate holds it too, so it refers back
      // only weakly; a picture that arrives after the peer is gone is dropped.
      if (self && self->onFrame) self->onFrame(std::move(frame));
    });
    d.onVideoFrame = [renderer = peer->renderer_](platform::RtcVideoFrame frame) {
      renderer->renderFrame(std::move(frame));
    };
  }
  peer->connection_ =
      platform::RtcFactory::shared(&LiveAudioDevice::shared()).peerConnection(peer->configurationFor(config), d);
  if (!peer->connection_) {
    // The caller still gets a peer, but a closed one: queued work that would use the connection
    // sees closed_ and stops before touching the null pointer. The failure itself is reported
    // through the session.
    peer->closed_ = true;
    peer->session_->fail(DataLinkFailure::connectionFailed);
    return peer;
  }
  if (role == Role::host) peer->addHostChannels();
  peer->playback_->setOnMessage([weak](core::Bytes message) {
    auto self = weak.lock();
    if (self && self->onPlaybackAudio) self->onPlaybackAudio(std::move(message));
  });
  return peer;
}

InternetPeer::~InternetPeer() {
  // Gives back this peer's share of the want count if it was destroyed without close(). After
  // closeOnQueue mediaOn_ is already false, so the share is not returned twice.
  if (mediaOn_ && !closed_) InternetMedia::want(false);
  if (past_) past_->end();
  session_->closeHere();
  playback_->close();
  if (connection_) connection_->close();
}

void InternetPeer::async(std::function<void(InternetPeer&)> body) {
  std::weak_ptr<InternetPeer> weak = weak_from_this();
  // The job holds only a weak reference, so waiting work does not prolong the peer's life and does
  // nothing once it is gone. While the body runs, self keeps the peer alive.
  queue_.async([weak, body = std::move(body)] {
    if (auto self = weak.lock()) body(*self);
  });
}

platform::RtcConfiguration InternetPeer::configurationFor(const IceConfig& config) const {
  auto c = config.rtcConfiguration();
  // Without ICE servers there is nothing to give reflexive or relay candidates; localCandidate
  // filters by type as well.
  if (localOnly_) c.iceServers.clear();
  return c;
}

// Must run before the first offer, so that the data channel and both media sections are part of
// that description. The senders start without tracks; setMedia or startPlayback puts them in later
// without a new offer.
void InternetPeer::addHostChannels() {
  if (auto channel = connection_->createDataChannel(DataLinkChannel::label, true)) session_->attach(channel);
  videoSender_ = connection_->addTransceiver(platform::RtcTrack::Kind::video, {RtcEncoding{2'500'000, 30.0, true}});
  if (videoSender_ && !connection_->preferH264()) {
    base::log::warning("internet-peer", "Couldn't prefer H.264 for the picture: the codec list was refused");
  }
  audioSender_ =
      connection_->addTransceiver(platform::RtcTrack::Kind::audio, {RtcEncoding{std::nullopt, std::nullopt, false}});
  applyEncoding();
  applyAudioActive();
}

void InternetPeer::makeOffer() {
  async([](InternetPeer& p) { p.offer(); });
}

void InternetPeer::offer() {
  if (closed_) return;
  std::weak_ptr<InternetPeer> weak = weak_from_this();
  connection_->createOffer([weak](std::optional<platform::RtcSessionDescription> d) {
    auto self = weak.lock();
    if (self && d) self->setLocal(*d, core::Signal::Kind::offer);
  });
}

void InternetPeer::setLocal(platform::RtcSessionDescription description, core::Signal::Kind kind) {
  std::weak_ptr<InternetPeer> weak = weak_from_this();
  connection_->setLocalDescription(description, [weak, kind, sdp = description.sdp](bool ok) {
    auto self = weak.lock();
    // A refused description ends the exchange here: nothing is signalled, so the other end is not
    // sent a description this side has not applied.
    if (!self || !ok) return;
    self->bindSession();
    self->async([kind, sdp](InternetPeer& p) {
      if (!p.closed_) p.onSignal(kind, sdp, std::nullopt);
    });
  });
}

void InternetPeer::setRemote(platform::RtcSessionDescription description, std::function<void(InternetPeer&)> then) {
  std::weak_ptr<InternetPeer> weak = weak_from_this();
  connection_->setRemoteDescription(description, [weak, then = std::move(then)](bool ok) {
    auto self = weak.lock();
    if (!self || !ok) return;
    self->bindSession();
    self->async([then](InternetPeer& p) {
      if (p.closed_) return;
      // The flag and the early candidates change in one job on the queue where handle() reads
      // them, so a candidate is either held and added here or added directly, never stranded
      // between the two.
      p.hasRemote_ = true;
      for (const auto& c : p.earlyCandidates_) p.connection_->addIceCandidate(c);
      p.earlyCandidates_.clear();
      then(p);
    });
  });
}

void InternetPeer::handle(const core::Signal& signal) {
  async([signal](InternetPeer& p) {
    if (p.closed_) return;
    switch (signal.kind) {
      case core::Signal::Kind::offer:
        // Only a viewer takes offers and only a host takes answers; a signal meant for the other
        // role, or one without a description, is ignored.
        if (p.role_ != Role::viewer || !signal.sdp) return;
        p.setRemote({platform::RtcSdpType::offer, *signal.sdp}, [](InternetPeer& p) {
          std::weak_ptr<InternetPeer> weak = p.weak_from_this();
          p.connection_->createAnswer([weak](std::optional<platform::RtcSessionDescription> d) {
            auto self = weak.lock();
            if (self && d) self->setLocal(*d, core::Signal::Kind::answer);
          });
        });
        return;
      case core::Signal::Kind::answer:
        if (p.role_ != Role::host || !signal.sdp) return;
        p.setRemote({platform::RtcSdpType::answer, *signal.sdp}, [](InternetPeer& p) {
          p.applyEncoding();
          p.applyAudioActive();
        });
        return;
      case core::Signal::Kind::candidate: {
        if (!signal.candidate) return;
        platform::RtcIceCandidate c{signal.candidate->sdp, signal.candidate->sdpMid, signal.candidate->sdpMLineIndex};
        if (p.hasRemote_) {
          p.connection_->addIceCandidate(c);
        } else if (p.earlyCandidates_.size() < kMaxEarly) {
          p.earlyCandidates_.push_back(std::move(c));
        }
        return;
      }
      case core::Signal::Kind::bye:
        p.closeOnQueue();
        return;
      default:
        return;
    }
  });
}

void InternetPeer::acceptMedia() {
  async([](InternetPeer& p) {
    if (!p.closed_) p.connection_->acceptRemoteMedia();
  });
}

void InternetPeer::localCandidate(const platform::RtcIceCandidate& c) {
  // With localOnly_ a candidate such as "... typ srflx" or "... typ relay" is not reported, so the
  // other end learns only this machine's own interface addresses.
  if (localOnly_ && c.sdp.find(" typ host") == std::string::npos) return;
  core::IceCandidate candidate{c.sdp, c.sdpMid, c.sdpMLineIndex};
  async([candidate](InternetPeer& p) {
    if (!p.closed_) p.onSignal(core::Signal::Kind::candidate, std::nullopt, candidate);
  });
}

// Called after each description is applied and does nothing until both are there: for a host that
// is after the answer arrives, for a viewer after its own answer is set. Once a binding exists it
// is kept, so the new descriptions of an ICE restart don't replace it.
void InternetPeer::bindSession() {
  if (session_->binding() || !connection_) return;
  auto local = connection_->localDescription();
  auto remote = connection_->remoteDescription();
  // Ordered by offer and answer, not by local and remote, so both ends pass the two fingerprints
  // in the same order and get matching bindings.
  const auto& offer = role_ == Role::host ? local : remote;
  const auto& answer = role_ == Role::host ? remote : local;
  if (!offer || !answer) return;
  if (offer->type != platform::RtcSdpType::offer || answer->type != platform::RtcSdpType::answer) return;
  auto a = core::ChannelBinding::fingerprint(offer->sdp);
  auto b = core::ChannelBinding::fingerprint(answer->sdp);
  if (!a || !b) return;
  session_->setBinding(core::ChannelBinding{"webrtc", *a, *b});
}

void InternetPeer::remoteDataChannel(std::shared_ptr<platform::RtcDataChannel> channel) {
  // The host creates both channels itself, so one opened by the viewer has no place here and is
  // closed.
  if (role_ == Role::host) {
    channel->close();
    return;
  }
  const auto label = channel->label();
  if (label == DataLinkChannel::label) {
    session_->attach(std::move(channel));
  } else if (label == PlaybackChannel::label) {
    playback_->attach(std::move(channel));
  } else {
    channel->close();
  }
}

void InternetPeer::updateConfig(const IceConfig& config, bool restart) {
  async([config, restart](InternetPeer& p) {
    if (p.closed_) return;
    p.connection_->setConfiguration(p.configurationFor(config));
    // Only the host makes offers, so only it can start a restart. A viewer just takes the new
    // servers and answers the offer that follows.
    if (restart && p.role_ == Role::host) {
      p.connection_->restartIce();
      p.offer();
    }
  });
}

void InternetPeer::stats(std::function<void(std::optional<Report>)> completion) {
  async([completion](InternetPeer& p) {
    if (p.closed_) {
      completion(std::nullopt);
      return;
    }
    std::weak_ptr<InternetPeer> weak = p.weak_from_this();
    p.connection_->statistics([weak, completion](Report report) {
      auto self = weak.lock();
      if (!self) {
        completion(std::move(report));
        return;
      }
      // Statistics arrive on a framework thread; this hop lets the completion run on the peer's
      // queue, like the closed case above. If the peer has gone in the meantime, the report is
      // handed over directly instead.
      self->queue_.async([completion, report = std::move(report)] { completion(report); });
    });
  });
}

// Prefers the pair named by a transport entry: if selectedCandidatePairId is "P1" and the report
// has "P1", its values are returned. With no such id, or one the report lacks, the first pair that
// is both nominated and "succeeded" is used, and nullopt if there is none.
std::optional<std::map<std::string, platform::RtcStatValue>> InternetPeer::selectedPair(const Report& report) {
  for (const auto& [id, entry] : report) {
    if (entry.type != "transport") continue;
    auto it = entry.values.find("selectedCandidatePairId");
    if (it == entry.values.end()) continue;
    const auto* pairId = std::get_if<std::string>(&it->second);
    if (!pairId) continue;
    if (auto pair = report.find(*pairId); pair != report.end()) return pair->second.values;
    break;
  }
  for (const auto& [id, entry] : report) {
    if (entry.type != "candidate-pair") continue;
    auto nominated = entry.values.find("nominated");
    auto state = entry.values.find("state");
    if (nominated == entry.values.end() || state == entry.values.end()) continue;
    // The value may come as a bool or as a number, so true and 1.0 both count; any other type
    // counts as not nominated.
    const bool isNominated = std::holds_alternative<bool>(nominated->second)
                                 ? std::get<bool>(nominated->second)
                                 : (std::holds_alternative<double>(nominated->second) && std::get<double>(nominated->second) != 0);
    const auto* s = std::get_if<std::string>(&state->second);
    if (isNominated && s && *s == "succeeded") return entry.values;
  }
  return std::nullopt;
}

// One relayed end is enough: a local "host" candidate paired with a remote "relay" one gives true.
// Missing entries are skipped, so false can also mean that the report didn't tell.
bool InternetPeer::pairUsesRelay(const Report& report) {
  auto pair = selectedPair(report);
  if (!pair) return false;
  for (const char* key : {"localCandidateId", "remoteCandidateId"}) {
    auto it = pair->find(key);
    if (it == pair->end()) continue;
    const auto* id = std::get_if<std::string>(&it->second);
    if (!id) continue;
    auto entry = report.find(*id);
    if (entry == report.end()) continue;
    auto type = entry->second.values.find("candidateType");
    if (type != entry->second.values.end()) {
      const auto* t = std::get_if<std::string>(&type->second);
      if (t && *t == "relay") return true;
    }
  }
  return false;
}

void InternetPeer::usesRelay(std::function<void(bool)> completion) {
  stats([completion](std::optional<Report> report) { completion(report ? pairUsesRelay(*report) : false); });
}

// Without a connection the answer is true, since there is nothing to count against the party's
// share.
bool InternetPeer::setParty(std::string party) {
  // Made once in make() and never replaced: no queue hop is needed to read it.
  return !connection_ || connection_->setParty(std::move(party));
}

void InternetPeer::close() {
  async([](InternetPeer& p) { p.closeOnQueue(); });
}

void InternetPeer::closeOnQueue() {
  if (closed_) return;
  // Set before the teardown, so a second close() or a "bye" after it returns early and the want
  // count is released once.
  closed_ = true;
  if (mediaOn_) {
    mediaOn_ = false;
    InternetMedia::want(false);
  }
  if (past_) {
    past_->end();
    past_.reset();
  }
  session_->closeHere();
  playback_->close();
  if (connection_) connection_->close();
}

// ---------------------------------------------------------------------------
// Media

std::shared_ptr<platform::RtcTrack> InternetPeer::pastTrack() {
  // startPlayback comes here on its caller's thread and applyTracks on the queue, hence a lock of
  // its own. The track is made once and reused, so an output handed out earlier feeds the same
  // source that the sender carries.
  std::lock_guard lock(pictureLock_);
  if (!picture_) {
    picture_ = std::make_shared<platform::RtcTrack>(
        platform::RtcTrack{platform::RtcTrack::Kind::video, "corvel-past", platform::RtcFactory::shared().videoSource()});
  }
  return picture_;
}

// Caps a past session at 1 Mb/s and 15 frames a second, and live video at 2.5 Mb/s and 30. Reading
// the encodings first keeps their other fields; call this again whenever past_ changes.
void InternetPeer::applyEncoding() {
  if (!videoSender_) return;
  auto encodings = videoSender_->encodings();
  for (auto& e : encodings) {
    e.maxBitrateBps = past_ ? 1'000'000 : 2'500'000;
    e.maxFramerate = past_ ? 15.0 : 30.0;
  }
  videoSender_->setEncodings(encodings);
}

void InternetPeer::applyAudioActive() {
  if (!audioSender_) return;
  // Live sound pauses during playback because past-session sound travels over the playback
  // channel; sending both would mix them at the viewer.
  const bool wanted = mediaOn_ && !past_;
  auto encodings = audioSender_->encodings();
  if (std::all_of(encodings.begin(), encodings.end(), [&](const RtcEncoding& e) { return e.active == wanted; })) return;
  for (auto& e : encodings) e.active = wanted;
  audioSender_->setEncodings(encodings);
}

void InternetPeer::applyTracks() {
  // A past session wins over live: with media on and playback running, video carries
  // "corvel-past", while audio keeps its track but is made inactive by applyAudioActive.
  if (videoSender_) videoSender_->setTrack(past_ ? pastTrack() : mediaOn_ ? InternetMedia::video() : nullptr);
  if (audioSender_) audioSender_->setTrack(mediaOn_ ? InternetMedia::audio() : nullptr);
  applyAudioActive();
}

void InternetPeer::setMedia(bool on) {
  async([on](InternetPeer& p) {
    // Ignoring a repeated value keeps this peer's share of the want count at one at most; two
    // calls with true and one with false would otherwise leave the camera frames wanted.
    if (p.role_ != Role::host || p.closed_ || on == p.mediaOn_) return;
    p.mediaOn_ = on;
    InternetMedia::want(on);
    // During playback only the flag and the count change; stopPlayback calls applyTracks and so
    // picks up the new setting.
    if (!p.past_) p.applyTracks();
  });
}

std::shared_ptr<PastOutput> InternetPeer::startPlayback() {
  if (role_ != Role::host) return std::make_shared<NoPastOutput>();
  // The output is returned before the queued switch has run, so it needs its track already; frames
  // pushed in that gap go to a source that the sender may not carry yet.
  auto output = std::make_shared<PastPeerOutput>(pastTrack(), playback_);
  async([output](InternetPeer& p) {
    if (p.closed_) {
      output->end();
      return;
    }
    // Both outputs share one track, so the earlier one must be ended or its frames would mix with
    // the new session's.
    if (p.past_) p.past_->end();
    if (!p.playback_->isOpen()) {
      if (auto c = p.connection_->createDataChannel(PlaybackChannel::label, true)) p.playback_->attach(c);
    }
    // Must come before the two apply calls, which read past_ to choose the track and the limits.
    p.past_ = output;
    p.applyTracks();
    p.applyEncoding();
  });
  return output;
}

void InternetPeer::stopPlayback() {
  async([](InternetPeer& p) {
    if (!p.past_) return;
    p.past_->end();
    // Cleared first, so the apply calls go back to the live track, or to none if media is off. The
    // playback channel stays attached for the next session.
    p.past_.reset();
    p.applyTracks();
    p.applyEncoding();
  });
}

std::optional<std::string> InternetPeer::videoTrackId() {
  // Waits its turn behind changes already queued, so a call right after setMedia or startPlayback
  // on the same thread sees their effect.
  return queue_.sync([&]() -> std::optional<std::string> {
    auto t = videoSender_ ? videoSender_->track() : nullptr;
    return t ? std::optional(t->id) : std::nullopt;
  });
}
std::optional<std::string> InternetPeer::audioTrackId() {
  return queue_.sync([&]() -> std::optional<std::string> {
    auto t = audioSender_ ? audioSender_->track() : nullptr;
    return t ? std::optional(t->id) : std::nullopt;
  });
}
std::vector<RtcEncoding> InternetPeer::videoEncodings() {
  // A viewer has no senders and gets an empty list.
  return queue_.sync([&] { return videoSender_ ? videoSender_->encodings() : std::vector<RtcEncoding>{}; });
}
std::vector<RtcEncoding> InternetPeer::audioEncodings() {
  return queue_.sync([&] { return audioSender_ ? audioSender_->encodings() : std::vector<RtcEncoding>{}; });
}

}  // namespace corvel::capture
