#include "src/platform/webrtc/webrtc.h"

#define GST_USE_UNSTABLE_API 1
#include <malloc.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video-event.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/base/log.h"
#include "src/base/thread_handoff.h"

namespace corvel::platform {

namespace {

void ensureGst() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Pipelines are taken down off GStreamer's threads: a peer released from one
// of its own callbacks would otherwise wait for that very thread.
base::DispatchQueue& teardownQueue() {
  static auto* queue = new base::DispatchQueue("webrtc-teardown");
  return *queue;
}

// A WebRTC stack is a few megabytes spread over a dozen threads' heaps, and
// the allocator keeps what they free for those threads: a host that strangers'
// knocks put through stack after stack would keep the high-water mark of all
// of them. Once the last queued teardown is done, the freed memory goes back
// to the system (one pass for a run of teardowns, off every other thread).
std::atomic<int>& teardownsQueued() {
  static std::atomic<int> queued{0};
  return queued;
}

void tearDown(std::function<void()> work) {
  teardownsQueued().fetch_add(1);
  teardownQueue().async([work = std::move(work)] {
    work();
    if (teardownsQueued().fetch_sub(1) == 1) malloc_trim(0);
  });
}

// A connection's SCTP socket is closed by whichever of its SCTP encoder and
// decoder stops first, without a lock: a thread still using the socket then
// goes on with one that is gone. Two kinds of thread use it: a channel's
// streaming thread inside a send, and the pipeline's own thread taking a
// closing channel's pad away (it resets the channel's stream once the
// channel's last send is done). So the encoder, which holds both, stops
// first, while this thread holds every one of its channels' pads: each is
// told to give up (a send waiting on a full buffer for a vanished peer
// would wait for good), its send is waited for, and no other thread uses it
// until the socket is closed and the encoder has let go of it. Stopping the
// element alone would wait for the sends too, but passes over a pad already
// being taken away without waiting for either.
void stopPipeline(GstElement* pipeline) {
  GstIterator* encoders = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline), "sctpenc");
  gst_iterator_foreach(
      encoders,
      +[](const GValue* item, gpointer) {
        auto* encoder = GST_ELEMENT(g_value_get_object(item));
        GST_OBJECT_LOCK(encoder);
        const bool running = GST_STATE(encoder) > GST_STATE_READY;
        GST_OBJECT_UNLOCK(encoder);
        if (!running) return;  // never started: no socket, no sends
        std::vector<GstPad*> pads;
        gst_element_foreach_sink_pad(
            encoder,
            +[](GstElement*, GstPad* pad, gpointer held) -> gboolean {
              gst_pad_send_event(pad, gst_event_new_flush_start());
              // A send, and a pad's removal, hold its stream lock throughout.
              GST_PAD_STREAM_LOCK(pad);
              static_cast<std::vector<GstPad*>*>(held)->push_back(GST_PAD(gst_object_ref(pad)));
              return TRUE;
            },
            &pads);
        gst_element_set_state(encoder, GST_STATE_READY);
        for (GstPad* pad : pads) {
          GST_PAD_STREAM_UNLOCK(pad);
          gst_object_unref(pad);
        }
      },
      nullptr);
  gst_iterator_free(encoders);
  gst_element_set_state(pipeline, GST_STATE_NULL);
}

// Where senders look, a while after their newest picture, whether it still
// stands (see GstSender::stillStands).
base::DispatchQueue& stillQueue() {
  static auto* queue = new base::DispatchQueue("webrtc-stills");
  return *queue;
}

// A heap-held weak reference handed to a GLib signal or promise as user data.
// GLib runs the callbacks on its own threads after ordering them with the
// connection in ways the thread sanitizer does not see (base/thread_handoff.h).
template <class T>
struct WeakBox {
  std::weak_ptr<T> weak;
  static gpointer make(const std::shared_ptr<T>& p) {
    auto* box = new WeakBox{p};
    base::handedOver(box);
    return box;
  }
  static std::shared_ptr<T> lock(gpointer data) {
    base::tookOver(data);
    return static_cast<WeakBox*>(data)->weak.lock();
  }
  static void destroy(gpointer data, GClosure*) { destroyNotify(data); }
  static void destroyNotify(gpointer data) {
    base::tookOver(data);
    delete static_cast<WeakBox*>(data);
  }
};

std::string camel(const char* name) {
  std::string out;
  bool up = false;
  for (const char* p = name; *p; ++p) {
    if (*p == '-' || *p == '_') {
      up = true;
      continue;
    }
    out.push_back(up ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p);
    up = false;
  }
  return out;
}

std::string statsType(int type) {
  switch (type) {
    case GST_WEBRTC_STATS_CODEC: return "codec";
    case GST_WEBRTC_STATS_INBOUND_RTP: return "inbound-rtp";
    case GST_WEBRTC_STATS_OUTBOUND_RTP: return "outbound-rtp";
    case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP: return "remote-inbound-rtp";
    case GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP: return "remote-outbound-rtp";
    case GST_WEBRTC_STATS_CSRC: return "csrc";
    case GST_WEBRTC_STATS_PEER_CONNECTION: return "peer-connection";
    case GST_WEBRTC_STATS_DATA_CHANNEL: return "data-channel";
    case GST_WEBRTC_STATS_STREAM: return "stream";
    case GST_WEBRTC_STATS_TRANSPORT: return "transport";
    case GST_WEBRTC_STATS_CANDIDATE_PAIR: return "candidate-pair";
    case GST_WEBRTC_STATS_LOCAL_CANDIDATE: return "local-candidate";
    case GST_WEBRTC_STATS_REMOTE_CANDIDATE: return "remote-candidate";
    case GST_WEBRTC_STATS_CERTIFICATE: return "certificate";
    default: return "other";
  }
}

std::optional<RtcStatValue> statValue(const GValue* v) {
  if (G_VALUE_HOLDS_STRING(v)) {
    const char* s = g_value_get_string(v);
    return RtcStatValue(std::string(s ? s : ""));
  }
  if (G_VALUE_HOLDS_BOOLEAN(v)) return RtcStatValue(g_value_get_boolean(v) != FALSE);
  if (G_VALUE_HOLDS_ENUM(v)) {
    GEnumClass* klass = G_ENUM_CLASS(g_type_class_ref(G_VALUE_TYPE(v)));
    GEnumValue* e = g_enum_get_value(klass, g_value_get_enum(v));
    std::optional<RtcStatValue> out;
    if (e) out = RtcStatValue(std::string(e->value_nick));
    g_type_class_unref(klass);
    return out;
  }
  GValue d = G_VALUE_INIT;
  g_value_init(&d, G_TYPE_DOUBLE);
  if (g_value_type_transformable(G_VALUE_TYPE(v), G_TYPE_DOUBLE) && g_value_transform(v, &d)) {
    const double x = g_value_get_double(&d);
    g_value_unset(&d);
    return RtcStatValue(x);
  }
  g_value_unset(&d);
  return std::nullopt;
}

std::optional<RtcSessionDescription> descriptionOf(GstWebRTCSessionDescription* d) {
  if (d == nullptr || d->sdp == nullptr) return std::nullopt;
  if (d->type != GST_WEBRTC_SDP_TYPE_OFFER && d->type != GST_WEBRTC_SDP_TYPE_ANSWER) return std::nullopt;
  gchar* text = gst_sdp_message_as_text(d->sdp);
  RtcSessionDescription out{d->type == GST_WEBRTC_SDP_TYPE_OFFER ? RtcSdpType::offer : RtcSdpType::answer,
                            text ? text : ""};
  g_free(text);
  return out;
}

