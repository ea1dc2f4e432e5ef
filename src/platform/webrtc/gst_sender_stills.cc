// The picture that stands. A picture that stands (a paused or ended stored
// session, a camera that stopped) is sent once, and if every packet of it is
// lost the viewer cannot know there was one, nor ask for it: it would be left
// on the picture before for as long as nothing newer comes. So while a
// picture stands it is sent again once a second. Sent again, it costs a few
// bytes (nothing in it changed), and it reveals the loss of the first, so the
// viewer asks for what it missed.
#include <gst/app/gstappsrc.h>

#include "src/base/dispatch_queue.h"
#include "src/platform/webrtc/gst_sender.h"

namespace corvel::platform::webrtc_gst {

namespace {

// Where senders look, a while after their newest picture, whether it still stands.
base::DispatchQueue& stillQueue() {
  static auto* queue = new base::DispatchQueue("webrtc-stills");
  return *queue;
}

}  // namespace

// Under the sender's lock.
void GstSender::watchForStill() {
  stillWatched_ = true;
  stillQueue().after(kStillRepeat, [weak = weak_from_this(), seen = pictures_] {
    if (auto self = weak.lock()) self->stillStands(seen);
  });
}

// Sent under the lock, so that a newer picture counted after this one stood
// is never overtaken by it (the viewer would see the picture go back);
// pushing only queues it.
void GstSender::stillStands(std::uint64_t seen) {
  std::lock_guard lock(mutex_);
  stillWatched_ = false;
  if (closed_ || last_ == nullptr) return;
  if (pictures_ == seen) gst_app_src_push_buffer(GST_APP_SRC(appsrc_), gst_buffer_copy(last_));
  watchForStill();
}

// Under the sender's lock.
void GstSender::forgetLast() {
  if (last_) gst_buffer_unref(last_);
  last_ = nullptr;
}

}  // namespace corvel::platform::webrtc_gst
