// LinkHost: construction, the listener and its advertisement, accepting
// connections, the message dispatch by phase, and closing.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "src/base/log.h"
#include "src/capture/link/link_host_peer.h"
#include "src/capture/link/live_video_encoder.h"
#include "src/capture/link/nw_link_channel.h"

namespace corvel::capture {

using core::LinkMessage;
using M = core::LinkMessage;

namespace {

// The field of an admitted viewer's message that is longer than the budget
// lets a person write, named for the log; none when all are within it.
std::optional<std::string> tooLong(const LinkMessage& message, const LinkHostBudget& budget) {
  const auto folder = [&](const std::optional<std::string>& f) { return f && f->size() > budget.folderBytes; };
  const auto note = [&](const core::NoteRequest& n) -> std::optional<std::string> {
    if (n.text.size() > budget.textBytes) return "text";
    if (folder(n.folder)) return "folder name";
    return std::nullopt;
  };
  switch (message.kind()) {
    case M::Kind::rename:
      if (std::get<M::Rename>(message.value).name.size() > budget.nameBytes) return "name";
      break;
    case M::Kind::chatSend:
      if (std::get<M::ChatSend>(message.value).text.size() > budget.textBytes) return "text";
      break;
    case M::Kind::addNote:
      return note(std::get<M::AddNote>(message.value).note);
    case M::Kind::editNote:
      return note(std::get<M::EditNote>(message.value).note);
    case M::Kind::deleteNote:
      if (folder(std::get<M::DeleteNote>(message.value).folder)) return "folder name";
      break;
    case M::Kind::watch:
      if (folder(std::get<M::Watch>(message.value).folder)) return "folder name";
      break;
    case M::Kind::file: {
      const auto& f = std::get<M::File>(message.value);
      if (f.folder.size() > budget.folderBytes || f.name.size() > budget.folderBytes) return "file name";
      break;
    }
    case M::Kind::playOpen:
      if (std::get<M::PlayOpen>(message.value).folder.size() > budget.folderBytes) return "folder name";
      break;
    case M::Kind::status: {
      const auto& activity = std::get<M::Status>(message.value).activity.value;
      if (const auto* d = std::get_if<core::ViewerActivity::Downloading>(&activity)) {
        if (d->session.size() > budget.folderBytes) return "folder name";
      } else if (const auto* v = std::get_if<core::ViewerActivity::Viewing>(&activity)) {
        if (v->session.size() > budget.folderBytes) return "folder name";
      }
      break;
    }
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<LinkHost> LinkHost::make(Options options) {
  return std::shared_ptr<LinkHost>(new LinkHost(std::move(options)));
}

LinkHost::LinkHost(Options options)
    : options_(std::move(options)),
      discovery_(options_.discovery ? options_.discovery : platform::avahiDiscovery()),
      roster_(
          [&] {
            std::set<base::Uuid> ids;
            for (const auto& [id, key] : options_.remembered) ids.insert(id);
            return ids;
          }(),
          options_.makeCode, options_.clock, options_.passcodeSpacing, options_.passcodeWindow,
          options_.pairingCodes),
      remembered_(options_.remembered),
      internetLine_(std::make_unique<PasscodeLine>()),
      sameNetworkLine_(std::make_unique<PasscodeLine>()) {
  internetLine_->overInternet = true;
  roster_.setAccess(options_.access);
}

LinkHost::~LinkHost() {
  auto teardown = [this] {
    stopped_ = true;
    advertisement_.reset();
    if (listener_) listener_->cancel();
    listener_.reset();
    for (auto& [key, peer] : peers_) {
      peer->isClosed = true;
      cancel(peer->checkTimer);
      cancel(peer->helloTimer);
      cancel(peer->frameTimer);
      cancel(peer->codeTimer);
      cancel(peer->lineTimer);
      cancel(peer->contestTimer);
      cancel(peer->aliveTimer);
      cancel(peer->mediaTimer);
      peer->channel->close();
    }
    peers_.clear();
    cancel(codeWake_);
    cancel(reportDue_);
    cancel(guessingRecheck_);
    cancel(beatTimer_);
    cancel(internetLine_->wake);
    cancel(sameNetworkLine_->wake);
    heldCodes_.clear();
    internetLine_->waiting.clear();
    internetLine_->current.reset();
    sameNetworkLine_->waiting.clear();
    sameNetworkLine_->current.reset();
  };
  if (queue_.isCurrent()) {
    teardown();
  } else {
    queue_.sync(teardown);
  }
  videoQueue_.sync([this] { encoder_.reset(); });
}

void LinkHost::start() {
  auto listener = std::make_unique<platform::TcpListener>(options_.port);
  std::weak_ptr<LinkHost> weak = shared_from_this();
  listener->setNewConnectionHandler([weak](std::unique_ptr<platform::TcpConnection> connection) {
    if (auto self = weak.lock()) self->acceptOnQueue(NWLinkChannel::make(std::move(connection)), false, std::nullopt);
  });
  platform::TcpListener* raw = listener.get();
  listener->setStateHandler([weak, raw](platform::TcpListener::State state, std::optional<std::error_code> error) {
    auto self = weak.lock();
    if (!self) return;
    if (state == platform::TcpListener::State::ready) {
      self->readyPort_ = raw->port();
      if (self->options_.advertise) self->advertise(self->roster_.access());
    } else if (state == platform::TcpListener::State::failed) {
      self->onListenerFailed(error.value_or(std::make_error_code(std::errc::io_error)));
    }
  });
  queue_.sync([&] {
    listener_ = std::move(listener);
    listener_->start(queue_);
    beat();
  });
}

// A beat every tenth of a second: the host can read whatever arrived up to
// its last beat, so what it reads later arrived since then at the earliest.
constexpr double kHostBeatSeconds = 0.1;

void LinkHost::beat() {
  lastBeat_ = steadySeconds();
  beatTimer_ = after(kHostBeatSeconds, [](LinkHost& host) { host.beat(); });
}

platform::ServiceRecord LinkHost::service(const std::optional<core::RoomAccess>& access) const {
  platform::ServiceRecord record{options_.hostName, "_corvel._tcp", readyPort_.value_or(0), std::nullopt};
  // Only the room's hash is shown on the network, never the room or the passcode.
  if (access) record.txt = platform::TxtRecord{{"rh", core::RoomLink::advertisedHash(access->room)}};
  return record;
}

void LinkHost::advertise(const std::optional<core::RoomAccess>& access) {
  if (!readyPort_) return;
  advertisement_.reset();  // the old record goes first, so the name stays ours
  advertisement_ = discovery_->advertise(service(access));
}

void LinkHost::stop() {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->stopped_ = true;
    self->advertisement_.reset();
    if (self->listener_) self->listener_->cancel();
    self->listener_.reset();
    self->readyPort_.reset();
    std::vector<PeerPtr> all;
    for (const auto& [key, peer] : self->peers_) all.push_back(peer);
    for (const auto& peer : all) {
      if (!peer->isClosed) {
        self->markClosed(peer);
        peer->channel->close();
      }
      if (peer->phase != Phase::video && peer->viewerID) {
        self->handle(self->roster_.disconnect(*peer->viewerID));
        self->reportOwed_ = true;
      }
    }
    // Timers stand still once stopped: the last report goes now.
    if (self->reportOwed_) self->flushReport();
  });
}

std::optional<std::uint16_t> LinkHost::port() {
  return queue_.sync([this] { return readyPort_; });
}

std::optional<std::filesystem::path> LinkHost::sessionsRoot() {
  return queue_.sync([this] { return sessionsRoot_; });
}

void LinkHost::setSessionsRoot(std::optional<std::filesystem::path> root) {
  queue_.sync([&] {
    sessionsRoot_ = root;
    if (auto* p = past()) p->setSessionsRoot(root);
  });
}

core::Roster LinkHost::roster() {
  return queue_.sync([this] { return roster_; });
}

std::size_t LinkHost::openConnections() {
  return queue_.sync([this] { return peers_.size(); });
}

void LinkHost::accept(std::shared_ptr<LinkChannel> channel, bool overInternet,
                      std::optional<InternetHooks> internet) {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, channel = std::move(channel), overInternet, internet = std::move(internet)]() mutable {
    if (auto self = weak.lock()) self->acceptOnQueue(std::move(channel), overInternet, std::move(internet));
  });
}