// G_CALLBACK as a function: its argument may hold commas.
template <class F>
GCallback callback(F* function) {
  return reinterpret_cast<GCallback>(function);
}

constexpr std::uint32_t kAudioRate = 48'000;
constexpr std::uint32_t kVideoBitrate = 2'500'000;  // bits per second, until the owner's encodings say

// ---------------------------------------------------------------------------
// Data channels

// A data channel counts as open only once its peer has checked the remote
// DTLS certificate (see GstPeer::checkRemote): until then it reports
// "connecting", refuses to send and holds what arrives, up to kMaxHeld
// messages; one more closes it.
class GstDataChannel final : public RtcDataChannel, public std::enable_shared_from_this<GstDataChannel> {
 public:
  using Check = std::function<void(std::shared_ptr<GstDataChannel>)>;
  GstDataChannel(GstWebRTCDataChannel* channel, Check check) : channel_(channel), check_(std::move(check)) {}
  ~GstDataChannel() override {
    for (gulong id : handlers_) g_signal_handler_disconnect(channel_, id);
    g_object_unref(channel_);
  }

  void connect() {
    auto self = shared_from_this();
    auto on = [&](const char* signal, GCallback cb) {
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

  std::string label() const override {
    gchar* l = nullptr;
    g_object_get(channel_, "label", &l, nullptr);
    std::string out = l ? l : "";
    g_free(l);
    return out;
  }
  RtcDataChannelState readyState() const override {
    GstWebRTCDataChannelState s{};
    g_object_get(channel_, "ready-state", &s, nullptr);
    switch (s) {
      case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return open_ ? RtcDataChannelState::open : RtcDataChannelState::connecting;
      case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return RtcDataChannelState::closing;
      case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return RtcDataChannelState::closed;
      default: return RtcDataChannelState::connecting;
    }
  }
  std::uint64_t bufferedAmount() const override {
    guint64 amount = 0;
    g_object_get(channel_, "buffered-amount", &amount, nullptr);
    return amount;
  }
  bool sendData(const std::uint8_t* data, std::size_t size) override {
    if (readyState() != RtcDataChannelState::open) return false;
    GBytes* bytes = g_bytes_new(data, size);
    GError* error = nullptr;
    const gboolean ok = gst_webrtc_data_channel_send_data_full(channel_, bytes, &error);
    g_bytes_unref(bytes);
    if (error) g_error_free(error);
    return ok != FALSE;
  }
  void close() override { gst_webrtc_data_channel_close(channel_); }

  // The peer's verdict on the remote certificate, once per opening.
  void verified(bool ok) {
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
      if (failed_) return;
    }
    open_ = true;
    state(RtcDataChannelState::open);
    // What arrived meanwhile goes first, in order; then messages pass straight on.
    for (;;) {
      std::vector<std::vector<std::uint8_t>> batch;
      {
        std::lock_guard lock(mutex_);
        if (held_.empty()) {
          direct_ = true;
          break;
        }
        batch.swap(held_);
      }
      for (auto& bytes : batch) deliver(std::move(bytes));
    }
  }
  void setDelegate(Delegate delegate, std::uint64_t lowThreshold) override {
    {
      std::lock_guard lock(mutex_);
      delegate_ = std::move(delegate);
    }
    g_object_set(channel_, "buffered-amount-low-threshold", static_cast<guint64>(lowThreshold), nullptr);
  }

 private:
  Delegate delegate() {
    std::lock_guard lock(mutex_);
    return delegate_;
  }
  void state(RtcDataChannelState s) {
    {
      std::lock_guard lock(mutex_);
      if (s == RtcDataChannelState::closed) {
        if (closedReported_) return;
        closedReported_ = true;
      }
    }
    if (auto d = delegate(); d.onState) d.onState(s);
  }
  void opening() {
    if (openingSeen_.exchange(true)) return;
    if (check_) {
      check_(shared_from_this());
    } else {
      verified(true);
    }
  }
  void message(std::vector<std::uint8_t> bytes) {
    bool overflow = false;
    {
      std::lock_guard lock(mutex_);
      if (failed_) return;
      if (!direct_) {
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
  void overflowed() {
    base::log::warning("webrtc", "The data channel \"" + label() + "\" received more than " + std::to_string(kMaxHeld) +
                                     " messages before the peer's certificate was checked; closing it");
    // Messages arrive inside webrtcbin's own operations, under its lock.
    teardownQueue().async([self = shared_from_this()] { self->close(); });
  }
  void deliver(std::vector<std::uint8_t> bytes) {
    if (auto d = delegate(); d.onMessage) d.onMessage(std::move(bytes));
  }
  void bufferedLow() {
    if (auto d = delegate(); d.onBufferedAmount) d.onBufferedAmount(bufferedAmount());
  }

  static constexpr std::size_t kMaxHeld = 64;

  GstWebRTCDataChannel* channel_;
  const Check check_;
  std::vector<gulong> handlers_;
  std::mutex mutex_;
  Delegate delegate_;
  bool closedReported_ = false;
  std::atomic<bool> openingSeen_{false};
  std::atomic<bool> open_{false};
  bool direct_ = false;
  bool failed_ = false;
  std::vector<std::vector<std::uint8_t>> held_;
};

// ---------------------------------------------------------------------------
// Senders and the audio hub

class GstSender;

// The delegate of the process's audio device: recorded blocks go to every
// sending audio track, the playout mix comes from every received audio stream.
class AudioHub final : public RtcAudioDeviceDelegate {
 public:
  void deliverRecordedData(const std::int16_t* samples, std::size_t frames) override;
  bool getPlayoutData(std::int16_t* samples, std::size_t frames) override;

  void addSender(const std::shared_ptr<GstSender>& sender) {
    std::lock_guard lock(mutex_);
    senders_.push_back(sender);
  }
  // A received stream's decoded samples (48 kHz mono); `key` tells streams apart.
  void received(const void* key, const std::int16_t* samples, std::size_t n) {
    std::lock_guard lock(mutex_);
    auto& ring = rings_[key];
    ring.insert(ring.end(), samples, samples + n);
    // At most 200 ms waits; older sound is dropped rather than delayed.
    if (ring.size() > kAudioRate / 5) ring.erase(ring.begin(), ring.end() - kAudioRate / 20);
  }
  void forget(const void* key) {
    std::lock_guard lock(mutex_);
    rings_.erase(key);
  }

  // The device is started and stopped under a lock of its own: stopping
  // waits for the device's thread, which may be waiting for mutex_.
  void peerOpened(RtcAudioDevice* device) {
    std::lock_guard lock(deviceMutex_);
    if (device == nullptr || peers_++ > 0) return;
    if (!initialized_) initialized_ = device->initializeWithDelegate(this);
    device->initializePlayout();
    device->startPlayout();
    device->initializeRecording();
    device->startRecording();
  }
  void peerClosed(RtcAudioDevice* device) {
    std::lock_guard lock(deviceMutex_);
    if (device == nullptr || peers_ == 0 || --peers_ > 0) return;
    device->stopPlayout();
    device->stopRecording();
  }

 private:
  std::mutex mutex_;
  std::mutex deviceMutex_;
  std::vector<std::weak_ptr<GstSender>> senders_;
  std::map<const void*, std::deque<std::int16_t>> rings_;
  int peers_ = 0;
  bool initialized_ = false;
};

struct FactoryState {
  std::mutex mutex;
  std::vector<std::string> localAddresses;
  bool relayOnly = false;
  bool holdChecks = false;
  RtcAudioDevice* device = nullptr;
  AudioHub hub;
};

FactoryState& factoryState() {
  static auto* state = new FactoryState;
  return *state;
}

// How raw I420 caps without a video meta are read downstream: each row
// padded to four bytes, the chroma planes after an even number of luma rows.
// A buffer packed tightly instead is refused (too small) for any width that
// is not a multiple of eight, and the picture never reaches the encoder.
struct I420Layout {
  std::size_t offsets[3];
  std::size_t strides[3];
  std::size_t size;
};

I420Layout i420Layout(int width, int height) {
  const auto roundUp = [](std::size_t n, std::size_t to) { return (n + to - 1) / to * to; };
  const auto w = static_cast<std::size_t>(width);
  const auto h = roundUp(static_cast<std::size_t>(height), 2);
  I420Layout l{};
  l.strides[0] = roundUp(w, 4);
  l.strides[1] = l.strides[2] = roundUp(roundUp(w, 2) / 2, 4);
  l.offsets[0] = 0;
  l.offsets[1] = l.strides[0] * h;
  l.offsets[2] = l.offsets[1] + l.strides[1] * h / 2;
  l.size = l.offsets[2] + l.strides[2] * h / 2;
  return l;
}

class GstVideoSource final : public RtcVideoSource {
 public:
  void pushI420(int width, int height, const std::uint8_t* y, int strideY, const std::uint8_t* u, int strideU,
                const std::uint8_t* v, int strideV, std::int64_t timeNs) override;
  void add(const std::shared_ptr<GstSender>& sender) {
    std::lock_guard lock(mutex_);
    sinks_.push_back(sender);
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<GstSender>> sinks_;
};

class GstSender final : public RtcRtpSender, public std::enable_shared_from_this<GstSender> {
 public:
  GstSender(RtcTrack::Kind kind, GstElement* appsrc, GstElement* encoder, std::vector<RtcEncoding> encodings)
      : kind_(kind), appsrc_(appsrc), encoder_(encoder), encodings_(std::move(encodings)) {
    apply();
  }
  ~GstSender() override {
    if (last_) gst_buffer_unref(last_);
    gst_object_unref(appsrc_);
    if (encoder_) gst_object_unref(encoder_);
  }

  std::vector<RtcEncoding> encodings() const override {
    std::lock_guard lock(mutex_);
    return encodings_;
  }
  void setEncodings(const std::vector<RtcEncoding>& encodings) override {
    {
      std::lock_guard lock(mutex_);
      encodings_ = encodings;
    }
    apply();
  }
  void setTrack(std::shared_ptr<RtcTrack> track) override {
    std::lock_guard lock(mutex_);
    forgetLast();
    if (track && track->kind == RtcTrack::Kind::video && track->source) {
      if (auto* source = dynamic_cast<GstVideoSource*>(track->source.get())) source->add(shared_from_this());
    }
    track_ = std::move(track);
  }
  std::shared_ptr<RtcTrack> track() const override {
    std::lock_guard lock(mutex_);
    return track_;
  }

  // From a video source: only when this sender carries one of its tracks.
  void video(const RtcVideoSource* from, int width, int height, const std::uint8_t* planes[3], const int strides[3],
             std::int64_t timeNs) {
    double maxRate = 0;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || !track_ || track_->source.get() != from) return;
      if (!encodings_.empty() && encodings_[0].maxFramerate) maxRate = *encodings_[0].maxFramerate;
      if (maxRate > 0 && lastNs_ && timeNs - *lastNs_ < static_cast<std::int64_t>(0.9e9 / maxRate)) return;
      lastNs_ = timeNs;
      if (width != width_ || height != height_) {
        width_ = width;
        height_ = height;
        // A nominal rate, not a variable one: the encoder cannot tell how
        // long a picture of a variable-rate stream lasts until the next one
        // comes, so it holds each until then, and a still (a paused stored
        // session) would never be sent. Its rate control budgets for this rate.
        const int perSecond = maxRate > 0 ? static_cast<int>(std::lround(maxRate)) : 30;
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                            width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION,
                                            perSecond, 1, nullptr);
        gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
        gst_caps_unref(caps);
      }
    }
    const auto layout = i420Layout(width, height);
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, layout.size, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    // The padding between rows is never shown, but must not be left unset.
    std::memset(map.data, 0, map.size);
    const int widths[3] = {width, cw, cw};
    const int heights[3] = {height, ch, ch};
    for (int p = 0; p < 3; ++p) {
      std::uint8_t* out = map.data + layout.offsets[p];
      for (int row = 0; row < heights[p]; ++row) {
        std::memcpy(out + static_cast<std::size_t>(row) * layout.strides[p],
                    planes[p] + static_cast<std::ptrdiff_t>(row) * strides[p], static_cast<std::size_t>(widths[p]));
      }
    }
    gst_buffer_unmap(buffer, &map);
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        gst_buffer_unref(buffer);
        return;
      }
      forgetLast();
      // Shares the pixels; the copy's timestamps are its own.
      last_ = gst_buffer_copy(buffer);
      ++pictures_;
      if (!stillWatched_) watchForStill();
    }
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
  }

