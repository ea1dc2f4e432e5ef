// LinkClient: discovery, connection, the passcode proof or pairing, hello,
// admission, refusal and reconnection.
#include "src/capture/link/link_client.h"

#include <algorithm>
#include <memory>
#include <random>

#include "src/capture/link/nw_link_channel.h"
#include "src/core/link/live_audio.h"
#include "src/core/link/room_link.h"

namespace corvel::capture {

using M = core::LinkMessage;
using Kind = LinkClientState::Kind;

namespace {

// Seconds on the steady clock, so setting the computer's time does not disturb intervals measured
// with it. The origin is arbitrary: only differences mean anything.
double uptime() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Past-session sound that this build can play: the PCM form.
class PcmPastDecoder final : public PastAudioDecoder {
 public:
  std::vector<float> decode(const core::PastAudioFrame& frame) override {
    // Any other format gives no samples, rather than its bytes being read as PCM.
    if (frame.format != core::PastAudioFormat::pcm) return {};
    return core::LiveAudio::decode(frame.payload);
  }
};

}  // namespace

// Compares the hash of the room's name with what each host advertises and takes the first match in
// list order. A host that advertised no hash never matches, since an empty optional is unequal to
// every string.
std::optional<LinkHostInfo> LinkHostInfo::first(const std::string& room, const std::vector<LinkHostInfo>& hosts) {
  const std::string hash = core::RoomLink::advertisedHash(room);
  for (const auto& host : hosts) {
    if (host.roomHash == hash) return host;
  }
  return std::nullopt;
}

// Clients have to be owned by a shared_ptr: after(), async() and the channel callbacks call
// shared_from_this(), which needs such an owner.
std::shared_ptr<LinkClient> LinkClient::make(base::Uuid viewerID, std::string name, std::string computer,
                                             std::shared_ptr<SessionCache> cache) {
  return std::shared_ptr<LinkClient>(new LinkClient(viewerID, std::move(name), std::move(computer), std::move(cache)));
}

LinkClient::LinkClient(base::Uuid viewerID, std::string name, std::string computer, std::shared_ptr<SessionCache> cache)
    : viewerID_(viewerID), computer_(std::move(computer)), name_(std::move(name)), cache_(std::move(cache)) {
  // A delay drawn between 10 and 12 seconds spreads out viewers that were turned away at the same
  // moment, so they do not all come back together.
  lineBusyRetryDelay = [] {
    // On the heap: a thread_local object's bytes are set up in every thread
    // the process starts, not only in those that draw.
    static thread_local std::unique_ptr<std::mt19937> random;
    if (!random) random = std::make_unique<std::mt19937>(std::random_device{}());
    return std::uniform_real_distribution<double>(10.0, 12.0)(*random);
  };
  makeSessionChannel = [](const platform::NetEndpoint& endpoint) -> std::shared_ptr<LinkChannel> {
    return NWLinkChannel::connect(endpoint);
  };
  makePastDecoder = [] { return std::make_unique<PcmPastDecoder>(); };
  now = uptime;
  pastDecoder_ = makePastDecoder();
}

// The last reference may be let go on the client's own queue, by a timer or task that held it
// while running, or on any other thread. Channels may be closed only from the queue, so the
// teardown runs there in both cases: directly when already on it, since waiting for the queue from
// within would never end, and otherwise by a blocking call.
LinkClient::~LinkClient() {
  auto teardown = [this] {
    browser_.reset();
    cancel(retry_);
    cancel(proofReplyTimer_);
    cancel(videoRetry_);
    cancel(trailingControl_);
    if (channel_) channel_->close();
    channel_.reset();
    if (join_) join_->close();
    join_.reset();
    if (videoConnection_) videoConnection_->cancel();
    videoConnection_.reset();
    videoDecoder_.reset();
  };
  if (queue_.isCurrent()) {
    teardown();
  } else {
    queue_.sync(teardown);
  }
}

// Runs `body` on the queue after the delay, a negative one counting as zero. The returned task is
// the only strong owner of its token, so dropping or overwriting it stops the timer just as
// cancel() does: a caller must store it. The timer holds the client weakly and does not keep it
// alive.
LinkClient::Task LinkClient::after(double seconds, std::function<void(LinkClient&)> body) {
  auto task = std::make_shared<bool>(false);
  std::weak_ptr<LinkClient> weak = shared_from_this();
  std::weak_ptr<bool> weakTask = task;
  queue_.after(std::chrono::duration<double>(std::max(0.0, seconds)), [weak, weakTask, body = std::move(body)] {
    auto token = weakTask.lock();
    auto self = weak.lock();
    if (!token || *token || !self) return;
    body(*self);
  });
  return task;
}

// The flag also stops a timer whose token is still held elsewhere. An empty task is fine.
void LinkClient::cancel(Task& task) {
  if (task) *task = true;
  task.reset();
}

// How the public calls get onto the queue, where the client's state lives. A body whose client is
// gone by its turn is skipped.
void LinkClient::async(std::function<void(LinkClient&)> body) {
  std::weak_ptr<LinkClient> weak = shared_from_this();
  queue_.async([weak, body = std::move(body)] {
    if (auto self = weak.lock()) body(*self);
  });
}

// Blocks until the queue gets to it, so code already running on the queue reads state_ directly
// instead.
std::optional<LinkClientState> LinkClient::state() {
  return queue_.sync([this] { return state_; });
}

// Reports changes only: setting an equal state again is silent. state_ is stored before the
// callback, so the two agree while it runs.
void LinkClient::setState(const LinkClientState& s) {
  if (state_ == s) return;
  state_ = s;
  onState(s);
}

bool LinkClient::isConnected() const { return state_ && state_->kind == Kind::connected; }

// A new browse replaces the running one. Discovery is created on first use, which leaves a caller
// time to set its own. Results arrive on the client's queue.
void LinkClient::browse(std::function<void(std::vector<LinkHostInfo>)> found) {
  async([found = std::move(found)](LinkClient& self) {
    self.browser_.reset();
    if (!self.discovery) self.discovery = platform::avahiDiscovery();
    self.browser_ = self.discovery->browse("_corvel._tcp", self.queue_, [found](std::vector<platform::FoundService> services) {
      std::vector<LinkHostInfo> hosts;
      for (auto& s : services) {
        // A service without TXT data or without the "rh" entry is still listed, with no hash, so
        // LinkHostInfo::first() passes over it.
        std::optional<std::string> hash;
        if (s.txt) {
          if (auto it = s.txt->find("rh"); it != s.txt->end()) hash = it->second;
        }
        hosts.push_back({std::move(s.name), std::move(s.endpoint), std::move(hash)});
      }
      // Sorted by name, so the list does not depend on the order in which hosts were discovered.
      std::sort(hosts.begin(), hosts.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
      found(std::move(hosts));
    });
    self.setState(LinkClientState::of(Kind::browsing));
  });
}

// Starts over with a host on the same network. drop() ends what ran before, its pending retry
// included, and the internet room is cleared because open() would prefer it to the endpoint.
// Resetting attempts_ makes the first retry come after half a second again.
void LinkClient::connect(platform::NetEndpoint endpoint, std::optional<std::string> room,
                         std::optional<std::string> passcode) {
  async([endpoint = std::move(endpoint), room = std::move(room), passcode = std::move(passcode)](LinkClient& self) {
    self.browser_.reset();
    self.drop();
    self.endpoint_ = endpoint;
    self.internetRoom_.reset();
    self.room_ = room;
    self.passcode_ = passcode;
    self.attempts_ = 0;
    self.hasConnected_ = false;
    self.setState(LinkClientState::of(Kind::connecting));
    self.open();
  });
}

// Here the room's name serves twice: as the target to knock at and as the room the passcode
// exchange proves. With room_ set, a channel made this way has to prove itself before anything
// else.
void LinkClient::connect(std::string overInternetRoom, std::optional<std::string> passcode) {
  async([room = std::move(overInternetRoom), passcode = std::move(passcode)](LinkClient& self) {
    self.drop();
    self.endpoint_.reset();
    self.internetRoom_ = room;
    self.room_ = room;
    self.passcode_ = passcode;
    self.attempts_ = 0;
    self.hasConnected_ = false;
    self.setState(LinkClientState::of(Kind::connecting));
    self.open();
  });
}

// Opens whichever target is set, the room over the internet first. With none it does nothing, so a
// late call after disconnect() is harmless.
void LinkClient::open() {
  if (internetRoom_) {
    knock(*internetRoom_);
    return;
  }
  if (!endpoint_) return;
  use(makeSessionChannel(*endpoint_));
}

void LinkClient::knock(const std::string& room) {
  join_ = makeInternetJoin ? makeInternetJoin(room) : nullptr;
  if (!join_) {
    // This build reaches hosts on the same network only.
    onInternetProblem(InternetJoinError{InternetJoinError::Kind::noAnswer, {}});
    return;
  }
  // Has to be in place before start(), as the knocks prove it from the first one on.
  join_->passcode = passcode_;
  std::weak_ptr<LinkClient> weak = shared_from_this();
  join_->onPlaybackAudio = [weak](core::Bytes data) {
    if (auto self = weak.lock()) self->receivedPlaybackAudio(std::move(data));
  };
  // Frames may come from a thread other than the queue, hence the lock. The target is copied under
  // it and called after it is released, so a slow receiver does not hold up the queue. Until the
  // host has proven the passcode, frames are discarded.
  join_->onFrame = [weak](SharedPixelBuffer frame) {
    auto self = weak.lock();
    if (!self) return;
    std::function<void(SharedPixelBuffer)> target;
    {
      std::lock_guard lock(self->frameLock_);
      if (self->internetHostProven_) target = self->internetFrame_;
    }
    if (target) target(std::move(frame));
  };
  std::weak_ptr<InternetJoin> weakJoin = join_;
  // The result is passed to the queue before it is compared with join_, which is only read there.
  // An attempt replaced or dropped in the meantime finds itself no longer current, and its result
  // is ignored.
  join_->start([weak, weakJoin](InternetJoin::Result result) {
    auto self = weak.lock();
    if (!self) return;
    self->queue_.async([weak, weakJoin, result = std::move(result)] {
      auto self = weak.lock();
      auto join = weakJoin.lock();
      if (!self || !join || join != self->join_) return;
      if (auto* channel = std::get_if<std::shared_ptr<LinkChannel>>(&result)) {
        // Whoever is at the other end gets as far as the passcode exchange;
        // the room's sound is claimed once it has proven the passcode.
        self->onInternetProblem(std::nullopt);
        self->use(*channel);
        return;
      }
      const auto& error = std::get<InternetJoinError>(result);
      switch (error.kind) {
        case InternetJoinError::Kind::refused:
          self->refusedBy(error.reason);
          break;
        // Reported to the viewer and then retried with lost(), which closes this attempt.
        case InternetJoinError::Kind::relayOff:
          self->onInternetProblem(error);
          self->lost();
          break;
        // Only reported: join_ stays and no retry is scheduled, so a later result of the same
        // attempt is still taken.
        default:
          self->onInternetProblem(error);
          break;
      }
    });
  });
}

void LinkClient::hearPlayout() {
  // Over the internet the room's sound is the audio device's playout; the
  // same-network path hears it on the video connection.
  if (!claimPlayout) return;
  // Gives back an earlier claim first, so one at most is held.
  if (playoutToken_ && releasePlayout) releasePlayout(*playoutToken_);
  std::weak_ptr<LinkClient> weak = shared_from_this();
  playoutToken_ = claimPlayout([weak](std::vector<float> samples) {
    auto self = weak.lock();
    if (!self) return;
    self->async([samples = std::move(samples)](LinkClient& self) {
      // Checked again on the queue, since the picture may have been turned off or the host dropped
      // after these samples were handed over.
      if (self.videoFrame_ && self.internetRoom_ && self.internetHostProven()) self.onLiveAudio(samples);
    });
  });
}

// Guarded by frameLock_ because the join's frame callback reads the flag outside the queue.
bool LinkClient::internetHostProven() {
  std::lock_guard lock(frameLock_);
  return internetHostProven_;
}

void LinkClient::setInternetHostProven(bool proven) {
  std::lock_guard lock(frameLock_);
  internetHostProven_ = proven;
}

// Makes `channel` the current one and clears what belonged to the last: its proof, its liveness
// watch and its half-read frame, which would garble the new stream. All of it is reset before
// start(), so no event meets old state.
void LinkClient::use(std::shared_ptr<LinkChannel> channel) {
  setInternetHostProven(false);
  hostKeepsAlive_ = false;
  cancel(liveness_);
  channel_ = std::move(channel);
  decoder_ = core::FrameDecoder();
  exchange_.reset();
  awaitingProof_ = room_.has_value();
  cancel(proofReplyTimer_);
  if (awaitingProof_) {
    std::weak_ptr<LinkChannel> weakChannel = channel_;
    // A host that stays silent is given up. Over the internet only this host is turned down and
    // the join lives on; on the same network the connection is dropped and tried again.
    proofReplyTimer_ = after(proofReplyTimeout, [weakChannel](LinkClient& self) {
      if (weakChannel.lock() != self.channel_ || !self.awaitingProof_) return;
      if (self.join_) {
        self.rejectHost(std::nullopt);
      } else {
        self.lost();
      }
    });
  }
  std::weak_ptr<LinkClient> weak = shared_from_this();
  std::weak_ptr<LinkChannel> weakChannel = channel_;
  channel_->start(queue_, [weak, weakChannel](LinkChannelEvent event) {
    auto self = weak.lock();
    auto channel = weakChannel.lock();
    // Events still queued from a channel that has since been replaced or closed stop here.
    if (!self || !channel || channel != self->channel_) return;
    self->channelEvent(channel, std::move(event));
  });
}

// Failures, whether of the transport or of the framing, end in one place. Before the proof, an
// internet host that fails is merely turned down; in other cases the connection counts as lost and
// a retry follows.
void LinkClient::channelEvent(const std::shared_ptr<LinkChannel>& channel, LinkChannelEvent event) {
  auto failed = [this] {
    if (awaitingProof_ && join_) {
      rejectHost(std::nullopt);
    } else {
      lost();
    }
  };
  switch (event.kind) {
    case LinkChannelEvent::Kind::ready:
      opened();
      break;
    case LinkChannelEvent::Kind::data: {
      // Any bytes at all count as a sign of life for watchHost(), even a part of a message.
      heardAt_ = core::monotonicSeconds();
      std::vector<M> messages;
      try {
        messages = decoder_.feed(event.data);
      } catch (const std::exception&) {
        failed();
        return;
      }
      for (const auto& message : messages) {
        // Handling a message can drop the channel, as a refusal does. What follows in the same
        // batch came from that old channel and must not act on the state after it.
        if (channel != channel_) break;
        handle(message);
      }
      break;
    }
    case LinkChannelEvent::Kind::failed:
    case LinkChannelEvent::Kind::closed:
      failed();
      break;
  }
}

void LinkClient::opened() {
  boundRetransmitWait();
  if (!room_) {
    sayHello();
    return;
  }
  // The exchange is tied to the channel it runs on, so without a binding there is nothing to prove
  // and the connection is given up.
  const auto binding = channel_->binding();
  if (!binding) {
    lost();
    return;
  }
  exchange_.emplace(passcode_.value_or(""), *room_, *binding);
  sendMessage(M{exchange_->start()});
}

void LinkClient::sayHello() {
  // Remembered to compare in welcomed(), as the name can change while the viewer waits to be let
  // in.
  helloName_ = name_;
  sendMessage(M{core::Hello{viewerID_, name_, computer_, core::Channel::session, core::LinkMessage::protocolVersion,
                            room_, std::nullopt, true}});
}

void LinkClient::replied(const core::PakeReply& reply) {
  if (!exchange_) return;
  // Taken out of the member first, so each exchange is finished at most once; a second reply finds
  // none and is ignored.
  const crypto::ViewerExchange exchange = std::move(*exchange_);
  exchange_.reset();
  auto finished = exchange.finish(reply);
  if (finished) {
    // The wait ends before anything is sent, then the join gets the key and the gate for its
    // frames and sound opens. The confirmation goes out ahead of the hello.
    endProofWait();
    key_ = finished->key;
    if (join_) {
      join_->accept(finished->key);
      setInternetHostProven(true);
      hearPlayout();
    }
    sendMessage(M{M::PakeConfirm{finished->confirm}});
    sayHello();
    return;
  }
  // Over the internet a reply that does not fit speaks only for whoever sent it, so that host is
  // rejected and the room stays the target. On the same network it ends the visit as a wrong
  // passcode.
  if (join_) {
    rejectHost(core::RefuseReason::wrongPasscode);
  } else {
    endProofWait();
    refusedBy(core::RefuseReason::wrongPasscode);
  }
}

void LinkClient::endProofWait() {
  awaitingProof_ = false;
  cancel(proofReplyTimer_);
}

// Lets go of one host but keeps join_, unlike drop(). It neither changes the state shown nor
// schedules a retry.
void LinkClient::rejectHost(std::optional<core::RefuseReason> reason) {
  setInternetHostProven(false);
  endProofWait();
  exchange_.reset();
  if (channel_) channel_->close();
  channel_.reset();
  if (join_) join_->reject(reason);
}

void LinkClient::handle(const M& message) {
  if (awaitingProof_) {
    if (message.kind() == M::Kind::pakeReply) {
      replied(std::get<core::PakeReply>(message.value));
      return;
    }
    if (join_) {
      // Over the internet anyone on the room's channel can answer the knock:
      // until its passcode reply proves the host, nothing it sends (a refusal
      // included) speaks for the room, so giving it up only fails its offer.
      // Two refusals may still inform the viewer, since acting on them ends
      // nothing: a passcode asked of a viewer that has none (a typed one is
      // proven by the exchange like any), and a busy passcode line.
      if (message.kind() == M::Kind::refused) unprovenRefusal(std::get<M::Refused>(message.value).reason);
      rejectHost(std::nullopt);
      return;
    }
    // On the same network a refusal is believed without proof, since a host may turn a viewer down
    // before the exchange is done. Everything else is ignored until then.
    if (message.kind() != M::Kind::refused) return;
  }
  switch (message.kind()) {
    case M::Kind::pakeReply:
      replied(std::get<core::PakeReply>(message.value));
      return;
    case M::Kind::pairRequired: {
      // The host was reached, so a loss from here on starts again with the shortest delay.
      attempts_ = 0;
      const auto& required = std::get<M::PairRequired>(message.value);
      // A place ahead of none is no place: the host asks this viewer now.
      std::optional<std::int64_t> place = required.place;
      if (place && *place < 1) place.reset();
      setState(LinkClientState::needsCode(required.waitingForRecording, place));
      return;
    }
    case M::Kind::refused:
      refusedBy(std::get<M::Refused>(message.value).reason);
      return;
    case M::Kind::welcome:
      welcomed(std::get<M::Welcome>(message.value));
      return;
    case M::Kind::challenge:
      challenged(std::get<M::Challenge>(message.value));
      return;
    case M::Kind::sessions:
      sessionList(std::get<M::Sessions>(message.value));
      return;
    case M::Kind::full: {
      const auto& full = std::get<M::LiveFull>(message.value).full;
      // A full snapshot starts the live session afresh, so what followed the previous one is
      // dropped. It is passed on only to a viewer watching that folder or none in particular, but
      // liveFolder_ is noted in any case.
      follower_.reset();
      awaitingFull_ = false;
      liveFolder_ = full.folder;
      if (!watching_ || *watching_ == full.folder) onFull(full);
      return;
    }
    case M::Kind::update:
      liveUpdate(std::get<M::Update>(message.value).update);
      return;
    case M::Kind::sessionComplete:
      onSessionComplete(std::get<M::SessionComplete>(message.value).folder);
      return;
    case M::Kind::chat:
      onChat(std::get<M::Chat>(message.value).message);
      return;
    case M::Kind::chatHistory:
      onChatHistory(std::get<M::ChatHistory>(message.value).messages);
      return;
    case M::Kind::noteRefused:
      onNoteRefused(std::get<M::NoteRefused>(message.value));
      return;
    case M::Kind::chunk: {
      const auto& c = std::get<core::Chunk>(message.value);
      chunkObserver(c);
      chunk(c);
      return;
    }
    case M::Kind::pastSession:
    case M::Kind::playState:
    case M::Kind::playStopped:
      handlePast(message);
      return;
    default:
      return;
  }
}

void LinkClient::challenged(const M::Challenge& challenge) {
  // Answered in any case: an empty MAC tells the host this viewer holds no
  // key for that id, and it pairs like a stranger. Once admitted, the host
  // asks so (for no key) to know the viewer is still there.
  if (isConnected()) {
    hostKeepsAlive_ = true;
    watchHost();
  }
  core::Bytes mac;
  if (!challenge.keyID.empty()) {
    if (!keys) keys = std::make_shared<FileViewerKeys>(FileViewerKeys::defaultPath());
    if (auto key = keys->find(challenge.keyID)) {
      mac = crypto::RememberKey::proof(*key, challenge.nonce, viewerID_, challenge.keyID);
    }
  }
  sendMessage(M{M::Proof{std::move(mac)}});
}

// Checks on the host five times per silence limit: with a limit of 10 seconds, every 2. One timer
// runs at a time, and none for a host that has not sent a challenge since admission, as its
// silence would mean nothing.
void LinkClient::watchHost() {
  if (liveness_ || !hostKeepsAlive_ || !channel_) return;
  std::weak_ptr<LinkChannel> weakChannel = channel_;
  const double period = silence / 5;
  const double due = core::monotonicSeconds() + period;
  liveness_ = after(period, [weakChannel, period, due](LinkClient& self) {
    // Cleared first, because the call at the end arms the next check only when none is set.
    self.liveness_.reset();
    if (weakChannel.lock() != self.channel_ || !self.hostKeepsAlive_) return;
    // A viewer that was itself held up (its computer asleep, its process
    // stopped) has not been listening: the host's silence counts from now.
    const double now = core::monotonicSeconds();
    // With a period of 2 seconds, a check due at 100 that runs at 160 moves heardAt_ up to 158, so
    // the host is not blamed for the minute this computer slept.
    if (now - due > period) self.heardAt_ = std::max(self.heardAt_, now - period);
    if (now - self.heardAt_ > self.silence) {
      // Its network went away without a word, or its process stopped.
      self.lost();
      return;
    }
    // The viewer's own word, so the host hears it even while what the host
    // sends waits behind a long snapshot or a file.
    self.boundRetransmitWait();
    self.sendMessage(M{M::Proof{}});
    self.watchHost();
  });
}

void LinkClient::boundRetransmitWait() {
  // After an outage the viewer's word must reach the host as soon as the
  // path is back, or the host lets it go for its silence.
  if (channel_) channel_->boundRetransmitWait();
}

// Only the state shown changes; the target and the join are left alone, as the sender has proven
// nothing. A passcode that is missing or empty counts as none, and other reasons are not shown.
void LinkClient::unprovenRefusal(core::RefuseReason reason) {
  if (reason == core::RefuseReason::passcodeRequired && passcode_.value_or("").empty()) {
    setState(LinkClientState::refused(reason));
  } else if (reason == core::RefuseReason::tooManyTries) {
    setState(LinkClientState::of(Kind::passcodeLineBusy));
  }
}

// Too many tries is a passing refusal and is retried. Any other is final: downloads end with an
// error, and both targets are cleared so that no later retry can find one.
void LinkClient::refusedBy(core::RefuseReason reason) {
  if (reason == core::RefuseReason::tooManyTries) {
    lineBusy();
    return;
  }
  endDownloads(std::make_exception_ptr(LinkDownloadError(LinkDownloadError::Kind::notConnected)));
  setState(LinkClientState::refused(reason));
  endpoint_.reset();
  internetRoom_.reset();
  drop();
}

void LinkClient::welcomed(const M::Welcome& welcome) {
  // The key a pairing agreed, kept for the next visit without a code.
  if (pairing_ && welcome.key && welcome.keyID) {
    if (auto key = crypto::RememberKey::derive(pairing_->first.secretKey, *welcome.key, viewerID_, *welcome.keyID,
                                               pairing_->second)) {
      if (!keys) keys = std::make_shared<FileViewerKeys>(FileViewerKeys::defaultPath());
      keys->save(*welcome.keyID, *key);
    }
  }
  pairing_.reset();
  attempts_ = 0;
  hostStreamsPast_ = welcome.canStreamPast.value_or(false);
  videoToken_ = welcome.videoToken;
  // From now on a loss is shown as reconnecting, over the internet too.
  hasConnected_ = true;
  setState(LinkClientState::connected(welcome.hostName, welcome.shootName));
  // A name changed while waiting to be let in: the host reads names only
  // from viewers it has admitted.
  if (name_ != helloName_) sendMessage(M{M::Rename{name_}});
  // A reconnected host is told again what the viewer is doing and watching, since these may have
  // been set while no channel was open. Idle goes unsaid.
  if (!std::holds_alternative<core::ViewerActivity::Idle>(activity_.value)) sendMessage(M{M::Status{activity_}});
  if (watching_) sendMessage(M{M::Watch{watching_}});
  // On the same network the picture has a connection of its own, opened with the token just
  // received; over the internet it comes through the join.
  if (videoFrame_ && !internetRoom_) openVideo();
  fetchNext();
}

void LinkClient::pair(std::string code) {
  async([code = std::move(code)](LinkClient& self) {
    if (!self.channel_) return;
    auto ephemeral = crypto::RememberKey::ephemeral();
    // Built before the key pair is moved into pairing_, where welcomed() later finds the secret
    // half and the code. Another try with a new code replaces both.
    M message{M::Pair{code, ephemeral.publicKey}};
    self.pairing_.emplace(std::move(ephemeral), code);
    self.sendMessage(message);
  });
}

// Drops the connection and tries the same target again after 0.5, 1, 2 and then 4 seconds each
// time. drop() has to come first, since it would cancel the retry scheduled at the end. A refusal
// already shown stays on screen and is not retried.
void LinkClient::lost() {
  drop();
  if (!hasTarget()) return;
  if (state_ && state_->kind == Kind::refused) return;
  setState(LinkClientState::of(internetRoom_ && !hasConnected_ ? Kind::connecting : Kind::reconnecting));
  static constexpr double delays[] = {0.5, 1, 2, 4};
  const double delay = delays[std::min<std::int64_t>(attempts_, 3)];
  ++attempts_;
  scheduleRetry(delay);
}

// The target is kept and attempts_ is not raised, so waiting for the passcode line does not
// lengthen the delays after a later loss.
void LinkClient::lineBusy() {
  drop();
  setState(LinkClientState::of(Kind::passcodeLineBusy));
  scheduleRetry(lineBusyRetryDelay());
}

void LinkClient::scheduleRetry(double delay) {
  retry_ = after(delay, [](LinkClient& self) {
    // Looked at again when the timer fires: the target may be gone, or another attempt may already
    // be open, which must not be replaced.
    if (self.hasTarget() && !self.channel_ && !self.join_) self.open();
  });
}

// Ends everything tied to the current connection and may be called with nothing open. The target
// and the state shown are left as they are, so each caller decides whether this is a retry, a
// refusal or the end.
void LinkClient::drop() {
  cancel(retry_);
  cancel(liveness_);
  hostKeepsAlive_ = false;
  endProofWait();
  if (channel_) channel_->close();
  channel_.reset();
  if (join_) join_->close();
  join_.reset();
  setInternetHostProven(false);
  if (playoutToken_ && releasePlayout) releasePlayout(*playoutToken_);
  playoutToken_.reset();
  pairing_.reset();
  dropVideo();
  resetPast();
  pauseDownloads();
}

// Both targets are cleared and the pending retry is cancelled, so nothing reconnects until the
// next connect(). Downloads end with an error here, before drop() would only pause them.
void LinkClient::disconnect() {
  async([](LinkClient& self) {
    self.endDownloads(std::make_exception_ptr(LinkDownloadError(LinkDownloadError::Kind::notConnected)));
    self.browser_.reset();
    self.endpoint_.reset();
    self.internetRoom_.reset();
    self.drop();
    self.setState(LinkClientState::of(Kind::disconnected));
  });
}

// Without a channel the message is dropped, not kept for later; what must survive a reconnection
// is sent again by welcomed(). A message that cannot be encoded is skipped and the connection
// stays up.
void LinkClient::sendMessage(const M& message) {
  if (!channel_) return;
  platform::SharedBytes bytes;
  try {
    bytes = platform::share(core::Framing::encode(message));
  } catch (const std::exception&) {
    return;
  }
  // The result of a send is not looked at: a broken channel is dealt with through its failed or
  // closed event.
  channel_->send(std::move(bytes), [](std::optional<std::error_code>) {});
}

}  // namespace corvel::capture