bool LinkHost::isUnadmitted(const Peer& peer) const {
  return !peer.isClosed && peer.phase != Phase::admitted && peer.phase != Phase::video;
}

bool LinkHost::isStranger(const Peer& peer) const { return !peer.overInternet && isUnadmitted(peer); }

double LinkHost::arrived(const std::string& address) {
  const double now = steadySeconds();
  const double memory = options_.budget.arrivalMemory;
  // Never more than a few thousand addresses: the lightest go first.
  if (arrivals_.size() >= 4096 && !arrivals_.count(address)) {
    std::erase_if(arrivals_, [&](const auto& entry) { return now - entry.second.second > memory; });
    while (arrivals_.size() >= 4096) {
      arrivals_.erase(std::min_element(arrivals_.begin(), arrivals_.end(), [](const auto& a, const auto& b) {
        return a.second.first < b.second.first;
      }));
    }
  }
  auto& [weight, at] = arrivals_[address];
  weight = weight * std::exp(-(now - at) / memory) + 1;
  at = now;
  return weight;
}

double LinkHost::arrivalWeight(const std::string& address) const {
  const auto it = arrivals_.find(address);
  if (it == arrivals_.end()) return 0;
  return it->second.first * std::exp(-(steadySeconds() - it->second.second) / options_.budget.arrivalMemory);
}