  // From the audio device: 10 ms blocks, while an active audio track is on.
  void audio(const std::int16_t* samples, std::size_t frames) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || kind_ != RtcTrack::Kind::audio || !track_) return;
      if (encodings_.empty() || !encodings_[0].active) return;
    }
    GstBuffer* buffer = gst_buffer_new_memdup(samples, frames * sizeof(std::int16_t));
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
  }

  void shut() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    forgetLast();
  }

 private:
  // How long a picture stands before it is sent again.
  static constexpr std::chrono::duration<double> kStillRepeat{1.0};

  // A picture that stands (a paused or ended stored session, a camera that
  // stopped) is sent once, and if every packet of it is lost the viewer
  // cannot know there was one, nor ask for it: it would be left on the
  // picture before for as long as nothing newer comes. So while a picture
  // stands it is sent again once a second. Sent again, it costs a few
  // bytes (nothing in it changed), and it reveals the loss of the first, so
  // the viewer asks for what it missed.
  void watchForStill() {
    stillWatched_ = true;
    stillQueue().after(kStillRepeat, [weak = weak_from_this(), seen = pictures_] {
      if (auto self = weak.lock()) self->stillStands(seen);
    });
  }
  // Sent under the lock, so that a newer picture counted after this one
  // stood is never overtaken by it (the viewer would see the picture go
  // back); pushing only queues it.
  void stillStands(std::uint64_t seen) {
    std::lock_guard lock(mutex_);
    stillWatched_ = false;
    if (closed_ || last_ == nullptr) return;
    if (pictures_ == seen) gst_app_src_push_buffer(GST_APP_SRC(appsrc_), gst_buffer_copy(last_));
    watchForStill();
  }
  void forgetLast() {
    if (last_) gst_buffer_unref(last_);
    last_ = nullptr;
  }

  void apply() {
    std::lock_guard lock(mutex_);
    if (kind_ != RtcTrack::Kind::video || encoder_ == nullptr || encodings_.empty()) return;
    if (const auto bps = encodings_[0].maxBitrateBps) {
      g_object_set(encoder_, "bitrate", static_cast<guint>(std::max(64, *bps / 1000)), nullptr);
    }
  }

  const RtcTrack::Kind kind_;
  GstElement* appsrc_;
  GstElement* encoder_;
  mutable std::mutex mutex_;
  std::vector<RtcEncoding> encodings_;
  std::shared_ptr<RtcTrack> track_;
  int width_ = 0;
  int height_ = 0;
  std::optional<std::int64_t> lastNs_;
  bool closed_ = false;
  GstBuffer* last_ = nullptr;  // the newest picture, to send again while it stands
  std::uint64_t pictures_ = 0;  // pictures sent so far
  bool stillWatched_ = false;
};

