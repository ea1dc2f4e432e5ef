// A recording machine and a viewer in one process, joined over loopback
// TCP the way an internet viewer joins: the link host accepts the viewer's
// session channel as an internet peer (passcode proof, hello, admission,
// then the play messages), and a stand-in for the internet transport's
// playback channel carries the player's pictures and past-audio frames to
// the viewer's link client on a queue of its own. The host runs the real
// stream manager and players on sessions written by the recording road's
// writers; the viewer runs the real link client, Opus decoder and
// ViewerPastStream, with the application model's side recorded.
//
// The test thread is the main thread: pump it with pump().
#pragma once

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "src/base/main_thread.h"
#include "src/capture/link/file_transfer.h"
#include "src/capture/link/link_host.h"
#include "src/capture/link/nw_link_channel.h"
#include "src/capture/playback/past_stream_manager.h"
#include "src/capture/playback/testing/past_session_fixture.h"
#include "src/capture/playback/viewer_past_stream.h"
#include "src/core/testing/temp_folder.h"
#include "src/platform/net/tcp_listener.h"

namespace corvel::capture::testing {

// The viewer's end of the room over loopback.
class LoopbackJoin final : public InternetJoin {
 public:
  explicit LoopbackJoin(std::uint16_t port) : port_(port) {}
  void start(std::function<void(Result)> ready) override {
    ready(std::shared_ptr<LinkChannel>(NWLinkChannel::connect(platform::NetEndpoint{"127.0.0.1", port_})));
  }
  void accept(const crypto::SessionKey&) override {}
  void reject(std::optional<core::RefuseReason>) override {}
  void close() override {}

 private:
  std::uint16_t port_;
};

// The host's end of one loopback connection, which the test can cut as a
// network would: the host sees it close, the viewer sees the stream end.
class CuttableChannel final : public LinkChannel, public std::enable_shared_from_this<CuttableChannel> {
 public:
  explicit CuttableChannel(std::shared_ptr<LinkChannel> inner) : inner_(std::move(inner)) {}
  void start(base::DispatchQueue& queue, Events events) override {
    queue_ = &queue;
    events_ = std::move(events);
    std::weak_ptr<CuttableChannel> weak = weak_from_this();
    inner_->start(queue, [weak](LinkChannelEvent event) {
      if (auto self = weak.lock(); self && !self->cut_) self->events_(std::move(event));
    });
  }
  void send(platform::SharedBytes data, Done done) override { inner_->send(std::move(data), std::move(done)); }
  void close() override { inner_->close(); }
  std::optional<core::ChannelBinding> binding() const override { return inner_->binding(); }
  std::optional<std::string> peerAddress() const override { return inner_->peerAddress(); }
  // Closes the connection and tells the host, on its queue.
  void cut() {
    std::weak_ptr<CuttableChannel> weak = weak_from_this();
    queue_->async([weak] {
      auto self = weak.lock();
      if (!self || self->cut_) return;
      self->cut_ = true;
      self->inner_->close();
      self->events_(LinkChannelEvent::closed());
    });
  }

 private:
  std::shared_ptr<LinkChannel> inner_;
  base::DispatchQueue* queue_ = nullptr;
  Events events_;
  bool cut_ = false;
};

// A player's picture as the viewer's video track hands it on: BGRA (studio range BT.601).
inline SharedPixelBuffer asReceived(const SharedPixelBuffer& picture) {
  if (!picture || picture->format == PixelBuffer::Format::bgra) return picture;
  auto out = PixelBuffer::make(PixelBuffer::Format::bgra, picture->width, picture->height);
  const auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); };
  for (int y = 0; y < picture->height; ++y) {
    for (int x = 0; x < picture->width; ++x) {
      const double l = 1.164 * (picture->planes[0][static_cast<std::size_t>(y * picture->strides[0] + x)] - 16);
      const auto c = static_cast<std::size_t>((y / 2) * picture->strides[1] + x / 2);
      const double u = picture->planes[1][c] - 128.0;
      const double v = picture->planes[2][c] - 128.0;
      auto* p = &out->planes[0][static_cast<std::size_t>(y * out->strides[0] + x * 4)];
      p[0] = clamp(l + 2.018 * u);
      p[1] = clamp(l - 0.391 * u - 0.813 * v);
      p[2] = clamp(l + 1.596 * v);
      p[3] = 255;
    }
  }
  return out;
}

