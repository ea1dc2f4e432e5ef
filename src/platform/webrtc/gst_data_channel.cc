/*
 * Turns the signals of a webrtcbin data channel into delegate calls, with a gate for the
 * certificate check in between. opening() asks check_, whose verdict reaches verified(); that
 * reports the channel open, hands over the held messages and then lets message() deliver directly.
 * mutex_ guards the delegate, the held messages and the flags direct_, failed_ and
 * closedReported_, and is released before a delegate is called. connect() needs an object already
 * owned by a shared_ptr.
 */
#include "src/platform/webrtc/gst_data_channel.h"

#include <cstring>

#include "src/base/log.h"
#include "src/platform/webrtc/gst_support.h"
#include "src/platform/webrtc/pipeline_teardown.h"

namespace corvel::platform::webrtc_gst {

GstDataChannel::~GstDataChannel() {
  // Disconnecting comes before the reference is dropped, as the channel may live on elsewhere and
  // would keep calling the handlers.
  for (gulong id : handlers_) g_signal_handler_disconnect(channel_, id);
  g_object_unref(channel_);
}

void GstDataChannel::connect() {
  auto self = shared_from_this();
  auto on = [&](const char* signal, GCallback cb) {
    // The handlers hold the object weakly. A strong reference would form a ring: the channel would
    // keep this object, and this object the channel. GLib runs destroy on the box when the handler
    // goes.
    handlers_.push_back(g_signal_connect_data(channel_, signal, cb, WeakBox<GstDataChannel>::make(self),
                                              &WeakBox<GstDataChannel>::destroy, GConnectFlags(0)));
  };
  on("on-open", callback(+[](GstWebRTCDataChannel*, gpointer data) {
       if (auto c = WeakBox<GstDataChannel>::lock(data)) c->opening();
     }));
  on("on-close", callback(+[](GstWebRTCDataChannel*, gpointer data) {
       if (auto c = WeakBox<GstDataChannel>::lock(data)) c->state(RtcDataChannelState::closed);
     }));
  on("on-error", callback(+[](GstWebRTCDataChannel*, GError*, gpointer data) {
       if (auto c = WeakBox<GstDataChannel>::lock(data)) c->close();
     }));
  on("on-message-data", callback(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
       auto c = WeakBox<GstDataChannel>::lock(data);
       if (!c) return;
       gsize size = 0;
       // An empty message may come with null bytes; size is then 0 and the owner receives an empty
       // vector.
       const auto* p = static_cast<const std::uint8_t*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
       c->message(std::vector<std::uint8_t>(p, p + size));
     }));
  on("on-message-string", callback(+[](GstWebRTCDataChannel*, gchar* text, gpointer data) {
       auto c = WeakBox<GstDataChannel>::lock(data);
       if (!c) return;
       const std::size_t n = text ? std::strlen(text) : 0;
       c->message(std::vector<std::uint8_t>(text, text + n));
     }));
  on("on-buffered-amount-low", callback(+[](GstWebRTCDataChannel*, gpointer data) {
       if (auto c = WeakBox<GstDataChannel>::lock(data)) c->bufferedLow();
     }));
  // A channel the remote end opened may be open before these handlers were
  // connected: its opening is checked all the same.
  GstWebRTCDataChannelState s{};
  g_object_get(channel_, "ready-state", &s, nullptr);
  if (s == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) opening();
}

std::string GstDataChannel::label() const {
  gchar* l = nullptr;
  g_object_get(channel_, "label", &l, nullptr);
  std::string out = l ? l : "";
  g_free(l);
  return out;
}

RtcDataChannelState GstDataChannel::readyState() const {
  GstWebRTCDataChannelState s{};
  g_object_get(channel_, "ready-state", &s, nullptr);
  switch (s) {
    // webrtcbin's channel can be open while the verdict is still awaited. open_ tells the two
    // apart, and sendData() relies on this answer.
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return open_ ? RtcDataChannelState::open : RtcDataChannelState::connecting;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return RtcDataChannelState::closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return RtcDataChannelState::closed;
    default: return RtcDataChannelState::connecting;
  }
}

std::uint64_t GstDataChannel::bufferedAmount() const {
  guint64 amount = 0;
  g_object_get(channel_, "buffered-amount", &amount, nullptr);
  return amount;
}