void GstVideoSource::pushI420(int width, int height, const std::uint8_t* y, int strideY, const std::uint8_t* u,
                              int strideU, const std::uint8_t* v, int strideV, std::int64_t timeNs) {
  if (width <= 0 || height <= 0) return;
  std::vector<std::shared_ptr<GstSender>> sinks;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(sinks_, [](const auto& w) { return w.expired(); });
    for (auto& w : sinks_) {
      if (auto s = w.lock()) sinks.push_back(std::move(s));
    }
  }
  const std::uint8_t* planes[3] = {y, u, v};
  const int strides[3] = {strideY, strideU, strideV};
  for (auto& s : sinks) s->video(this, width, height, planes, strides, timeNs);
}

void AudioHub::deliverRecordedData(const std::int16_t* samples, std::size_t frames) {
  std::vector<std::shared_ptr<GstSender>> senders;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(senders_, [](const auto& w) { return w.expired(); });
    for (auto& w : senders_) {
      if (auto s = w.lock()) senders.push_back(std::move(s));
    }
  }
  for (auto& s : senders) s->audio(samples, frames);
}

bool AudioHub::getPlayoutData(std::int16_t* samples, std::size_t frames) {
  std::vector<int> mix(frames, 0);
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, ring] : rings_) {
      const std::size_t n = std::min(frames, ring.size());
      for (std::size_t i = 0; i < n; ++i) mix[i] += ring[i];
      ring.erase(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  for (std::size_t i = 0; i < frames; ++i) samples[i] = static_cast<std::int16_t>(std::clamp(mix[i], -32768, 32767));
  return true;
}

// ---------------------------------------------------------------------------
// Peer connections

// A picture packet lost on the way is asked for again (NACK, answered from
// the sender's store of sent packets). Sound does without: a lost packet of
// it is a moment's gap that the decoder covers, and one sent again would
// come too late to be played.
void recoverLostPackets(GstWebRTCRTPTransceiver* transceiver) {
  g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

// webrtcbin tells a jitter buffer to ask for lost packets again only once
// it knows the stream's transceiver, which it finds from the SSRCs a
// description names; our offers name none (their picture has no caps yet
// when the offer is made), so the buffer of a received picture is told here,
// as the payload demuxer after it finds the stream to be video.
void askAgainForLostPictures(GstElement* payloadDemux) {
  g_signal_connect(payloadDemux, "new-payload-type", callback(+[](GstElement*, guint, GstPad* pad, gpointer) {
                     GstCaps* caps = gst_pad_get_current_caps(pad);
                     const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
                     const gchar* media = s ? gst_structure_get_string(s, "media") : nullptr;
                     const bool video = media && std::strcmp(media, "video") == 0;
                     if (caps) gst_caps_unref(caps);
                     if (!video) return;
                     GstElement* demux = gst_pad_get_parent_element(pad);
                     GstPad* sink = demux ? gst_element_get_static_pad(demux, "sink") : nullptr;
                     GstPad* before = sink ? gst_pad_get_peer(sink) : nullptr;
                     GstElement* buffer = before ? gst_pad_get_parent_element(before) : nullptr;
                     if (buffer && g_object_class_find_property(G_OBJECT_GET_CLASS(buffer), "do-retransmission")) {
                       // Only for a packet found missing (one after it came): a picture
                       // stream pauses between pictures, and a buffer that guessed when
                       // the next packet is due would count the next picture's first
                       // packet lost before it was sent, and drop that picture.
                       g_object_set(buffer, "do-retransmission", TRUE, "rtx-next-seqnum", FALSE, nullptr);
                     }
                     if (buffer) gst_object_unref(buffer);
                     if (before) gst_object_unref(before);
                     if (sink) gst_object_unref(sink);
                     if (demux) gst_object_unref(demux);
                   }),
                   nullptr);
}

// The depayloader asks for a key picture once, when it finds a packet
// missing. That request travels as one small packet of its own and can be
// lost like any other; nothing would then ask again, and the viewer would
// look at a frozen picture until the sender's next periodic key picture,
// two seconds on. So while a request stands unanswered (no key picture has
// come out since), it is made again each time a packet arrives a fifth of a
// second or more after the last one was made.
struct KeyPictureWait {
  static constexpr std::int64_t kAskAgainNs = 200'000'000;
  std::atomic<bool> waiting{false};
  std::atomic<std::int64_t> askedNs{0};
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

void askAgainWhileNoKeyPictureComes(GstElement* depayloader) {
  GstPad* sink = gst_element_get_static_pad(depayloader, "sink");
  GstPad* src = gst_element_get_static_pad(depayloader, "src");
  if (sink && src) {
    using Box = std::shared_ptr<KeyPictureWait>;
    const auto wait = std::make_shared<KeyPictureWait>();
    const auto box = [&wait] {
      auto* b = new Box(wait);
      base::handedOver(b);
      return b;
    };
    const GDestroyNotify unbox = +[](gpointer data) {
      base::tookOver(data);
      delete static_cast<Box*>(data);
    };
    // Requests on their way to the sender, the depayloader's own and ours.
    gst_pad_add_probe(
        sink, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        +[](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
          base::tookOver(data);
          if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info))) {
            auto& w = **static_cast<Box*>(data);
            w.askedNs = KeyPictureWait::now();
            w.waiting = true;
          }
          return GST_PAD_PROBE_OK;
        },
        box(), unbox);
    gst_pad_add_probe(
        sink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        +[](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
          base::tookOver(data);
          auto& w = **static_cast<Box*>(data);
          if (w.waiting && KeyPictureWait::now() - w.askedNs >= KeyPictureWait::kAskAgainNs) {
            gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
          }
          return GST_PAD_PROBE_OK;
        },
        box(), unbox);
    gst_pad_add_probe(
        src, GST_PAD_PROBE_TYPE_BUFFER,
        +[](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
          base::tookOver(data);
          if (!GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT)) {
            (*static_cast<Box*>(data))->waiting = false;
          }
          return GST_PAD_PROBE_OK;
        },
        box(), unbox);
  }
  if (sink) gst_object_unref(sink);
  if (src) gst_object_unref(src);
}

// What a lost packet the sender could not send again in time does to the
// picture: each picture after it is decoded against one the decoder never
// had, and shows as broken blocks and grey smears until the next key
// picture. Instead, the depayloader hands on nothing from the loss until a
// key picture and asks the sender for one at once (a PLI, which the
// encoder answers with a key picture), and the decoder never hands on a
// picture it knows to be damaged: the viewer sees the last whole picture a
// moment longer.
void showOnlyWholePictures(GstElement* element) {
  GObjectClass* klass = G_OBJECT_GET_CLASS(element);
  GstElementFactory* factory = gst_element_get_factory(element);
  const bool depayloader = factory && gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DEPAYLOADER);
  if (depayloader && g_object_class_find_property(klass, "wait-for-keyframe") &&
      g_object_class_find_property(klass, "request-keyframe")) {
    g_object_set(element, "wait-for-keyframe", TRUE, "request-keyframe", TRUE, nullptr);
    askAgainWhileNoKeyPictureComes(element);
  }
  if (g_object_class_find_property(klass, "output-corrupt")) g_object_set(element, "output-corrupt", FALSE, nullptr);
}

class GstPeer final : public RtcPeerConnection, public std::enable_shared_from_this<GstPeer> {
 public:
  GstPeer(Delegate delegate, RtcAudioDevice* device) : delegate_(std::move(delegate)), device_(device) {}