// The host's output for one viewer: what the playback channel would carry.
class LoopbackOutput final : public PastOutput {
 public:
  // The wire is shared: a host torn down on its own queue may keep its
  // players (and so this output) a little longer than the room.
  LoopbackOutput(std::shared_ptr<base::DispatchQueue> wire, std::weak_ptr<InternetJoin> join)
      : wire_(std::move(wire)), join_(std::move(join)) {}
  void push(SharedPixelBuffer picture, std::int64_t timeNs) override {
    {
      std::lock_guard lock(mutex);
      stamps.push_back(timeNs);
    }
    wire_->async([join = join_, picture] {
      if (auto j = join.lock(); j && j->onFrame) j->onFrame(asReceived(picture));
    });
  }
  void sendAudio(core::Bytes frame) override {
    if (const auto f = core::PastAudioFrame::decode(frame)) {
      std::lock_guard lock(mutex);
      frames.emplace_back(f->generation, f->mediaTime);
    }
    wire_->async([join = join_, frame = std::move(frame)] {
      if (auto j = join.lock(); j && j->onPlaybackAudio) j->onPlaybackAudio(frame);
    });
  }
  // The longest run of frames of the newest generation whose media times
  // follow on without a jump (a player that fell behind restarts just
  // before the playhead): the index of its first frame, its length and the
  // media time it starts at.
  struct Run {
    std::size_t first = 0;
    std::size_t count = 0;
    double mediaTime = 0;
  };
  Run longestRun(double rate) {
    std::lock_guard lock(mutex);
    Run best, current;
    std::uint32_t newest = 0;
    for (const auto& f : frames) newest = std::max(newest, f.first);
    std::size_t index = 0;
    std::optional<double> previous;
    for (const auto& [generation, time] : frames) {
      if (generation != newest) continue;
      if (!previous || std::abs(time - *previous - 0.02 * rate) > 1e-6) current = Run{index, 0, time};
      ++current.count;
      if (current.count > best.count) best = current;
      previous = time;
      ++index;
    }
    return best;
  }

  std::mutex mutex;
  std::vector<std::int64_t> stamps;
  std::vector<std::pair<std::uint32_t, double>> frames;  // generation, media time, as sent

 private:
  std::shared_ptr<base::DispatchQueue> wire_;
  std::weak_ptr<InternetJoin> join_;
};

// The viewer's past-sound player: keeps each generation's sound apart.
class SoundLog final : public PastSound {
 public:
  void setVolume(double) override {}
  void setMuted(bool) override {}
  void reopen() override {
    std::lock_guard lock(mutex_);
    open_ = true;
    generations_.emplace_back();
  }
  void close() override {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    generations_.emplace_back();
  }
  void play(const std::vector<float>& samples) override {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    if (generations_.empty()) generations_.emplace_back();
    generations_.back().insert(generations_.back().end(), samples.begin(), samples.end());
  }
  std::vector<float> latest() {
    std::lock_guard lock(mutex_);
    return generations_.empty() ? std::vector<float>{} : generations_.back();
  }
  std::size_t generations() {
    std::lock_guard lock(mutex_);
    return generations_.size();
  }

 private:
  std::mutex mutex_;
  bool open_ = false;
  std::vector<std::vector<float>> generations_;
};

struct LoopbackRoom {
  static constexpr const char* room = "RoomAbcdEfgh1234";
  static constexpr const char* passcode = "123456";

  core::testing::TempFolder temp;
  std::filesystem::path sessions = temp.path / "sessions";
  base::DispatchQueue gatewayQueue{"loopback-gateway"};
  std::shared_ptr<base::DispatchQueue> wire = std::make_shared<base::DispatchQueue>("loopback-playback");
  std::shared_ptr<LinkHost> host;
  std::unique_ptr<platform::TcpListener> gateway;
  std::mutex mutex;
  std::weak_ptr<InternetJoin> join;
  std::vector<std::shared_ptr<LoopbackOutput>> outputs;
  std::vector<std::weak_ptr<CuttableChannel>> channels;
  std::shared_ptr<LinkClient> client;
  std::shared_ptr<SoundLog> sound = std::make_shared<SoundLog>();
  std::shared_ptr<ViewerPastStream> viewer;

  // What the application model was asked to do (main thread).
  std::vector<std::string> notices;
  int returns = 0;
  int pictures = 0;
  std::optional<core::Full> shown;
  std::optional<LinkClientState> state;
  std::vector<core::SessionEntry> entries;