bool LinkHost::makeRoom(const Peer& newcomer) {
  const auto& budget = options_.budget;
  std::map<std::string, int> byAddress;
  int strangers = 0;
  for (const auto& [key, other] : peers_) {
    if (!isStranger(*other)) continue;
    ++strangers;
    ++byAddress[other->address.value_or("")];
  }
  const std::string address = newcomer.address.value_or("");
  arrived(address);
  if (byAddress[address] >= budget.connectionsPerAddress) {
    note("turned away", newcomer, "its address has as many waiting connections as one may have");
    return false;
  }
  if (strangers < budget.connections) return true;
  // Full: a waiting stranger makes room, so that strangers never refuse the
  // room to an admitted viewer's video or to a viewer with the passcode. The
  // ones whose next step the host awaits from itself (the asked viewer, the
  // prover, a proven viewer) are left to their own deadlines, and so is the
  // first in the pairing line after the asked one.
  const double now = steadySeconds();
  const auto& line = roster_.queue();
  const auto placeOf = [&](const Peer& p) -> std::int64_t {
    if (p.viewerID) {
      const auto at = std::find(line.begin(), line.end(), *p.viewerID);
      if (at != line.end()) return at - line.begin();
    }
    return static_cast<std::int64_t>(line.size() + p.order);
  };
  const auto rank = [&](const Peer& p) -> std::optional<int> {
    switch (p.phase) {
      case Phase::hello:
        if (now - p.acceptedAt < options_.budget.firstWords) return std::nullopt;
        return 0;
      case Phase::challenged:
        return 0;
      case Phase::pairing:
        if (p.viewerID && (roster_.isAsked(*p.viewerID) || holdsCode(*p.viewerID))) return std::nullopt;
        if (placeOf(p) == 1) return std::nullopt;
        return 1;
      case Phase::inLine:
        return 2;
      default:
        return std::nullopt;
    }
  };
  PeerPtr victim;
  std::tuple<int, double, int, std::int64_t> best{0, 0, 0, 0};
  for (const auto& [key, other] : peers_) {
    if (!isStranger(*other)) continue;
    const auto r = rank(*other);
    if (!r) continue;
    // A machine that comes back makes room itself: its newcomer takes the
    // place of its own oldest waiting connection. Otherwise the address
    // that holds the most, and has come most often lately, goes first; then
    // the least far along. A stranger that waits its turn in the pairing
    // line is never displaced by newer ones from elsewhere: the last in line
    // goes. Among the rest the oldest goes, having had its time to speak.
    const std::string from = other->address.value_or("");
    const bool own = from == address;
    const double weight = byAddress[from] + arrivalWeight(from);
    const std::int64_t age =
        *r == 1 && !own ? -placeOf(*other) : static_cast<std::int64_t>(other->order);
    const std::tuple<int, double, int, std::int64_t> score{own ? 0 : 1, -weight, own ? 0 : *r, age};
    if (!victim || score < best) {
      victim = other;
      best = score;
    }
  }
  if (!victim) {
    note("turned away", newcomer, "every waiting connection is one the host awaits");
    return false;
  }
  note("displaced", *victim, "the budget of waiting connections is full");
  close(victim, true);
  return true;
}

