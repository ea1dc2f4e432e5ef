// The opened session's reference video ("video.mov") played beside its
// audio: for each playhead the model reports, the frame of the video at the
// matching video time is decoded and shown on the playback hub, where the
// recorded camera tiles pick it up.
//
// The video time of a session time comes from the session's video sync
// (the host time of that moment, the delay of the slowest camera shown, the
// trim and the first frame's host time), or from its stored video offset
// when the sync has no host time for it. Before the video starts (a
// negative video time) the tiles keep their last picture, or show the
// video's first frame when there is none yet.
//
// Owned by the application model; prepare(), teardown() and showAt() are
// called on the main thread; decoding runs on the serial queue
// "session-video", one request at a time, the newest replacing a waiting
// one; frames come back as main-thread tasks, dropped once the video was
// torn down or replaced.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "src/app/flows/frame_hub.h"
#include "src/app/flows/model_hooks.h"
#include "src/base/dispatch_queue.h"

namespace corvel::platform {
class VideoFileReader;
}

namespace corvel::app {

class SessionVideo final {
 public:
  SessionVideo(ModelHooks hooks, FrameHub& hub);
  ~SessionVideo();
  SessionVideo(const SessionVideo&) = delete;
  SessionVideo& operator=(const SessionVideo&) = delete;

  // Opens the session folder's video when it has one (after any earlier one
  // is closed).
  void prepare();
  void teardown();
  bool isOpen() const { return open_; }
  // Seconds of the video file at a session time; may be negative.
  double videoTime(double session) const;
  // Shows the video's frame at that session time.
  void showAt(double session);

 private:
  struct Decoder;
  void decode();

  ModelHooks hooks_;
  FrameHub& hub_;
  bool open_ = false;
  // Whether a frame was asked for since the video was opened.
  bool pictured_ = false;
  std::uint64_t generation_ = 0;
  std::shared_ptr<Decoder> decoder_;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
  base::DispatchQueue queue_{"session-video"};
};

}  // namespace corvel::app