  LoopbackRoom() {
    base::MainThread::markCurrentThreadAsMain();
    std::filesystem::create_directories(sessions);
  }
  ~LoopbackRoom() {
    if (viewer) viewer->endStream();
    viewer.reset();
    client.reset();
    gatewayQueue.sync([this] { gateway.reset(); });
    // A job on the host's queue may hold the last reference for a moment:
    // wait until the host (with its players) is really gone.
    std::weak_ptr<LinkHost> gone = host;
    host.reset();
    for (int i = 0; i < 2000 && !gone.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    base::MainThread::runPending();
  }

  // Starts the host and its gateway, then joins; false when the viewer is not admitted in time.
  bool start() {
    const std::uint16_t port = startHost();
    viewer = ViewerPastStream::make(model(), sound);
    client = LinkClient::make(base::Uuid::random(), "Vi", "Mac", std::make_shared<SessionCache>(temp.path / "cache"));
    client->keys = std::make_shared<MemoryViewerKeys>();
    client->makeInternetJoin = joins(port);
    viewer->wire(*client);
    std::weak_ptr<ViewerPastStream> weak = viewer;
    client->onState = [this, weak](const LinkClientState& s) {
      base::MainThread::post([this, weak, s] {
        state = s;
        if (auto v = weak.lock()) v->streamFollowsLink(s);
      });
    };
    client->onSessions = [this](auto&, const std::vector<core::SessionEntry>& e, auto&) {
      base::MainThread::post([this, e] { entries = e; });
    };
    client->connect(std::string(room), std::string(passcode));
    return pump([&] { return state && state->kind == LinkClientState::Kind::connected && !entries.empty(); });
  }

  // Starts the host (with past streams unless `streams` is false) behind its
  // gateway and returns the gateway's port.
  std::uint16_t startHost(bool streams = true) {
    LinkHost::Options o;
    o.discovery = platform::FakeDiscovery::make();
    o.advertise = false;
    o.access = core::RoomAccess{room, std::string(passcode)};
    if (streams) {
      o.makePastStreams = [](base::DispatchQueue& queue) -> std::shared_ptr<PastStreams> {
        return PastStreamManager::make(queue);
      };
    }
    host = LinkHost::make(o);
    host->start();
    host->setSessionsRoot(sessions);
    host->publish(FileTransfer::entries(core::SessionStore(sessions), std::nullopt, std::nullopt), std::nullopt);
    std::promise<std::uint16_t> ready;
    gatewayQueue.sync([&] {
      gateway = std::make_unique<platform::TcpListener>(0);
      auto* listener = gateway.get();
      gateway->setStateHandler([&ready, listener](platform::TcpListener::State s, auto) {
        if (s == platform::TcpListener::State::ready) ready.set_value(*listener->port());
      });
      gateway->setNewConnectionHandler([this](std::unique_ptr<platform::TcpConnection> connection) {
        LinkHost::InternetHooks hooks;
        hooks.startPlayback = [this]() -> std::shared_ptr<PastOutput> {
          std::lock_guard lock(mutex);
          outputs.push_back(std::make_shared<LoopbackOutput>(wire, join));
          return outputs.back();
        };
        hooks.stopPlayback = [] {};
        auto channel = std::make_shared<CuttableChannel>(NWLinkChannel::make(std::move(connection)));
        {
          std::lock_guard lock(mutex);
          channels.push_back(channel);
        }
        host->accept(channel, true, hooks);
      });
      gateway->start(gatewayQueue);
    });
    return ready.get_future().get();
  }

  // The internet joins of a viewer of this room: each goes to the gateway,
  // and the newest one takes the pictures and sound the host plays.
  std::function<std::shared_ptr<InternetJoin>(const std::string&)> joins(std::uint16_t port) {
    return [this, port](const std::string&) -> std::shared_ptr<InternetJoin> {
      auto j = std::make_shared<LoopbackJoin>(port);
      std::lock_guard lock(mutex);
      join = j;
      return j;
    };
  }

  ViewerPastStream::Model model() {
    ViewerPastStream::Model m;
    m.link = [this] { return client.get(); };
    m.showSession = [this](const core::Full& full) { shown = full; };
    m.showPicture = [this](SharedPixelBuffer) { ++pictures; };
    m.returnToLive = [this] {
      ++returns;
      viewer->endStream();
    };
    m.notice = [this](const std::string& text) { notices.push_back(text); };
    return m;
  }

  // Cuts every connection the gateway has passed to the host.
  void cutConnections() {
    std::lock_guard lock(mutex);
    for (auto& weak : channels) {
      if (auto c = weak.lock()) c->cut();
    }
  }

  // The host's latest output to the viewer.
  std::shared_ptr<LoopbackOutput> output() {
    std::lock_guard lock(mutex);
    return outputs.empty() ? nullptr : outputs.back();
  }

  core::SessionEntry entry(const std::string& folder) const {
    for (const auto& e : entries) {
      if (e.folder == folder) return e;
    }
    return core::SessionEntry{folder, folder, 0, false, {}};
  }

  // Pumps the main thread until `done`, up to 30 s.
  bool pump(const std::function<bool()>& done, double seconds = 30) {
    return base::MainThread::runUntil(done, std::chrono::duration<double>(seconds));
  }
  const std::optional<core::PlayState>& lastState() const { return viewer->streaming()->state(); }
  bool waitState(const std::function<bool(const core::PlayState&)>& match) {
    return pump([&] { return viewer->streaming() && lastState() && match(*lastState()); });
  }
};

}  // namespace corvel::capture::testing