void LinkHost::acceptOnQueue(std::shared_ptr<LinkChannel> channel, bool overInternet,
                             std::optional<InternetHooks> internet) {
  if (stopped_) {
    channel->close();
    if (internet && internet->closed) internet->closed();
    return;
  }
  auto peer = std::make_shared<Peer>();
  peer->channel = std::move(channel);
  peer->overInternet = overInternet;
  peer->internet = std::move(internet);
  peer->order = ++accepted_;
  peer->acceptedAt = steadySeconds();
  peer->readAt = peer->acceptedAt;
  if (!beatTimer_) beat();
  if (!overInternet) peer->address = peer->channel->peerAddress();
  // Internet channels come bounded by the internet host; same-network
  // connections are the strangers' budget.
  if (!overInternet && !makeRoom(*peer)) {
    peer->channel->close();
    return;
  }
  peer->decoder.setLimit(options_.budget.frameBytes);
  peers_[peer.get()] = peer;
  std::weak_ptr<LinkHost> weakHost = shared_from_this();
  std::weak_ptr<Peer> weakPeer = peer;
  peer->channel->start(queue_, [weakHost, weakPeer](LinkChannelEvent event) {
    auto self = weakHost.lock();
    auto peer = weakPeer.lock();
    if (!self || !peer || peer->isClosed) return;
    self->channelEvent(peer, std::move(event));
  });
  armHelloDeadline(peer);
}

void LinkHost::armHelloDeadline(const PeerPtr& peer) {
  cancel(peer->helloTimer);
  peer->helloTimer = after(options_.budget.hello, peer, [this](const PeerPtr& p) {
    // A connection that does not get on with its admission is not kept.
    if (p->phase == Phase::hello || p->phase == Phase::proven || p->phase == Phase::challenged) {
      end(p, "it did not say hello in time");
    }
  });
}

void LinkHost::watchFrame(const PeerPtr& peer) {
  // A frame begun must end soon, before admission and after it: a byte now
  // and then keeps nothing open, nor a buffer held.
  if (peer->isClosed || peer->phase == Phase::video || peer->decoder.buffer().empty()) {
    cancel(peer->frameTimer);
    return;
  }
  if (peer->frameTimer) return;
  peer->frameTimer = after(options_.budget.frame, peer, [this](const PeerPtr& p) {
    p->frameTimer.reset();
    if (p->phase != Phase::video && !p->decoder.buffer().empty()) end(p, "it took too long to send one message");
  });
}

