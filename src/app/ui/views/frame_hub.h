// The hand-off of camera pictures to the tiles that show them.
//
// A FrameHub holds the recent frames of one video source (the live camera
// picture, or the opened or streamed session's picture) and shows them in
// every tile registered with it. A tile may ask for a frame that is a given
// number of seconds older than the newest (its lag): tiles of cameras with
// different delays use different lags, and the hub keeps just the history the
// largest lag needs (never more than 150 frames). Views that draw on their
// own clock read frame(lag) instead; their owner sets the history they need
// with setSpan(). The application model owns the hubs (one per source) and
// the views draw from them directly.
//
// A FrameRelay carries frames from the threads that produce them (capture,
// network decoding) to the main thread. It keeps only the newest frame and
// never has more than one main-thread hop outstanding, so a busy main thread
// drops frames instead of queueing them. Each relay belongs to one hub, named
// when it is made: a relay never hands a frame to another source's hub.
//
// FrameHub and its hosts live on the main thread and take no locks; the
// relay's push() may be called from any thread and holds its lock only for
// assignments. Qt-free.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "src/base/observable.h"
#include "src/core/timing/timing_buffers.h"
#include "src/platform/video/video_frame.h"

namespace corvel::ui {

class FrameHub final {
 public:
  // A tile that shows this hub's frames, in one hub at a time. A host that
  // goes leaves its hub on its own (whichever of the two goes first), so the
  // hub never reaches a host that is gone; a hub that goes first tells its
  // hosts so.
  class Host {
   public:
    Host() = default;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    virtual ~Host();
    // How much older than the newest frame the shown frame is, seconds.
    virtual double lag() const = 0;
    // Shows `frame` (none: nothing); `aspect` is the source's width / height.
    virtual void present(const platform::VideoFrame* frame, double aspect) = 0;
    // The hub is going: the host must not reach it again.
    virtual void hubGone() {}

   private:
    friend class FrameHub;
    FrameHub* hub_ = nullptr;
  };

  static constexpr std::size_t capacity = 150;

  FrameHub();
  // Window teardown may take the views' model (and its hubs) before the tiles.
  ~FrameHub();
  FrameHub(const FrameHub&) = delete;
  FrameHub& operator=(const FrameHub&) = delete;

  // Takes a frame at a time in seconds and refreshes every tile. No frame:
  // clears the picture (the aspect stays). A frame without a time starts a
  // new history at 0. A time earlier than the newest, or more than 0.25 s
  // after it, starts a new history too.
  void show(const platform::VideoFrame* frame, std::optional<double> time);
  // The same; none or an empty frame clears the picture.
  void show(std::optional<platform::VideoFrame> frame, std::optional<double> time);
  // Refreshes one tile from the history.
  void show(Host& host);
  // The history follows the largest lag of the registered tiles, and is at
  // least the span set here (for readers that are not registered).
  void lagsChanged();
  void setSpan(double seconds);

  // The newest frame at least `lag` seconds older than the newest (the
  // oldest kept when none is that old); none while the picture is clear.
  std::optional<platform::VideoFrame> frame(double lag = 0) const { return ring_.newest(lag); }
  std::optional<double> newestTime() const { return newest_; }
  // Counts the shows (clears included), so a reader may follow them.
  const base::Observable<std::uint64_t>& shown() const { return shown_; }

  // A host in another hub leaves that one.
  void add(Host& host);
  void remove(Host& host);
  bool holds(const Host& host) const;

  double aspect() const { return aspect_; }
  double span() const { return ring_.span; }
  std::size_t frameCount() const { return ring_.size(); }
  std::size_t hostCount() const { return hosts_.size(); }

 private:
  std::vector<Host*> hosts_;
  core::FrameRing<platform::VideoFrame> ring_;
  double aspect_ = 16.0 / 9.0;
  double minimumSpan_ = 0;
  std::optional<double> newest_;
  base::Observable<std::uint64_t> shown_{0};
};

class FrameRelay final {
 public:
  explicit FrameRelay(FrameHub& hub);
  ~FrameRelay();
  FrameRelay(const FrameRelay&) = delete;
  FrameRelay& operator=(const FrameRelay&) = delete;

  // Any thread. Hands the frame (with its time in host-clock seconds) to the
  // hub on the main thread; while a hop is pending a newer frame replaces the
  // waiting one. Dropped while the relay is disabled.
  void push(platform::VideoFrame frame, double host);

  // The owner's switch; turning it off drops the waiting frame.
  void setEnabled(bool enabled);
  bool enabled() const;

  FrameHub& hub() const { return hub_; }

 private:
  struct Shared {
    std::mutex lock;
    std::optional<std::pair<platform::VideoFrame, double>> latest;
    bool hopPending = false;
    bool enabled = false;
    bool alive = true;  // cleared when the relay goes, so a late hop does nothing
  };

  FrameHub& hub_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvel::ui