  ~GstPeer() override {
    for (auto& s : senders_) s->shut();
    factoryState().hub.forget(this);
    if (!closed_.exchange(true)) factoryState().hub.peerClosed(device_);
    GstElement* pipeline = pipeline_;
    GstElement* webrtc = webrtc_;
    std::vector<gulong> handlers = std::move(handlers_);
    std::vector<GstWebRTCDataChannel*> channels;
    {
      std::lock_guard lock(channelsMutex_);
      channels = std::move(channels_);
    }
    tearDown([pipeline, webrtc, handlers, channels] {
      for (gulong id : handlers) g_signal_handler_disconnect(webrtc, id);
      stopPipeline(pipeline);
      for (auto* channel : channels) g_object_unref(channel);
      gst_object_unref(webrtc);
      gst_object_unref(pipeline);
    });
  }

  bool build(const RtcConfiguration& configuration) {
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    if (pipeline_ == nullptr || webrtc_ == nullptr) return false;
    gst_object_ref(webrtc_);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 50u, nullptr);
    auto self = shared_from_this();
    auto on = [&](const char* signal, GCallback cb) {
      handlers_.push_back(g_signal_connect_data(webrtc_, signal, cb, WeakBox<GstPeer>::make(self),
                                                &WeakBox<GstPeer>::destroy, GConnectFlags(0)));
    };
    on("on-ice-candidate", callback(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
         auto p = WeakBox<GstPeer>::lock(data);
         if (!p || candidate == nullptr || *candidate == 0 || !p->delegate_.onCandidate) return;
         std::string text = candidate;
         if (text.rfind("a=", 0) == 0) text = text.substr(2);
         p->delegate_.onCandidate(RtcIceCandidate{text, std::nullopt, static_cast<int>(mline)});
       }));
    on("notify::ice-connection-state", callback(+[](GstElement* w, GParamSpec*, gpointer data) {
         auto p = WeakBox<GstPeer>::lock(data);
         if (!p || !p->delegate_.onIceState) return;
         GstWebRTCICEConnectionState s{};
         g_object_get(w, "ice-connection-state", &s, nullptr);
         static const RtcIceConnectionState map[] = {
             RtcIceConnectionState::newState,  RtcIceConnectionState::checking,  RtcIceConnectionState::connected,
             RtcIceConnectionState::completed, RtcIceConnectionState::failed,    RtcIceConnectionState::disconnected,
             RtcIceConnectionState::closed};
         if (static_cast<int>(s) >= 0 && static_cast<int>(s) < 7) p->delegate_.onIceState(map[static_cast<int>(s)]);
       }));
    on("notify::connection-state", callback(+[](GstElement* w, GParamSpec*, gpointer data) {
         auto p = WeakBox<GstPeer>::lock(data);
         if (!p || !p->delegate_.onConnectionState) return;
         GstWebRTCPeerConnectionState s{};
         g_object_get(w, "connection-state", &s, nullptr);
         static const RtcPeerConnectionState map[] = {
             RtcPeerConnectionState::newState,     RtcPeerConnectionState::connecting, RtcPeerConnectionState::connected,
             RtcPeerConnectionState::disconnected, RtcPeerConnectionState::failed,     RtcPeerConnectionState::closed};
         if (static_cast<int>(s) >= 0 && static_cast<int>(s) < 6) p->delegate_.onConnectionState(map[static_cast<int>(s)]);
       }));
    on("on-data-channel", callback(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
         auto p = WeakBox<GstPeer>::lock(data);
         if (!p || channel == nullptr) return;
         p->keep(channel);
         auto wrapped = std::make_shared<GstDataChannel>(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel)), p->checker());
         wrapped->connect();
         if (p->delegate_.onDataChannel) {
           p->delegate_.onDataChannel(wrapped);
         } else {
           wrapped->close();
         }
       }));
    on("pad-added", callback(+[](GstElement*, GstPad* pad, gpointer data) {
         if (auto p = WeakBox<GstPeer>::lock(data)) p->incoming(pad);
       }));
    g_signal_connect(webrtc_, "deep-element-added", callback(+[](GstBin*, GstBin*, GstElement* element, gpointer) {
                       GstElementFactory* factory = gst_element_get_factory(element);
                       if (factory && std::strcmp(GST_OBJECT_NAME(factory), "rtpptdemux") == 0) {
                         askAgainForLostPictures(element);
                       }
                       if (factory && std::strcmp(GST_OBJECT_NAME(factory), "rtpsession") == 0) {
                         // RTCP's share is reckoned from the session's bandwidth; untold,
                         // GStreamer takes 64 kbit/s, and a viewer's feedback (its
                         // requests for lost packets and for a key picture) then leaves
                         // about every third of a second, too late for a packet sent again
                         // to be in time. Told the picture's rate, it leaves at once.
                         g_object_set(element, "bandwidth", static_cast<double>(kVideoBitrate), nullptr);
                       }
                     }),
                     nullptr);
    // A transceiver made from the other end's offer asks for lost picture
    // packets again, as the offering end's does (see addTransceiver). This
    // end's own are told apart by their kind, still unknown here.
    on("on-new-transceiver", callback(+[](GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer) {
         GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
         g_object_get(transceiver, "kind", &kind, nullptr);
         if (kind == GST_WEBRTC_KIND_VIDEO) recoverLostPackets(transceiver);
       }));
    {
      std::lock_guard lock(factoryState().mutex);
      localAddresses_ = factoryState().localAddresses;
      relayOnly_ = factoryState().relayOnly;
      checksHeld_ = factoryState().holdChecks;
    }
    applyConfiguration(configuration);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return false;
    factoryState().hub.peerOpened(device_);
    return true;
  }

  void createOffer(DescriptionDone done) override { create("create-offer", std::move(done)); }
  void createAnswer(DescriptionDone done) override { create("create-answer", std::move(done)); }

  void setLocalDescription(const RtcSessionDescription& d, Done done) override {
    setDescription("set-local-description", d, std::move(done));
  }
  void setRemoteDescription(const RtcSessionDescription& d, Done done) override {
    setDescription("set-remote-description", d, std::move(done));
  }
  std::optional<RtcSessionDescription> localDescription() const override { return description("local-description"); }
  std::optional<RtcSessionDescription> remoteDescription() const override {
    return description("remote-description");
  }

  void addIceCandidate(const RtcIceCandidate& candidate) override {
    if (closed_ || candidate.sdp.empty()) return;
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(candidate.sdpMLineIndex),
                          candidate.sdp.c_str());
  }

  std::shared_ptr<RtcDataChannel> createDataChannel(const std::string& label, bool ordered) override {
    if (closed_) return nullptr;
    GstStructure* options = gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN,
                                              ordered ? TRUE : FALSE, nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), options, &channel);
    gst_structure_free(options);
    if (channel == nullptr) return nullptr;
    keep(channel);
    auto wrapped = std::make_shared<GstDataChannel>(channel, checker());
    wrapped->connect();
    return wrapped;
  }

  std::shared_ptr<RtcRtpSender> addTransceiver(RtcTrack::Kind kind, std::vector<RtcEncoding> encodings) override {
    if (closed_) return nullptr;
    const bool video = kind == RtcTrack::Kind::video;
    GstElement* src = gst_element_factory_make("appsrc", nullptr);
    g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "max-bytes",
                 static_cast<guint64>(video ? 8 << 20 : 64 << 10), "leaky-type", 2 /* downstream */, nullptr);
    std::vector<GstElement*> chain{src};
    GstElement* encoder = nullptr;
    std::string rtpCaps;
    if (video) {
      encoder = gst_element_factory_make("x264enc", nullptr);
      if (!encoder) return nullptr;
      // One slice a picture (x264's low-latency tuning otherwise cuts it in
      // one per thread): a key picture that lost a packet is then dropped
      // whole, where one that lost a slice would still pass for a key
      // picture and be shown with a hole.
      g_object_set(encoder, "bitrate", kVideoBitrate / 1000, "key-int-max", 60u, "threads", 1u, nullptr);
      gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
      gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
      GstElement* pay = gst_element_factory_make("rtph264pay", nullptr);
      g_object_set(pay, "config-interval", -1, "pt", 96u, nullptr);
      gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "zero-latency");
      chain.push_back(gst_element_factory_make("videoconvert", nullptr));
      chain.push_back(encoder);
      chain.push_back(pay);
      rtpCaps = "application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000";
    } else {
      GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                                          static_cast<int>(kAudioRate), "channels", G_TYPE_INT, 1, "layout",
                                          G_TYPE_STRING, "interleaved", nullptr);
      g_object_set(src, "caps", caps, nullptr);
      gst_caps_unref(caps);
      GstElement* pay = gst_element_factory_make("rtpopuspay", nullptr);
      g_object_set(pay, "pt", 97u, nullptr);
      chain.push_back(gst_element_factory_make("audioconvert", nullptr));
      chain.push_back(gst_element_factory_make("opusenc", nullptr));
      chain.push_back(pay);
      rtpCaps = "application/x-rtp,media=audio,encoding-name=OPUS,payload=97,clock-rate=48000";
    }
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstCaps* caps = gst_caps_from_string(rtpCaps.c_str());
    g_object_set(filter, "caps", caps, nullptr);
    chain.push_back(filter);
    for (auto* e : chain) {
      if (e == nullptr) {
        gst_caps_unref(caps);
        return nullptr;
      }
      gst_bin_add(GST_BIN(pipeline_), e);
    }
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) gst_element_link(chain[i], chain[i + 1]);
    GstPad* srcPad = gst_element_get_static_pad(filter, "src");
    GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
    gst_pad_link(srcPad, sink);
    gst_object_unref(srcPad);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (transceiver) {
      g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
                   caps, nullptr);
      if (video) recoverLostPackets(transceiver);
      // webrtcbin keeps its transceivers for as long as it lives.
      gst_object_unref(transceiver);
    }
    gst_object_unref(sink);
    gst_caps_unref(caps);
    for (auto* e : chain) gst_element_sync_state_with_parent(e);
    auto sender = std::make_shared<GstSender>(kind, GST_ELEMENT(gst_object_ref(src)),
                                              encoder ? GST_ELEMENT(gst_object_ref(encoder)) : nullptr,
                                              std::move(encodings));
    senders_.push_back(sender);
    if (!video) factoryState().hub.addSender(sender);
    return sender;
  }

  bool preferH264() override {
    // Every video transceiver already prefers H.264 (its only codec here).
    return true;
  }

  void setConfiguration(const RtcConfiguration& configuration) override {
    if (closed_) return;
    applyConfiguration(configuration);
  }

  void restartIce() override {
    // webrtcbin 1.22 cannot restart ICE: the next offer renegotiates on the
    // same ICE session, which uses the servers given last.
  }

  void statistics(std::function<void(RtcStatisticsReport)> done) override {
    if (closed_) {
      done({});
      return;
    }
    auto* box = new std::function<void(RtcStatisticsReport)>(std::move(done));
    GstPromise* promise = gst_promise_new_with_change_func(
        +[](GstPromise* promise, gpointer data) {
          auto* done = static_cast<std::function<void(RtcStatisticsReport)>*>(data);
          RtcStatisticsReport report;
          if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
            const GstStructure* reply = gst_promise_get_reply(promise);
            if (reply) {
              gst_structure_foreach(
                  reply,
                  +[](GQuark, const GValue* value, gpointer r) -> gboolean {
                    if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
                    const GstStructure* s = gst_value_get_structure(value);
                    RtcStatistics entry;
                    GstWebRTCStatsType type{};
                    if (gst_structure_get_enum(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, reinterpret_cast<gint*>(&type))) {
                      entry.type = statsType(type);
                    }
                    const gchar* id = gst_structure_get_string(s, "id");
                    gst_structure_foreach(
                        s,
                        +[](GQuark field, const GValue* v, gpointer e) -> gboolean {
                          auto* stats = static_cast<RtcStatistics*>(e);
                          if (auto x = statValue(v)) stats->values[camel(g_quark_to_string(field))] = *x;
                          return TRUE;
                        },
                        &entry);
                    if (id) (*static_cast<RtcStatisticsReport*>(r))[id] = std::move(entry);
                    return TRUE;
                  },
                  &report);
            }
          }
          (*done)(std::move(report));
        },
        box, +[](gpointer data) { delete static_cast<std::function<void(RtcStatisticsReport)>*>(data); });
    g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
  }

  void acceptRemoteMedia() override { mediaAccepted_ = true; }

  void close() override {
    if (closed_.exchange(true)) return;
    for (auto& s : senders_) s->shut();
    factoryState().hub.peerClosed(device_);
    GstElement* pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
    tearDown([pipeline] {
      stopPipeline(pipeline);
      gst_object_unref(pipeline);
    });
  }

 private:
  struct PromiseBox {
    std::weak_ptr<GstPeer> peer;
    std::function<void(GstPromise*)> body;
  };

  GstDataChannel::Check checker() {
    std::weak_ptr<GstPeer> weak = shared_from_this();
    return [weak](std::shared_ptr<GstDataChannel> channel) {
      // Channels open inside webrtcbin's own operations, under its lock; the
      // transport and the description are read once that has let go.
      checkQueue().async([weak, channel] { check(weak, channel, 0); });
    };
  }

  static base::DispatchQueue& checkQueue() {
    static auto* queue = new base::DispatchQueue("webrtc-certificate");
    return *queue;
  }

  static void check(const std::weak_ptr<GstPeer>& weak, const std::shared_ptr<GstDataChannel>& channel, int attempt) {
    auto self = weak.lock();
    if (!self) {
      channel->verified(false);
      return;
    }
    if (self->checksHeld_) {
      checkQueue().after(std::chrono::milliseconds(50), [weak, channel, attempt] { check(weak, channel, attempt); });
      return;
    }
    const auto verdict = self->checkRemote(attempt >= kCertificateAttempts);
    if (verdict) {
      channel->verified(*verdict);
      return;
    }
    // The transport reports the certificate a moment after the handshake.
    checkQueue().after(std::chrono::milliseconds(50), [weak, channel, attempt] { check(weak, channel, attempt + 1); });
  }

  static constexpr int kCertificateAttempts = 100;

  // The remote DTLS certificate against the remote description's
  // fingerprints: true when they match; false (and the peer closed) when
  // not, since someone between the two ends (the signalling travels
  // unsealed until the passcode exchange) answered the handshake with a
  // certificate of its own; none while the transport has no certificate to
  // show yet, unless `last`.
  std::optional<bool> checkRemote(bool last) {
    if (closed_) return false;
    GstWebRTCSCTPTransport* sctp = nullptr;
    g_object_get(webrtc_, "sctp-transport", &sctp, nullptr);
    GstWebRTCDTLSTransport* dtls = nullptr;
    if (sctp) {
      g_object_get(sctp, "transport", &dtls, nullptr);
      gst_object_unref(sctp);
    }
    gchar* pem = nullptr;
    if (dtls) {
      g_object_get(dtls, "remote-certificate", &pem, nullptr);
      gst_object_unref(dtls);
    }
    const std::string certificate = pem ? pem : "";
    g_free(pem);
    if (certificate.empty() && !last) return std::nullopt;
    const auto remote = remoteDescription();
    const auto mismatch = certificateMismatch(certificate, remote ? remote->sdp : "");
    if (!mismatch) {
      certificateMatched_ = true;
      return true;
    }
    base::log::warning("webrtc", *mismatch + "; closing the connection");
    close();
    if (delegate_.onConnectionState) delegate_.onConnectionState(RtcPeerConnectionState::failed);
    return false;
  }

  static GstPromise* promise(std::function<void(GstPromise*)> body) {
    auto* box = new std::function<void(GstPromise*)>(std::move(body));
    base::handedOver(box);
    return gst_promise_new_with_change_func(
        +[](GstPromise* p, gpointer data) {
          base::tookOver(data);
          (*static_cast<std::function<void(GstPromise*)>*>(data))(p);
        },
        box,
        +[](gpointer data) {
          base::tookOver(data);
          delete static_cast<std::function<void(GstPromise*)>*>(data);
        });
  }

  void create(const char* signal, DescriptionDone done) {
    if (closed_) return;
    const bool offer = std::strcmp(signal, "create-offer") == 0;
    GstPromise* p = promise([done = std::move(done), offer](GstPromise* p) {
      std::optional<RtcSessionDescription> out;
      if (gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED) {
        const GstStructure* reply = gst_promise_get_reply(p);
        GstWebRTCSessionDescription* d = nullptr;
        if (reply && gst_structure_get(reply, offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d,
                                       nullptr)) {
          out = descriptionOf(d);
          gst_webrtc_session_description_free(d);
        }
      }
      done(std::move(out));
    });
    g_signal_emit_by_name(webrtc_, signal, nullptr, p);
    gst_promise_unref(p);
  }

  void setDescription(const char* signal, const RtcSessionDescription& d, Done done) {
    if (closed_) return;
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(d.sdp.c_str(), &sdp) != GST_SDP_OK) {
      if (sdp) gst_sdp_message_free(sdp);
      done(false);
      return;
    }
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(
        d.type == RtcSdpType::offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    GstPromise* p = promise([done = std::move(done)](GstPromise* p) {
      bool ok = gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED;
      const GstStructure* reply = ok ? gst_promise_get_reply(p) : nullptr;
      if (reply && gst_structure_has_field(reply, "error")) ok = false;
      done(ok);
    });
    g_signal_emit_by_name(webrtc_, signal, description, p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(description);
  }

  std::optional<RtcSessionDescription> description(const char* property) const {
    GstWebRTCSessionDescription* d = nullptr;
    g_object_get(webrtc_, property, &d, nullptr);
    auto out = descriptionOf(d);
    if (d) gst_webrtc_session_description_free(d);
    return out;
  }

  void applyConfiguration(const RtcConfiguration& configuration) {
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (ice && !agentPrepared_) {
      NiceAgent* agent = nullptr;
      g_object_get(ice, "agent", &agent, nullptr);
      if (agent) {
        // libnice would also ask the local network's router, over UPnP, to
        // open a port to this computer, as no browser's WebRTC does: the
        // rendezvous's STUN and TURN servers are how peers reach us. It also
        // spares a helper thread that libnice starts and never joins.
        g_object_set(agent, "upnp", FALSE, nullptr);
        for (const auto& a : localAddresses_) {
          NiceAddress address;
          nice_address_init(&address);
          if (nice_address_set_from_string(&address, a.c_str())) nice_agent_add_local_address(agent, &address);
        }
        g_object_unref(agent);
      }
      agentPrepared_ = true;
    }
    g_object_set(webrtc_, "ice-transport-policy",
                 configuration.relayOnly || relayOnly_ ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
                 nullptr);
    std::string stun;
    for (const auto& server : configuration.iceServers) {
      for (const auto& url : server.urls) {
        if (url.rfind("stun:", 0) == 0 && stun.empty()) {
          stun = "stun://" + url.substr(5);
        } else if (url.rfind("turn:", 0) == 0 || url.rfind("turns:", 0) == 0) {
          const bool secure = url.rfind("turns:", 0) == 0;
          std::string rest = url.substr(secure ? 6 : 5);
          std::string query;
          if (auto q = rest.find('?'); q != std::string::npos) {
            query = rest.substr(q);
            rest = rest.substr(0, q);
          }
          gchar* user = g_uri_escape_string(server.username.value_or("").c_str(), nullptr, FALSE);
          gchar* pass = g_uri_escape_string(server.credential.value_or("").c_str(), nullptr, FALSE);
          const std::string uri = std::string(secure ? "turns://" : "turn://") + user + ":" + pass + "@" + rest + query;
          g_free(user);
          g_free(pass);
          if (turns_.insert(uri).second) {
            gboolean ok = FALSE;
            g_signal_emit_by_name(webrtc_, "add-turn-server", uri.c_str(), &ok);
          }
        }
      }
    }
    g_object_set(webrtc_, "stun-server", stun.empty() ? nullptr : stun.c_str(), nullptr);
    if (ice) gst_object_unref(ice);
  }

  // A received stream: decoded, then pictures to the delegate as BGRA and
  // sound into the audio hub's playout mix; nothing of it before the other
  // end is accepted (acceptRemoteMedia), not even its decoding.
  void incoming(GstPad* pad) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        +[](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
          auto p = WeakBox<GstPeer>::lock(data);
          if (!p || !p->mediaAccepted_ || !p->certificateMatched_) return GST_PAD_PROBE_DROP;
          return GST_PAD_PROBE_REMOVE;
        },
        WeakBox<GstPeer>::make(shared_from_this()), &WeakBox<GstPeer>::destroyNotify);
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    if (!decode) return;
    g_signal_connect(decode, "deep-element-added", callback(+[](GstBin*, GstBin*, GstElement* element, gpointer) {
                       showOnlyWholePictures(element);
                     }),
                     nullptr);
    // The handler belongs to the decoder and goes with it.
    g_signal_connect_data(
        decode, "pad-added", callback(+[](GstElement*, GstPad* pad, gpointer data) {
          if (auto p = WeakBox<GstPeer>::lock(data)) p->decoded(pad);
        }),
        WeakBox<GstPeer>::make(shared_from_this()), &WeakBox<GstPeer>::destroy, GConnectFlags(0));
    gst_bin_add(GST_BIN(pipeline_), decode);
    gst_element_sync_state_with_parent(decode);
    GstPad* sink = gst_element_get_static_pad(decode, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
  }

  void decoded(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const gchar* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    const bool video = g_str_has_prefix(name, "video/");
    const bool audio = g_str_has_prefix(name, "audio/");
    gst_caps_unref(caps);
    if (!video && !audio) return;
    std::vector<GstElement*> chain;
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    GstCaps* want = nullptr;
    if (video) {
      chain.push_back(gst_element_factory_make("videoconvert", nullptr));
      want = gst_caps_from_string("video/x-raw,format=BGRA");
    } else {
      chain.push_back(gst_element_factory_make("audioconvert", nullptr));
      chain.push_back(gst_element_factory_make("audioresample", nullptr));
      want = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved");
    }
    g_object_set(sink, "caps", want, "sync", FALSE, "emit-signals", FALSE, "max-buffers", 4u, "drop", TRUE, nullptr);
    gst_caps_unref(want);
    chain.push_back(sink);
    for (auto* e : chain) gst_bin_add(GST_BIN(pipeline_), e);
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) gst_element_link(chain[i], chain[i + 1]);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = video ? &GstPeer::videoSample : &GstPeer::audioSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, WeakBox<GstPeer>::make(shared_from_this()),
                               &WeakBox<GstPeer>::destroyNotify);
    for (auto* e : chain) gst_element_sync_state_with_parent(e);
    GstPad* in = gst_element_get_static_pad(chain.front(), "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
  }

  static GstFlowReturn videoSample(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    auto p = WeakBox<GstPeer>::lock(data);
    if (!sample) return GST_FLOW_OK;
    if (p && p->delegate_.onVideoFrame) {
      GstCaps* caps = gst_sample_get_caps(sample);
      GstStructure* s = gst_caps_get_structure(caps, 0);
      RtcVideoFrame frame;
      gst_structure_get_int(s, "width", &frame.width);
      gst_structure_get_int(s, "height", &frame.height);
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      if (frame.width > 0 && frame.height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const std::size_t row = static_cast<std::size_t>(frame.width) * 4;
        const std::size_t stride = map.size / static_cast<std::size_t>(frame.height);
        if (stride >= row) {
          frame.bgra.resize(row * static_cast<std::size_t>(frame.height));
          for (int y = 0; y < frame.height; ++y) {
            std::memcpy(frame.bgra.data() + row * static_cast<std::size_t>(y), map.data + stride * static_cast<std::size_t>(y), row);
          }
        }
        gst_buffer_unmap(buffer, &map);
        frame.timeNs = static_cast<std::int64_t>(GST_BUFFER_PTS(buffer));
        if (!frame.bgra.empty()) p->delegate_.onVideoFrame(std::move(frame));
      }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  static GstFlowReturn audioSample(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    auto p = WeakBox<GstPeer>::lock(data);
    if (!sample) return GST_FLOW_OK;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (p && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      factoryState().hub.received(p.get(), reinterpret_cast<const std::int16_t*>(map.data), map.size / 2);
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  // A data channel's elements stay in webrtcbin after the channel closes,
  // and their streaming threads still call into the channel object without
  // holding it (the sending thread counts down what is buffered as each
  // message leaves, and may be put off right before it tells anyone): once
  // the channel has closed on both ends and its owner has let go, that
  // thread would go on with a freed object. So the connection keeps every
  // channel until its pipeline, and with it those threads, has stopped.
  void keep(GstWebRTCDataChannel* channel) {
    g_object_ref(channel);
    std::lock_guard lock(channelsMutex_);
    channels_.push_back(channel);
  }

  const Delegate delegate_;
  RtcAudioDevice* const device_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  std::vector<gulong> handlers_;
  std::vector<std::string> localAddresses_;
  bool agentPrepared_ = false;
  bool relayOnly_ = false;
  std::set<std::string> turns_;
  std::vector<std::shared_ptr<GstSender>> senders_;
  std::mutex channelsMutex_;
  std::vector<GstWebRTCDataChannel*> channels_;  // kept until the pipeline stops (see keep)
  std::atomic<bool> closed_{false};
  bool checksHeld_ = false;
  std::atomic<bool> certificateMatched_{false};
  std::atomic<bool> mediaAccepted_{false};
};

// PEM text to the DER bytes of its first certificate; empty when there is none.
std::vector<std::uint8_t> derOf(std::string_view pem) {
  static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view end = "-----END CERTIFICATE-----";
  const auto from = pem.find(begin);
  if (from == std::string_view::npos) return {};
  const auto to = pem.find(end, from + begin.size());
  if (to == std::string_view::npos) return {};
  std::string text;
  for (char c : pem.substr(from + begin.size(), to - from - begin.size())) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') {
      text.push_back(c);
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      return {};
    }
  }
  if (text.empty() || text.size() % 4 != 0) return {};
  gsize size = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &size);
  std::vector<std::uint8_t> out(bytes, bytes + size);
  g_free(bytes);
  return out;
}