void LinkHost::keepAlive(const PeerPtr& peer) {
  cancel(peer->aliveTimer);
  const double due = steadySeconds() + options_.budget.keepAlive;
  peer->aliveTimer = after(options_.budget.keepAlive, peer, [this, due](const PeerPtr& p) {
    p->aliveTimer.reset();
    if (p->phase != Phase::admitted) return;
    // A host that was itself held up (its process stopped, its queue
    // behind) has not been listening: the viewer's silence counts from now.
    const double now = steadySeconds();
    if (now - due > options_.budget.keepAlive) p->heardAt = std::max(p->heardAt, now - options_.budget.keepAlive);
    if (now - p->heardAt > options_.budget.silence) {
      end(p, "it stopped answering");
      return;
    }
    // A key challenge for no key: every viewer answers it with an empty
    // proof, and nothing else comes of it.
    boundRetransmitWait(p);
    send(M{M::Challenge{{}, {}}}, p);
    keepAlive(p);
  });
}

void LinkHost::boundRetransmitWait(const PeerPtr& peer) {
  // After an outage the viewer's answers must come again at once, or a
  // viewer gone quiet for twelve seconds would be let go as silent. Kernels
  // that refuse the bound keep doubling (the media connection says so once).
  peer->channel->boundRetransmitWait();
}

void LinkHost::end(const PeerPtr& peer, std::string_view why) {
  if (peer->isClosed) return;
  note("closed", *peer, why);
  close(peer, true);
}

void LinkHost::note(std::string_view event, const Peer& peer, std::string_view detail) {
  const double now = steadySeconds();
  auto it = notes_.find(event);
  if (it == notes_.end()) it = notes_.emplace(std::string(event), std::make_pair(-1e18, 0)).first;
  auto& [last, heldBack] = it->second;
  if (now - last < 1) {
    ++heldBack;
    return;
  }
  std::string line = std::string(event) + " a connection";
  if (peer.address) line += " from " + *peer.address;
  if (peer.overInternet) line += " over the internet";
  if (!detail.empty()) line += ": " + std::string(detail);
  if (heldBack > 0) line += " (and " + std::to_string(heldBack) + " more like it in the last second)";
  last = now;
  heldBack = 0;
  base::log::warning("link-host", line);
}

void LinkHost::channelEvent(const PeerPtr& peer, LinkChannelEvent event) {
  switch (event.kind) {
    case LinkChannelEvent::Kind::data: {
      const double now = steadySeconds();
      peer->heardAt = now;
      // Bytes not here at the last read arrived since, and since the host
      // last ran free (before that it would have read them), and by the
      // time the transport says; the host cannot tell when in between, so
      // they are taken as spread over that time, as a viewer at its pace
      // sends them. A host that keeps its beat reads at once. Bytes that were
      // here but left for a later read keep the time they came in.
      double until = now;
      if (event.arrivedAt && event.waiting == 0) {
        until = std::clamp(std::chrono::duration<double>(event.arrivedAt->time_since_epoch()).count(), now - 60, now);
      }
      const double since =
          std::min(std::clamp(std::max(peer->readAt, lastBeat_ - kHostBeatSeconds), now - 60, now), until);
      const std::uint64_t handled = peer->bytesRead - peer->decoder.buffer().size();
      const std::uint64_t known = peer->spans.empty() ? peer->bytesRead : std::max(peer->bytesRead, peer->spans.back().end);
      peer->bytesRead += event.data.size();
      const std::uint64_t here = peer->bytesRead + event.waiting;
      if (here > known) {
        // While bytes were left waiting the host is still behind, and its
        // full socket held the viewer's next bytes back: they are part of
        // the same backlog, spread over it. A frame dribbled in a byte at a
        // time is bounded by its deadline; its spans merge the same way,
        // judged no earlier.
        if (!peer->spans.empty() && (peer->behind || peer->spans.size() >= 32)) {
          peer->spans.back().end = here;
          peer->spans.back().to = until;
        } else {
          peer->spans.push_back({known, here, since, until});
        }
      }
      peer->behind = event.waiting > 0;
      peer->readAt = now;
      std::vector<LinkMessage> messages;
      std::vector<std::size_t> sizes;
      try {
        messages = peer->decoder.feed(event.data, &sizes);
      } catch (const core::FramingError& error) {
        end(peer, error.kind() == core::FramingError::Kind::tooLarge ? "it sent a frame larger than it may"
                                                                      : "it sent a malformed frame");
        return;
      } catch (const std::exception&) {
        end(peer, "it sent something that is not a link message");
        return;
      }
      std::uint64_t end = handled;
      for (std::size_t i = 0; i < messages.size(); ++i) {
        if (peer->isClosed) break;
        end = std::min(end + sizes[i], peer->bytesRead);
        peer->arrivedAt = peer->arrivalOf(end);
        peer->frameBytes = sizes[i];
        handle(messages[i], peer);
      }
      if (!peer->isClosed) watchFrame(peer);
      break;
    }
    case LinkChannelEvent::Kind::failed:
    case LinkChannelEvent::Kind::closed:
      close(peer, true);
      break;
    case LinkChannelEvent::Kind::ready:
      break;
  }
}

