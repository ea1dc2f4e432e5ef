// LinkHost: the live picture, encoded once for every media connection, and
// the live sound, delayed to meet the picture. Nothing waits: a frame that
// cannot be taken at once is dropped, a viewer whose channel is busy misses
// packets and resumes at the next key frame. Sound comes first: a picture
// goes to a viewer only when its path carries it without holding the sound
// written behind it for longer than the budget's hold.
#include <cmath>
#include <cstdio>

#include "src/base/log.h"
#include "src/capture/link/link_host_peer.h"
#include "src/capture/link/live_video_encoder.h"
#include "src/core/link/live_audio.h"

namespace corvel::capture {

namespace {

std::int64_t uptimeMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void LinkHost::videoViewersChanged() {
  bool any = false;
  for (const auto& [key, peer] : peers_) {
    if (peer->phase == Phase::video) any = true;
  }
  {
    std::lock_guard lock(videoLock_);
    videoWanted_ = any;
  }
  if (any) return;
  std::weak_ptr<LinkHost> weak = shared_from_this();
  videoQueue_.async([weak] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->videoLock_);
      if (self->videoWanted_) return;
    }
    self->encoder_.reset();
  });
}

bool LinkHost::wantsFrame() {
  std::lock_guard lock(videoLock_);
  return videoWanted_ && !frameQueued_;
}

void LinkHost::pushFrame(SharedPixelBuffer frame, double frameRate, std::optional<core::VideoRegion> crop) {
  {
    std::lock_guard lock(videoLock_);
    if (!videoWanted_ || frameQueued_) return;
    frameQueued_ = true;
  }
  const std::int64_t pts = uptimeMicroseconds();
  std::weak_ptr<LinkHost> weak = shared_from_this();
  videoQueue_.async([weak, frame = std::move(frame), frameRate, pts, crop] {
    if (auto self = weak.lock()) self->encode(frame, frameRate, pts, crop);
  });
}

void LinkHost::encode(SharedPixelBuffer frame, double frameRate, std::int64_t pts,
                      std::optional<core::VideoRegion> crop) {
  bool wanted;
  bool keyframe;
  {
    std::lock_guard lock(videoLock_);
    wanted = videoWanted_;
    keyframe = keyframeWanted_;
    frameQueued_ = false;
    keyframeWanted_ = false;
  }
  if (!wanted) return;
  if (!encoder_ || frameRate != encoderRate_) {
    encoder_.reset();
    std::weak_ptr<LinkHost> weak = shared_from_this();
    encoder_ = std::make_unique<LiveVideoEncoder>(
        frameRate, std::vector{LiveVideoEncoder::Codec::hevc, LiveVideoEncoder::Codec::h264},
        [weak](core::VideoPacket packet) {
          if (auto self = weak.lock()) self->encoded(packet);
        });
    encoderRate_ = frameRate;
  }
  if (keyframe) encoder_->keyframeRequested = true;
  encoder_->encode(*frame, pts, crop);
}

void LinkHost::encoded(const core::VideoPacket& packet) {
  platform::SharedBytes data;
  try {
    data = platform::share(packet.encode());
  } catch (const std::exception&) {
    return;
  }
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, data = std::move(data), key = packet.isKeyframe] {
    if (auto self = weak.lock()) self->fanOut(data, key);
  });
}

void LinkHost::fanOut(platform::SharedBytes data, bool isKeyframe) {
  std::vector<PeerPtr> viewers;
  for (const auto& [key, peer] : peers_) {
    if (peer->phase == Phase::video) viewers.push_back(peer);
  }
  for (const auto& peer : viewers) {
    // A picture goes only onto an idle connection: one that cannot take it
    // at once misses it, and starts again at the next key frame.
    if (!peer->mediaBusy && peer->media.empty() && (!peer->needsKeyframe || isKeyframe)) {
      // Sound first: the sound that comes while the picture is on its way
      // waits behind it, so a path that would take long over it gets none.
      // Its viewer waits for a key picture that fits; asking the encoder for
      // more of them would only load every other viewer's path. The room a
      // path has counts what acknowledgements free while the picture goes:
      // TCP keeps a window little larger than the sound uses, and grows it
      // only while more is sent, so a picture that had to fit into what is
      // free at once would never go on a long path.
      lookAtPath(peer);
      if (steadySeconds() < peer->lossyUntil ||
          !MediaLateness::takesWithin(peer->channel->path(), data->size(), soundPace_,
                                      options_.budget.pictureHold)) {
        peer->needsKeyframe = true;
        continue;
      }
      peer->needsKeyframe = false;
      peer->media.emplace_back(data, 0.0);
      pumpMedia(peer);
      continue;
    }
    peer->needsKeyframe = true;
    const double now = steadySeconds();
    if (now - lastKeyframeRequest_ >= 1.0) {
      lastKeyframeRequest_ = now;
      std::lock_guard lock(videoLock_);
      keyframeWanted_ = true;
    }
  }
}