// The fingerprint of `der` under a hash named as in SDP, in SDP's form
// (upper-case hex pairs joined by colons); none for a hash not supported.
std::optional<std::string> fingerprintOf(const std::vector<std::uint8_t>& der, std::string_view hash) {
  std::string name;
  for (char c : hash) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  GChecksumType type{};
  if (name == "sha-1") {
    type = G_CHECKSUM_SHA1;
  } else if (name == "sha-256") {
    type = G_CHECKSUM_SHA256;
  } else if (name == "sha-384") {
    type = G_CHECKSUM_SHA384;
  } else if (name == "sha-512") {
    type = G_CHECKSUM_SHA512;
  } else {
    return std::nullopt;
  }
  GChecksum* checksum = g_checksum_new(type);
  g_checksum_update(checksum, der.data(), static_cast<gssize>(der.size()));
  std::vector<std::uint8_t> digest(static_cast<std::size_t>(g_checksum_type_get_length(type)));
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 0) out.push_back(':');
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

}  // namespace

std::optional<std::string> certificateMismatch(std::string_view pem, std::string_view sdp) {
  const auto der = derOf(pem);
  std::vector<std::pair<std::string, std::string>> named;  // (hash, value) of every fingerprint line
  std::size_t at = 0;
  while (at < sdp.size()) {
    auto next = sdp.find_first_of("\r\n", at);
    if (next == std::string_view::npos) next = sdp.size();
    std::string_view line = sdp.substr(at, next - at);
    at = next + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    static constexpr std::string_view prefix = "a=fingerprint:";
    if (line.size() < prefix.size()) continue;
    std::string head(line.substr(0, prefix.size()));
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head != prefix) continue;
    std::istringstream words{std::string(line.substr(prefix.size()))};
    std::string hash;
    std::string value;
    words >> hash >> value;
    for (auto& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    named.emplace_back(hash, value);
  }
  if (named.empty()) return "The remote session description names no certificate fingerprint";
  for (const auto& [hash, value] : named) {
    const auto actual = der.empty() ? std::nullopt : fingerprintOf(der, hash);
    if (!actual || *actual != value) {
      return "The remote DTLS certificate (" + hash + " " + (der.empty() ? std::string("none") : actual.value_or("hash not supported")) +
             ") does not match the fingerprint of the remote session description (" + hash + " " + value + ")";
    }
  }
  return std::nullopt;
}