void LinkHost::handle(const LinkMessage& message, const PeerPtr& peer) {
  const Phase phase = peer->phase;
  if (isUnadmitted(*peer)) {
    // Before admission only what admission needs is read, and not much of it.
    if (++peer->messagesRead > options_.budget.messages) {
      end(peer, "it sent more messages than admission needs");
      return;
    }
    switch (message.kind()) {
      case M::Kind::pakeStart:
      case M::Kind::pakeConfirm:
      case M::Kind::hello:
      case M::Kind::proof:
      case M::Kind::pair:
        break;
      case M::Kind::rename:
        // Its name goes with its hello; until it is in, nothing else of it is shown.
        return;
      default:
        end(peer, "it sent \"" + std::string(core::toString(message.kind())) + "\" before it was admitted");
        return;
    }
  }
  if (phase == Phase::admitted) {
    if (const auto field = tooLong(message, options_.budget)) {
      end(peer, "it sent \"" + std::string(core::toString(message.kind())) + "\" with a " + *field +
                    " longer than a person writes");
      return;
    }
  }
  switch (message.kind()) {
    case M::Kind::pakeStart:
      if (phase == Phase::hello) {
        cancel(peer->helloTimer);
        passcodeCheck(std::get<core::PakeStart>(message.value), peer);
      } else {
        close(peer, true);
      }
      return;
    case M::Kind::pakeConfirm:
      if (phase == Phase::proving) confirmed(std::get<M::PakeConfirm>(message.value).tag, peer);
      else if (phase == Phase::admitted) admittedMessage(message, peer);
      return;
    case M::Kind::hello: {
      const auto& hello = std::get<core::Hello>(message.value);
      if (phase == Phase::hello) {
        if (hello.channel == core::Channel::video) {
          videoHello(hello, peer);
        } else {
          challengeOrDecide(hello, peer);
        }
      } else if (phase == Phase::proven) {
        if (hello.channel == core::Channel::session) {
          cancel(peer->helloTimer);
          sessionHello(hello, peer, true, false);
        }
      } else if (phase == Phase::admitted) {
        admittedMessage(message, peer);
      }
      return;
    }
    case M::Kind::proof:
      if (phase == Phase::challenged) proofReceived(std::get<M::Proof>(message.value).mac, peer);
      else if (phase == Phase::pairing) answeredCall(peer);
      else if (phase == Phase::admitted) admittedMessage(message, peer);
      return;
    case M::Kind::pair:
      if (phase == Phase::pairing) pairCode(std::get<M::Pair>(message.value), peer);
      else if (phase == Phase::admitted) admittedMessage(message, peer);
      return;
    case M::Kind::rename:
      if (phase == Phase::admitted && peer->viewerID) {
        roster_.rename(*peer->viewerID, std::get<M::Rename>(message.value).name);
        reportRoster();
      }
      return;
    default:
      if (phase == Phase::admitted) admittedMessage(message, peer);
      return;
  }
}