void LinkHost::lookAtPath(const PeerPtr& peer) {
  const double now = steadySeconds();
  if (peer->lossLook && now - peer->lossLook->at < 1) return;
  const auto path = peer->channel->path();
  if (!path) return;
  const MediaLateness::Look look{now, path};
  if (!peer->lossLook) {
    peer->lossLook = look;
    peer->firstLook = look;
  } else {
    if (MediaLateness::resentShare(*peer->lossLook, look) > options_.budget.pictureLoss) {
      peer->lossyUntil = now + options_.budget.pictureLossMemory;
    }
    peer->lossLook = look;
    judgeWindow(*peer, look);
    if (!peer->channel->limitRetransmitWait(LinkChannel::retransmitWaitFor(*path)) && !peer->toldRetransmitWait) {
      // Without the limit, a lossy path's retransmissions wait ever longer
      // and its viewer's sound stops for seconds at a time: said once for
      // the connection, as the viewers with media connections are a few.
      peer->toldRetransmitWait = true;
      char why[320];
      std::snprintf(why, sizeof why,
                    "cannot bound how long the media of a connection from %s waits to send a lost packet again: the "
                    "kernel refuses TCP_RTO_MAX_MS (it needs Linux 6.15), so on a lossy path its sound may stop for "
                    "seconds",
                    peer->address.value_or("an unknown address").c_str());
      base::log::warning("link-host", why);
    }
  }
}

void LinkHost::judgeWindow(Peer& peer, const MediaLateness::Look& look) {
  if (peer.windowRefused || peer.windowDrainsAgain) return;
  const double share = options_.budget.windowLoss;
  const auto& path = *look.path;
  if (!peer.windowKeptFrom) {
    // A loss shows a round trip or more after its segment went, so the path
    // is judged over two of them. So few segments (300 of sound behind a
    // 3 s round trip) cannot tell a path losing 1 % from a clean one, but
    // waiting for the 600 that could lets BBR drain the window first; a
    // wrong guess is undone below within a stretch of them.
    if (share <= 0 || look.at - peer.firstLook->at < 2 * path.roundTrip ||
        MediaLateness::lostShare(*peer.firstLook, look) > share) {
      return;
    }
    if (peer.channel->keepWindowOver(
            static_cast<std::uint32_t>(std::ceil(path.roundTrip * soundPace_.packetsPerSecond)))) {
      peer.windowKeptFrom = look;
    } else {
      peer.windowRefused = true;
    }
    return;
  }
  // A path that starts losing after the window was kept: a kept window
  // shrinks at each loss and never regrows fast on a long path, so there the
  // sound falls behind and is dropped where BBR would carry it all.
  if (MediaLateness::lossShownOver(*peer.windowKeptFrom, look, share)) {
    peer.channel->letWindowDrain();
    peer.windowDrainsAgain = true;
    return;
  }
  // Counted over stretches of the fewest segments that say anything, so that
  // neither a long clean past nor a loss share just under the line hides
  // for long a loss that comes after it: a path losing 1 % shows more than
  // half a percent in most such stretches.
  if (peer.windowKeptFrom->path &&
      path.segmentsSent - peer.windowKeptFrom->path->segmentsSent >= MediaLateness::segmentsToJudge(share)) {
    peer.windowKeptFrom = look;
  }
}