std::string_view toString(RtcIceConnectionState state) {
  switch (state) {
    case RtcIceConnectionState::newState: return "new";
    case RtcIceConnectionState::checking: return "checking";
    case RtcIceConnectionState::connected: return "connected";
    case RtcIceConnectionState::completed: return "completed";
    case RtcIceConnectionState::failed: return "failed";
    case RtcIceConnectionState::disconnected: return "disconnected";
    case RtcIceConnectionState::closed: return "closed";
  }
  return "new";
}

RtcFactory& RtcFactory::shared(RtcAudioDevice* device) {
  static RtcFactory* factory = [device] {
    ensureGst();
    std::lock_guard lock(factoryState().mutex);
    factoryState().device = device;
    return new RtcFactory;
  }();
  return *factory;
}

void RtcFactory::setLocalAddresses(std::vector<std::string> addresses) {
  std::lock_guard lock(factoryState().mutex);
  factoryState().localAddresses = std::move(addresses);
}

void RtcFactory::setRelayOnly(bool relayOnly) {
  std::lock_guard lock(factoryState().mutex);
  factoryState().relayOnly = relayOnly;
}

void RtcFactory::holdCertificateChecks(bool hold) {
  std::lock_guard lock(factoryState().mutex);
  factoryState().holdChecks = hold;
}

std::shared_ptr<RtcPeerConnection> RtcFactory::peerConnection(const RtcConfiguration& configuration,
                                                              RtcPeerConnection::Delegate delegate) {
  RtcAudioDevice* device = nullptr;
  {
    std::lock_guard lock(factoryState().mutex);
    device = factoryState().device;
  }
  auto peer = std::make_shared<GstPeer>(std::move(delegate), device);
  if (!peer->build(configuration)) {
    base::log::warning("webrtc", "Couldn't build a WebRTC pipeline (is webrtcbin installed?)");
    return nullptr;
  }
  return peer;
}

std::shared_ptr<RtcVideoSource> RtcFactory::videoSource() { return std::make_shared<GstVideoSource>(); }

}  // namespace corvel::platform