void LinkHost::admittedMessage(const LinkMessage& message, const PeerPtr& peer) {
  if (!peer->viewerID) return;
  const base::Uuid id = *peer->viewerID;
  switch (message.kind()) {
    case M::Kind::status: {
      const auto& activity = std::get<M::Status>(message.value).activity;
      roster_.setActivity(id, activity);
      if (peer->overInternet && peer->internet) {
        const bool wanted = std::holds_alternative<core::ViewerActivity::WatchingLive>(activity.value);
        if (wanted != peer->mediaOn) {
          peer->mediaOn = wanted;
          if (peer->internet->media) peer->internet->media(wanted);
        }
      }
      reportRoster();
      return;
    }
    case M::Kind::watch:
      peer->watch = std::get<M::Watch>(message.value).folder;
      onWatch(id, peer->watch);
      if (isFollowing(*peer)) sendFull(peer);
      return;
    case M::Kind::file:
      fileRequest(std::get<M::File>(message.value), peer);
      return;
    case M::Kind::addNote:
    case M::Kind::editNote:
    case M::Kind::deleteNote: {
      NoteAction action;
      if (const auto* add = std::get_if<M::AddNote>(&message.value)) {
        action = NoteAction::add(add->note);
      } else if (const auto* edit = std::get_if<M::EditNote>(&message.value)) {
        action = NoteAction::edit(edit->note);
      } else {
        const auto& d = std::get<M::DeleteNote>(message.value);
        action = NoteAction::remove(d.id, d.folder);
      }
      action.sentBytes = peer->frameBytes;
      // Each changes a session the studio keeps: a person's pace, as chat.
      if (!peer->changes.take(options_.budget.changeBurst, options_.budget.changesPerSecond, peer->arrivedAt)) {
        note("dropped a note change of", *peer, "its viewer changes notes faster than anyone writes");
        // A note it waits for is not left to time out without a word; a
        // flood is answered at a person's pace, not note for note.
        if (!std::holds_alternative<NoteAction::Delete>(action.value) &&
            peer->tooFast.take(options_.budget.changeBurst, options_.budget.changesPerSecond, peer->arrivedAt)) {
          send(M{M::NoteRefused{action.noteID(), core::NoteRefusal::tooFast, action.folder()}}, peer);
        }
        return;
      }
      noteRequest(action, peer);
      return;
    }
    case M::Kind::chatSend: {
      // A steady rate per viewer: every line is echoed to every viewer and
      // shown on the recording machine, and nobody types faster.
      if (!peer->chat.take(options_.budget.chatBurst, options_.budget.chatPerSecond, peer->arrivedAt)) {
        note("dropped a chat line of", *peer, "its viewer sends lines faster than anyone types");
        return;
      }
      if (auto v = viewer(id)) {
        const auto& send = std::get<M::ChatSend>(message.value);
        post(send.text, v->name, id, send.id);
      }
      return;
    }
    case M::Kind::playOpen:
      if (peer->overInternet && peer->canStreamPast) {
        const auto& open = std::get<M::PlayOpen>(message.value);
        if (auto* p = past()) {
          p->open(peer.get(), open.folder, open.audio, pastViewer(peer));
        } else {
          // A viewer that asks anyway is told, so it does not wait for a stream.
          send(M{M::PlayStopped{open.folder, core::PlayStop::unavailable}}, peer);
        }
      }
      return;
    case M::Kind::playControl:
      if (peer->overInternet && peer->canStreamPast) {
        if (auto* p = past()) p->control(peer.get(), std::get<core::PlayControl>(message.value));
      }
      return;
    case M::Kind::playClose:
      if (peer->overInternet && peer->canStreamPast) {
        if (auto* p = past()) p->close(peer.get());
      }
      return;
    case M::Kind::resync:
      if (isFollowing(*peer)) sendFull(peer);
      return;
    default:
      return;
  }
}