bool GstDataChannel::sendData(const std::uint8_t* data, std::size_t size) {
  if (readyState() != RtcDataChannelState::open) return false;
  // g_bytes_new copies the data, so the caller may reuse its buffer as soon as this returns.
  GBytes* bytes = g_bytes_new(data, size);
  GError* error = nullptr;
  const gboolean ok = gst_webrtc_data_channel_send_data_full(channel_, bytes, &error);
  g_bytes_unref(bytes);
  if (error) g_error_free(error);
  return ok != FALSE;
}

void GstDataChannel::close() { gst_webrtc_data_channel_close(channel_); }

void GstDataChannel::verified(bool ok) {
  if (!ok) {
    {
      std::lock_guard lock(mutex_);
      failed_ = true;
      held_.clear();
    }
    close();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Too many messages may have ended the channel while the check was running; a good verdict
    // then comes too late to open it.
    if (failed_) return;
  }
  // Set before the report, so that an owner who sends from within onState finds readyState() open.
  open_ = true;
  state(RtcDataChannelState::open);
  // What arrived meanwhile goes first, in order; then messages pass straight on.
  for (;;) {
    std::vector<std::vector<std::uint8_t>> batch;
    {
      std::lock_guard lock(mutex_);
      // Finding nothing held and switching to direct delivery happen under one lock. Otherwise a
      // message could be put into held_ just after the look and stay there for good.
      if (held_.empty()) {
        direct_ = true;
        break;
      }
      batch.swap(held_);
    }
    for (auto& bytes : batch) deliver(std::move(bytes));
  }
}

void GstDataChannel::setDelegate(Delegate delegate, std::uint64_t lowThreshold) {
  {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
  }
  g_object_set(channel_, "buffered-amount-low-threshold", static_cast<guint64>(lowThreshold), nullptr);
}

RtcDataChannel::Delegate GstDataChannel::delegate() {
  std::lock_guard lock(mutex_);
  // A copy, so that the callback runs without mutex_ and may itself call setDelegate().
  return delegate_;
}

void GstDataChannel::state(RtcDataChannelState s) {
  {
    std::lock_guard lock(mutex_);
    // Closed is reported once, however often it is signalled; other states pass each time.
    if (s == RtcDataChannelState::closed) {
      if (closedReported_) return;
      closedReported_ = true;
    }
  }
  if (auto d = delegate(); d.onState) d.onState(s);
}

void GstDataChannel::opening() {
  // Both the on-open signal and the look at the end of connect() can lead here. The exchange lets
  // just the first through, so the check is asked once.
  if (openingSeen_.exchange(true)) return;
  if (check_) {
    check_(shared_from_this());
  } else {
    verified(true);
  }
}

void GstDataChannel::message(std::vector<std::uint8_t> bytes) {
  bool overflow = false;
  {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    if (!direct_) {
      // Messages 1 to 64 are held, and the 65th ends the channel. The limit also counts while
      // verified() is still handing over a batch, since direct_ is not yet set then.
      if (held_.size() < kMaxHeld) {
        held_.push_back(std::move(bytes));
        return;
      }
      // A peer sends only once its end is open, so a flood before ours is
      // not kept; but the messages are one byte stream to the owner, and a
      // stream with a hole in it must end rather than go on.
      failed_ = true;
      held_.clear();
      overflow = true;
    }
  }
  if (overflow) {
    overflowed();
    return;
  }
  deliver(std::move(bytes));
}

void GstDataChannel::overflowed() {
  base::log::warning("webrtc", "The data channel \"" + label() + "\" received more than " + std::to_string(kMaxHeld) +
                                   " messages before the peer's certificate was checked; closing it");
  // Messages arrive inside webrtcbin's own operations, under its lock.
  teardownQueue().async([self = shared_from_this()] { self->close(); });
}

void GstDataChannel::deliver(std::vector<std::uint8_t> bytes) {
  if (auto d = delegate(); d.onMessage) d.onMessage(std::move(bytes));
}

void GstDataChannel::bufferedLow() {
  if (auto d = delegate(); d.onBufferedAmount) d.onBufferedAmount(bufferedAmount());
}

}  // namespace corvel::platform::webrtc_gst