void LinkHost::sendSound(const PeerPtr& peer, platform::SharedBytes data, double seconds) {
  if (peer->isClosed) return;
  lookAtPath(peer);
  peer->media.emplace_back(std::move(data), seconds);
  peer->mediaSound += seconds;
  // A viewer that does not keep up hears the newest sound: the oldest goes,
  // so the line never holds more than a few hundred milliseconds.
  while (peer->media.size() > 1 && peer->mediaSound > options_.budget.unreadSound) {
    peer->mediaSound -= peer->media.front().second;
    peer->media.pop_front();
  }
  pumpMedia(peer);
}

void LinkHost::pumpMedia(const PeerPtr& peer) {
  if (peer->isClosed || peer->mediaBusy || peer->media.empty()) return;
  auto [data, seconds] = std::move(peer->media.front());
  peer->media.pop_front();
  peer->mediaSound = std::max(0.0, peer->mediaSound - seconds);
  peer->mediaBusy = true;
  peer->mediaBegan = {steadySeconds(), peer->channel->path()};
  watchMedia(peer);
  std::weak_ptr<LinkHost> weakHost = shared_from_this();
  std::weak_ptr<Peer> weakPeer = peer;
  peer->channel->send(std::move(data), [weakHost, weakPeer](std::optional<std::error_code> error) {
    auto self = weakHost.lock();
    auto peer = weakPeer.lock();
    if (!self || !peer) return;
    peer->mediaBusy = false;
    if (error) {
      if (!peer->isClosed) {
        self->markClosed(peer);
        peer->channel->close();
      }
      return;
    }
    self->pumpMedia(peer);
  });
}

void LinkHost::watchMedia(const PeerPtr& peer, double due) {
  if (peer->mediaTimer) return;
  if (due < 0) due = options_.budget.mediaStuck;
  peer->mediaTimer = after(due, peer, [this](const PeerPtr& p) {
    p->mediaTimer.reset();
    if (!p->mediaBusy) return;
    // A viewer that takes nothing, not even its sound, while its path could
    // carry it is not following live any more; a write that waits on the
    // path (losses, a long round trip) is what the path allows.
    const MediaLateness::Look now{steadySeconds(), p->channel->path()};
    if ((!p->mediaBegan.path || !now.path) && !p->toldPathUnread) {
      // Judged by the clock alone, a lossy path's honest viewer may be cut:
      // the log says so once for the connection (media connections are the
      // admitted viewers', a few, so each gets its line).
      p->toldPathUnread = true;
      char why[320];
      std::snprintf(why, sizeof why,
                    "judges by the clock alone the media of a connection from %s: the kernel does not say how its "
                    "path is doing, so a write it has not taken for %g s closes it",
                    p->address.value_or("an unknown address").c_str(), options_.budget.mediaStuck);
      base::log::warning("link-host", why);
    }
    const auto judged = MediaLateness::judge(p->mediaBegan, now, options_.budget);
    if (judged.verdict == MediaLateness::Verdict::keep) {
      watchMedia(p, judged.again);
      return;
    }
    char why[96];
    std::snprintf(why, sizeof why, "its media connection took no picture or sound for %g s",
                  options_.budget.mediaStuck);
    end(p, why);
  });
}

void LinkHost::pushAudio(std::vector<float> samples, double sampleRate, double host, double delay) {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, samples = std::move(samples), sampleRate, host, delay]() mutable {
    auto self = weak.lock();
    if (!self) return;
    std::vector<PeerPtr> listeners;
    for (const auto& [key, peer] : self->peers_) {
      if (peer->phase == Phase::video) listeners.push_back(peer);
    }
    if (listeners.empty()) {
      self->soundLine_ = core::SoundDelayLine();
      return;
    }
    for (auto& block : self->soundLine_.push(std::move(samples), host, delay)) {
      const double seconds = sampleRate > 0 ? static_cast<double>(block.size()) / sampleRate : 0;
      core::VideoPacket packet{uptimeMicroseconds(), false, core::LiveAudio::encode(block, sampleRate), true};
      platform::SharedBytes data;
      try {
        data = platform::share(packet.encode());
      } catch (const std::exception&) {
        continue;
      }
      if (seconds > 0) self->soundPace_ = {static_cast<double>(data->size()) / seconds, 1 / seconds};
      for (const auto& peer : listeners) self->sendSound(peer, data, seconds);
    }
  });
}

}  // namespace corvel::capture