void LinkHost::close(const PeerPtr& peer, bool tellRoster) {
  if (peer->isClosed) return;
  // An asked viewer that leaves has had its turn: its source stands behind
  // those asked less lately when it comes back, and no further.
  markClosed(peer);
  peer->channel->close();
  // A viewer whose wrong code waits to be counted keeps the head of the line
  // until it is, or leaving would let the next code be tried at once.
  if (tellRoster && peer->phase != Phase::video && peer->viewerID && !holdsCode(*peer->viewerID)) {
    handle(roster_.disconnect(*peer->viewerID));
    reportRoster();
  }
}

void LinkHost::markClosed(const PeerPtr& peer) {
  peer->isClosed = true;
  peers_.erase(peer.get());
  cancel(peer->helloTimer);
  cancel(peer->frameTimer);
  cancel(peer->codeTimer);
  cancel(peer->lineTimer);
  cancel(peer->contestTimer);
  cancel(peer->aliveTimer);
  cancel(peer->mediaTimer);
  peer->media.clear();
  peer->mediaSound = 0;
  leaveLine(peer);
  if (past_) past_->gone(peer.get());
  if (peer->overInternet && peer->mediaOn && peer->internet) {
    peer->mediaOn = false;
    if (peer->internet->media) peer->internet->media(false);
  }
  if (peer->overInternet && peer->internet && peer->internet->closed) peer->internet->closed();
  if (peer->phase == Phase::admitted && peer->viewerID) {
    std::vector<PeerPtr> videos;
    for (const auto& [key, other] : peers_) {
      if (other->phase == Phase::video && other->viewerID == peer->viewerID) videos.push_back(other);
    }
    for (const auto& v : videos) {
      if (v->isClosed) continue;
      markClosed(v);
      v->channel->close();
    }
  } else if (peer->phase == Phase::video) {
    videoViewersChanged();
  }
}

std::vector<LinkHost::PeerPtr> LinkHost::peers(const base::Uuid& id) const {
  std::vector<PeerPtr> out;
  for (const auto& [key, peer] : peers_) {
    if (peer->viewerID == id && peer->phase != Phase::video) out.push_back(peer);
  }
  return out;
}

std::optional<core::Viewer> LinkHost::viewer(const base::Uuid& id) const {
  for (const auto& v : roster_.viewers()) {
    if (v.id == id) return v;
  }
  return std::nullopt;
}

LinkHost::WorkItem LinkHost::after(double seconds, const PeerPtr& peer, std::function<void(const PeerPtr&)> body) {
  std::weak_ptr<Peer> weakPeer = peer;
  return after(seconds, [weakPeer, body = std::move(body)](LinkHost&) {
    auto peer = weakPeer.lock();
    if (peer && !peer->isClosed) body(peer);
  });
}

LinkHost::WorkItem LinkHost::after(double seconds, std::function<void(LinkHost&)> body) {
  auto timer = std::make_shared<Timer>(queue_.context(), std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                             std::chrono::duration<double>(std::max(0.0, seconds))));
  std::weak_ptr<LinkHost> weakHost = shared_from_this();
  // The wait holds the timer only weakly: its owner's item is what keeps it.
  std::weak_ptr<Timer> weakTimer = timer;
  timer->async_wait([weakHost, weakTimer, body = std::move(body)](const boost::system::error_code& error) {
    if (error) return;
    auto held = weakTimer.lock();
    auto self = weakHost.lock();
    if (!held || !self || self->stopped_) return;
    body(*self);
  });
  return timer;
}

void LinkHost::cancel(WorkItem& item) {
  if (item) item->cancel();
  item.reset();
}

}  // namespace corvel::capture
