/*
 * Lists the sound server's devices and runs capture and playback streams over libpulse's threaded
 * loops. Queries go through one cached connection in Impl: a call takes the mutex, gets the
 * connection from connected(), locks its loop and awaits an operation whose callbacks fill a
 * struct on the caller's stack. A stream instead owns a StreamLink with its own loop: captured
 * data goes from the read callback through a ring to a delivery thread, and scheduled blocks wait
 * in a queue until the write callback takes them. Failures while opening are thrown; later ones
 * reach the owner through LossReport on the main thread.
 */
#include "src/platform/audio/pulse_audio_backend.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "src/base/main_thread.h"
#include "src/platform/audio/device_ids.h"
#include "src/platform/audio/capture_ring.h"

namespace corvel::platform {
namespace {

constexpr const char* kClientName = "Corvel";

// Holds a threaded loop's lock for a scope.
class LoopLock {
 public:
  // For threads other than the loop's own: libpulse forbids taking this lock on the loop thread,
  // where callbacks already run with it held.
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// A loop thread with one connected context. The context's state changes wake
// whoever waits on the loop; `onFailed` runs on the loop thread when an
// established connection breaks.
class Connection {
 public:
  Connection() = default;
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects and starts the loop; false (and everything released) on failure.
  bool open(const std::optional<std::string>& server, std::string* why) {
    // Until the loop is started below there is no second thread, so the context is set up and its
    // connection begun without the lock.
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return fail(why, "no memory for the audio loop");
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kClientName);
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "org.corvel.Corvel");
    context_ = pa_context_new_with_proplist(api, kClientName, props);
    pa_proplist_free(props);
    if (!context_) return fail(why, "no memory for the audio connection");
    pa_context_set_state_callback(context_, &Connection::stateChanged, this);
    // PA_CONTEXT_NOAUTOSPAWN keeps libpulse from launching a server of its own when none is
    // running; the attempt fails instead.
    if (pa_context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail(why, pa_strerror(pa_context_errno(context_)));
    }
    if (pa_threaded_mainloop_start(loop_) < 0) return fail(why, "the audio loop did not start");
    pa_threaded_mainloop_lock(loop_);
    std::string text;
    // The state is read before each wait, so a change that came before the lock was taken is not
    // missed. The wait gives up the lock while it sleeps, which lets the loop thread run
    // stateChanged() and signal.
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        text = pa_strerror(pa_context_errno(context_));
        break;
      }
      pa_threaded_mainloop_wait(loop_);
    }
    // Set under the lock because stateChanged() reads it on the loop thread. An attempt that fails
    // leaves it false, so the failure is returned to the caller and onFailed stays silent.
    ready_ = text.empty();
    // Must come before fail(), whose close() stops the loop: stopping joins the loop thread, which
    // could not finish while this thread held the lock.
    pa_threaded_mainloop_unlock(loop_);
    if (!ready_) return fail(why, text);
    return true;
  }

  // Stops the loop and releases the connection. Not from the loop thread.
  void close() {
    // Stopping first means no callback can run beside the teardown. The state callback is then
    // cleared, because disconnecting changes the state and would call back into this object. The
    // context goes before the loop whose API it uses.
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    if (loop_) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
    ready_ = false;
  }

  // Takes the loop's lock itself, so the answer holds only for the moment of the call; a
  // connection can still break before the next request.
  bool isGood() {
    if (!loop_ || !context_) return false;
    LoopLock lock(loop_);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  std::function<void()> onFailed;

  // Runs an operation to its end with the loop locked; callbacks signal the loop.
  void await(pa_operation* op) {
    // libpulse returns null when a request could not be made. The caller's result struct then
    // keeps its defaults, for example `found` false, so a failed query reads like an empty answer.
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    // Callbacks run with the loop locked, so a waiter woken by one goes on only after libpulse has
    // finished handling the reply, and then sees the operation's final state.
    pa_operation_unref(op);
  }

 private:
  // Callers must have released the loop's lock. The text is taken by reference and stored before
  // close() frees the context.
  bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    close();
    return false;
  }

  static void stateChanged(pa_context* context, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    // Runs with the loop locked, so onFailed must neither close this connection nor wait on the
    // loop; the handlers set here just post to the main thread.
    if (self->ready_ && !PA_CONTEXT_IS_GOOD(state) && self->onFailed) self->onFailed();
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
};

// Posts "stopped by itself" to the main thread once; the posted task checks
// again that the owner has not stopped the stream meanwhile.
struct LossReport : std::enable_shared_from_this<LossReport> {
  std::function<void()> handler;
  std::atomic<bool> stopping{false};
  std::atomic<bool> reported{false};

  // A broken connection can show up both as a context failure and as a stream failure, and
  // `reported` lets just the first through. The exchange stands last in the condition, so a call
  // turned away for another reason does not use it up.
  void report() {
    if (stopping.load() || !handler || reported.exchange(true)) return;
    // The task holds a shared pointer, so the handler and flags outlive a StreamLink destroyed
    // before the main thread gets to it.
    base::MainThread::post([self = shared_from_this()] {
      if (!self->stopping.load()) self->handler();
    });
  }
};

// What sourceFound() learns about one source. `found` stays false when the name is unknown or the
// query fails; the spec and map are later used to open the stream in the source's own rate and
// channel layout.
struct SourceFacts {
  bool found = false;
  bool monitor = false;
  pa_sample_spec spec{};
  pa_channel_map map{};
};

// Reads the context's last error, so it has to be called before the connection is closed and with
// the loop locked.
std::string describe(const std::string& prefix, pa_context* context) {
  return prefix + ": " + pa_strerror(pa_context_errno(context));
}

// A stream on a connection of its own, the part capture and playback
// streams share: opening with the server's reason on failure, the report of
// a stream that failed after it ran, and the orderly release.
class StreamLink {
 public:
  explicit StreamLink(std::function<void()> onStoppedByItself) : loss_(std::make_shared<LossReport>()) {
    loss_->handler = std::move(onStoppedByItself);
    // Captures the shared report and not `this`, so the callback does not depend on where the link
    // lives.
    connection_.onFailed = [loss = loss_] { loss->report(); };
  }
  ~StreamLink() { close(); }
  StreamLink(const StreamLink&) = delete;
  StreamLink& operator=(const StreamLink&) = delete;

  // Connects; `create` makes the stream and sets its data callbacks,
  // `connect` connects it (both with the loop locked); then waits until it
  // is ready. Throws startFailed with `failure` and the server's reason.
  void open(const std::optional<std::string>& server, const std::string& failure,
            const std::function<pa_stream*(pa_context*)>& create, const std::function<int(pa_stream*)>& connect) {
    // The reason comes back as text because start() holds the loop's lock until it returns;
    // close() can stop the loop only after that. The text is also complete before close() destroys
    // the context it was read from.
    const std::string error = start(server, failure, create, connect);
    if (!error.empty()) {
      close();
      throw AudioDeviceError(AudioDeviceError::Kind::startFailed, 0, error);
    }
    // Read by stateChanged() on the loop's thread, under the loop's lock.
    LoopLock lock(connection_.loop());
    started_ = true;
  }

  // Idempotent; no callback runs once it returns. Not from the loop thread.
  void close() {
    // Set before anything is torn down, so neither a late failure on the loop thread nor a report
    // already posted to the main thread reaches the handler.
    loss_->stopping = true;
    if (!connection_.loop()) return;
    {
      // Under the lock no callback is in progress, and once they are cleared none can start with
      // this stream. The block ends before connection_.close(), which has to be called unlocked.
      LoopLock lock(connection_.loop());
      if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
    }
    connection_.close();
  }

  Connection& connection() { return connection_; }
  pa_stream* stream() const { return stream_; }

 private:
  std::string start(const std::optional<std::string>& server, const std::string& failure,
                    const std::function<pa_stream*(pa_context*)>& create, const std::function<int(pa_stream*)>& connect) {
    std::string why;
    if (!connection_.open(server, &why)) return "Cannot reach the sound server: " + why;
    LoopLock lock(connection_.loop());
    stream_ = create(connection_.context());
    if (!stream_) return describe(failure, connection_.context());
    // Set before connecting so that the first state change already signals the wait below.
    pa_stream_set_state_callback(stream_, &StreamLink::stateChanged, this);
    if (connect(stream_) < 0) return describe(failure, connection_.context());
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state)) return describe(failure, connection_.context());
      pa_threaded_mainloop_wait(connection_.loop());
    }
  }

  static void stateChanged(pa_stream* stream, void* userdata) {
    auto* self = static_cast<StreamLink*>(userdata);
    // Until started_ is set, a failing stream is left to start(), which turns it into the thrown
    // error; from then on it counts as a loss. The signal is sent either way, to wake a waiter.
    if (self->started_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->loss_->report();
    pa_threaded_mainloop_signal(self->connection_.loop(), 0);
  }

  std::shared_ptr<LossReport> loss_;
  Connection connection_;
  pa_stream* stream_ = nullptr;
  bool started_ = false;
};

class PulseCaptureStream final : public CaptureStream {
 public:
  PulseCaptureStream(const std::optional<std::string>& server, const std::string& source, const SourceFacts& facts,
                     CaptureHandlers handlers)
      : rate_(facts.spec.rate),
        channels_(facts.spec.channels),
        ring_(facts.spec.channels, facts.spec.rate),
        onBuffer_(std::move(handlers.onBuffer)),
        link_(std::move(handlers.onStoppedByItself)) {
    // Rate and channel count are the source's own, so the server has just the sample format to
    // convert.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, facts.spec.rate, facts.spec.channels};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // Asks for fragments of 1024 frames: for stereo floats 8 * 1024 = 8192 bytes, about 21 ms at
    // 48000 Hz. A maxlength of -1 leaves the buffer limit to the server.
    attr.fragsize = static_cast<std::uint32_t>(pa_frame_size(&spec) * 1024);
    // The automatic, interpolated timing lets drain() ask for the latency inside the read
    // callback, where waiting for a server reply would block the loop.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
    // The consumers run here, never on the server's callback.
    delivery_ = std::thread([this] { deliverAll(); });
    // When a constructor throws, the destructor does not run, and destroying a thread that is
    // still joinable ends the program. The delivery thread is therefore joined before the error is
    // passed on.
    try {
      link_.open(
          server, "Cannot capture from " + source,
          [&](pa_context* context) {
            pa_stream* stream = pa_stream_new(context, "Corvel capture", &spec, &facts.map);
            if (stream) pa_stream_set_read_callback(stream, &PulseCaptureStream::readable, this);
            return stream;
          },
          [&](pa_stream* stream) { return pa_stream_connect_record(stream, source.c_str(), &attr, flags); });
      // Timing known before the first buffer, so that buffer carries a host time.
      Connection& c = link_.connection();
      // The lock is needed for await(). If the update cannot be had the stream still runs; buffers
      // read before timing is known just carry no host time.
      LoopLock lock(c.loop());
      c.await(pa_stream_update_timing_info(
          link_.stream(),
          [](pa_stream*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
          c.loop()));
    } catch (...) {
      endDelivery();
      throw;
    }
  }

  ~PulseCaptureStream() override { stop(); }

  double sampleRate() const override { return rate_; }
  int channelCount() const override { return channels_; }
  // The link closes first, so nothing is pushed any more when the delivery thread is joined.
  // Frames still in the ring are not delivered. Not to be called from onBuffer, which runs on the
  // thread joined here. A second call finds nothing left to do.
  void stop() override {
    link_.close();
    endDelivery();
  }
  std::int64_t droppedFrames() const override { return ring_.droppedFrames(); }

 private:
  static void readable(pa_stream* stream, std::size_t, void* userdata) {
    static_cast<PulseCaptureStream*>(userdata)->drain(stream);
  }

  // On the server's callback: copies and returns.
  void drain(pa_stream* stream) {
    const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(channels_);
    // One callback may find several fragments waiting, so it reads until the buffer is empty. An
    // empty peek must not be followed by pa_stream_drop.
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      std::optional<double> host;
      pa_usec_t latency = 0;
      int negative = 0;
      if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
        // The latency is the age of the frame at the read position, in microseconds: 20000 means
        // captured 0.02 s before now. It is taken before pa_stream_drop moves that position, so
        // the time belongs to this fragment's first frame. A negative latency is added instead of
        // subtracted.
        host = hostTimeNow() - static_cast<double>(latency) / 1e6 * (negative ? -1.0 : 1.0);
      }
      // The ring counts frames, not bytes or samples: 8192 bytes of stereo floats are 8192 / 8 =
      // 1024 frames. It comes before the drop, which invalidates `data`.
      ring_.push(static_cast<const float*>(data), bytes / frameBytes, host);
      pa_stream_drop(stream);
    }
  }

  void deliverAll() {
    while (!ending_.load()) {
      ring_.wait(0.1);
      // endDelivery() wakes the ring to end the wait, so the flag is tested again before anything
      // is handed out. The test inside the callback stops delivery partway through a drain.
      if (ending_.load()) return;
      ring_.drain([this](const CaptureBuffer& buffer) {
        if (onBuffer_ && !ending_.load()) onBuffer_(buffer);
      });
    }
  }

  void endDelivery() {
    // The flag is set before the wake, so the woken thread sees it. The joinable test lets stop()
    // and the destructor both come here.
    ending_ = true;
    ring_.wake();
    if (delivery_.joinable()) delivery_.join();
  }

  std::uint32_t rate_;
  int channels_;
  CaptureRing ring_;
  std::function<void(const CaptureBuffer&)> onBuffer_;
  std::atomic<bool> ending_{false};
  std::thread delivery_;
  StreamLink link_;  // last: its loop stops before the rest goes
};


class PulsePlaybackStream final : public PlaybackStream {
 public:
  static constexpr double kTargetLatency = 0.05;  // seconds kept in the server's buffer
  static constexpr double kMaxQueued = 10.0;      // seconds of blocks kept waiting at most

  PulsePlaybackStream(const std::optional<std::string>& server, const std::string& sink, double rate,
                      PlaybackHandlers handlers)
      : rate_(rate), link_(std::move(handlers.onStoppedByItself)) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate_), 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // The latency goes in as bytes: 0.05 s is 50000 microseconds, at 48000 Hz 2400 mono frames or
    // 9600 bytes.
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(kTargetLatency * 1e6), &spec));
    attr.prebuf = 0;  // never pause on an underrun: silence keeps the clock running
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
    link_.open(
        server, "Cannot play to " + sink,
        [&](pa_context* context) {
          // The stream is mono whatever the sink has; without a channel map libpulse uses its
          // default for one channel, and the server spreads it over the sink's channels.
          pa_stream* stream = pa_stream_new(context, "Corvel monitor", &spec, nullptr);
          if (stream) pa_stream_set_write_callback(stream, &PulsePlaybackStream::writable, this);
          return stream;
        },
        [&](pa_stream* stream) {
          return pa_stream_connect_playback(stream, sink.c_str(), &attr, flags, nullptr, nullptr);
        });
  }

  ~PulsePlaybackStream() override { stop(); }

  double sampleRate() const override { return rate_; }
  double presentationLatency() const override { return latency_.load(); }

  // Copies the samples, so the caller may reuse its buffer at once. Blocks play in the order they
  // were scheduled, not by start time: one waiting for its start holds back those behind it.
  void schedule(std::span<const float> samples, std::optional<double> startHost) override {
    if (samples.empty()) return;
    Block block{std::vector<float>(samples.begin(), samples.end()), startHost};
    std::lock_guard lock(mutex_);
    queued_ += block.samples.size();
    blocks_.push_back(std::move(block));
    // A feeder running ahead of the device loses its oldest blocks, not memory.
    while (blocks_.size() > 1 && static_cast<double>(queued_) > kMaxQueued * rate_) {
      // fill() has already taken the written part of a block off queued_, so only the rest is
      // subtracted. At 48000 Hz dropping begins above 480000 frames; the newest block stays even
      // if it alone is longer.
      queued_ -= blocks_.front().samples.size() - blocks_.front().position;
      blocks_.pop_front();
    }
  }

  void stop() override { link_.close(); }

 private:
  struct Block {
    std::vector<float> samples;
    std::optional<double> startHost;
    // Frames already written. Zero also means the start time still has to be honoured; once a
    // block has begun it runs on without being timed again.
    std::size_t position = 0;
  };

  static void writable(pa_stream* stream, std::size_t bytes, void* userdata) {
    static_cast<PulsePlaybackStream*>(userdata)->fill(stream, bytes);
  }

  // Writes `bytes` of blocks, or of silence where no block is due yet.
  void fill(pa_stream* stream, std::size_t bytes) {
    pa_usec_t usec = 0;
    int negative = 0;
    // Without a fresh report the last known latency stands, at first kTargetLatency. A negative
    // one counts as zero.
    double latency = latency_.load();
    if (pa_stream_get_latency(stream, &usec, &negative) == 0) {
      latency = negative ? 0.0 : static_cast<double>(usec) / 1e6;
      latency_ = latency;
    }
    const double heardAt = hostTimeNow() + latency;  // when the next frame written will be heard
    void* data = nullptr;
    std::size_t size = bytes;
    if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return;
    // libpulse may grant a different size than was asked for, so everything below follows `size`
    // and not `bytes`.
    const std::size_t frames = size / sizeof(float);
    auto* out = static_cast<float*>(data);
    std::size_t i = 0;
    {
      // Held across the copy because schedule() may drop the front block from another thread.
      std::lock_guard lock(mutex_);
      while (i < frames && !blocks_.empty()) {
        Block& block = blocks_.front();
        if (block.position == 0 && block.startHost) {
          const double frameHeard = heardAt + static_cast<double>(i) / rate_;
          // `latency` is also part of frameHeard and cancels out, so the gap is startHost less the
          // present time and the i frames already filled. With a start 10 ms ahead at 48000 Hz and
          // i = 0 it is 480 frames of silence; then i is 480, the gap is about 0 and the block
          // begins. A late block has a negative gap and starts at once, uncut.
          const double gap = (*block.startHost + latency - frameHeard) * rate_;
          if (gap >= 1) {
            const std::size_t silence = std::min(frames - i, static_cast<std::size_t>(gap));
            std::fill_n(out + i, silence, 0.0f);
            i += silence;
            continue;
          }
        }
        const std::size_t n = std::min(frames - i, block.samples.size() - block.position);
        std::copy_n(block.samples.data() + block.position, n, out + i);
        block.position += n;
        queued_ -= n;
        i += n;
        if (block.position == block.samples.size()) blocks_.pop_front();
      }
    }
    // The rest is filled with silence, so the granted space is written whole even when no block is
    // waiting.
    std::fill(out + i, out + frames, 0.0f);
    // No free callback is given, as libpulse requires for memory that came from
    // pa_stream_begin_write.
    pa_stream_write(stream, data, frames * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
  }

  double rate_;
  std::atomic<double> latency_{kTargetLatency};
  std::mutex mutex_;
  std::deque<Block> blocks_;
  std::size_t queued_ = 0;
  StreamLink link_;  // last: its loop stops before the rest goes
};

class PulseDeviceWatch final : public DeviceWatch {
 public:
  // Holds the backend's state weakly, so a watch may outlive the backend; its destructor then does
  // nothing.
  PulseDeviceWatch(std::weak_ptr<PulseAudioBackend::Impl> impl, int key) : impl_(std::move(impl)), key_(key) {}
  ~PulseDeviceWatch() override;

 private:
  std::weak_ptr<PulseAudioBackend::Impl> impl_;
  int key_;
};

}  // namespace

// The query connection and the device-list watchers.
//
// `mutex` guards the connection and is held across queries, which wait on the
// loop thread; `watchMutex` guards the watchers and is only ever held for a
// copy, so the loop thread can take it without waiting on a query.
struct PulseAudioBackend::Impl : std::enable_shared_from_this<PulseAudioBackend::Impl> {
  std::optional<std::string> server;
  std::mutex mutex;
  std::unique_ptr<Connection> connection;
  std::mutex watchMutex;
  std::map<int, std::function<void()>> watchers;
  int nextWatcher = 0;

  // Runs on the loop thread. The handlers are copied under watchMutex and posted after it is
  // released, so they run later on the main thread, free to add or remove watches.
  void notifyWatchers() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard lock(watchMutex);
      for (auto& [_, w] : watchers) calls.push_back(w);
    }
    for (auto& call : calls) base::MainThread::post(call);
  }

  static void subscriptionEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* userdata) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility != PA_SUBSCRIPTION_EVENT_SOURCE && facility != PA_SUBSCRIPTION_EVENT_SINK) return;
    // Changes to an existing device, such as its volume, are passed over: they leave the set of
    // devices as it was.
    if (kind != PA_SUBSCRIPTION_EVENT_NEW && kind != PA_SUBSCRIPTION_EVENT_REMOVE) return;
    static_cast<Impl*>(userdata)->notifyWatchers();
  }

  // The query connection, connected; null when no server answers. Locked.
  Connection* connected() {
    if (connection && connection->isGood()) return connection.get();
    // Destroying the dead connection joins its loop thread, which may be inside notifyWatchers().
    // That needs only watchMutex, which is not held here, so the join can finish.
    connection.reset();
    auto fresh = std::make_unique<Connection>();
    // A server that goes away takes every device with it.
    fresh->onFailed = [this] { notifyWatchers(); };
    // On failure `connection` stays null, so the next call tries again from the start.
    if (!fresh->open(server, nullptr)) return nullptr;
    {
      LoopLock lock(fresh->loop());
      // Set before subscribing, so the first event already finds its handler. Each new connection
      // has to subscribe anew, as the subscription ended with the old one.
      pa_context_set_subscribe_callback(fresh->context(), &Impl::subscriptionEvent, this);
      fresh->await(pa_context_subscribe(
          fresh->context(), static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK),
          [](pa_context*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
          fresh->loop()));
    }
    connection = std::move(fresh);
    return connection.get();
  }

};

PulseDeviceWatch::~PulseDeviceWatch() {
  if (auto impl = impl_.lock()) {
    std::lock_guard lock(impl->watchMutex);
    impl->watchers.erase(key_);
  }
}

PulseAudioBackend::PulseAudioBackend(std::optional<std::string> server) : impl_(std::make_shared<Impl>()) {
  impl_->server = std::move(server);
}

PulseAudioBackend::~PulseAudioBackend() {
  // Waits for a query in progress, then stops the loop, so no event is delivered after the backend
  // is gone even if a watch still holds the state for a moment.
  std::lock_guard lock(impl_->mutex);
  impl_->connection.reset();
}

bool PulseAudioBackend::isBuiltInSpeaker(std::string_view bus, std::optional<int> activePortType) {
  const bool builtIn = bus == "pci" || bus == "platform";
  if (!builtIn) return false;
  // On "pci" a sink with a headphone port gives false, and one without ports gives true; a "usb"
  // sink has been turned away above whatever its port.
  return !activePortType || *activePortType == PA_DEVICE_PORT_TYPE_SPEAKER;
}

namespace {

struct DeviceQuery {
  pa_threaded_mainloop* loop = nullptr;
  std::vector<AudioDeviceInfo> devices;
  std::string defaultSource;
};

void sourceListed(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<DeviceQuery*>(userdata);
  // libpulse calls once per source and then a last time with `eol` set, negative on an error. Only
  // that last call signals, since the list is complete only then.
  if (eol || !info) {
    pa_threaded_mainloop_signal(q->loop, 0);
    return;
  }
  if (info->monitor_of_sink != PA_INVALID_INDEX || info->sample_spec.channels == 0) return;
  // The strings belong to libpulse and last only for this call, so they are copied into the
  // result.
  q->devices.push_back({info->index, info->name ? info->name : "", info->description ? info->description : "",
                        info->sample_spec.channels, 0, static_cast<double>(info->sample_spec.rate), false});
}

void sinkListed(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<DeviceQuery*>(userdata);
  if (eol || !info) {
    pa_threaded_mainloop_signal(q->loop, 0);
    return;
  }
  if (info->sample_spec.channels == 0) return;
  const char* bus = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_BUS);
  std::optional<int> portType;
  if (info->active_port) portType = info->active_port->type;
  // Source and sink indices are separate numberings and may coincide, so kOutputIdBit is put into
  // a sink's id to mark it as an output.
  q->devices.push_back({info->index | kOutputIdBit, info->name ? info->name : "",
                        info->description ? info->description : "", 0, info->sample_spec.channels,
                        static_cast<double>(info->sample_spec.rate),
                        PulseAudioBackend::isBuiltInSpeaker(bus ? bus : "", portType)});
}

void serverListed(pa_context*, const pa_server_info* info, void* userdata) {
  auto* q = static_cast<DeviceQuery*>(userdata);
  // Called once, with no end marker, so it signals straight away. Without a default source the
  // name stays empty, which defaultInputUid() takes as none.
  if (info && info->default_source_name) q->defaultSource = info->default_source_name;
  pa_threaded_mainloop_signal(q->loop, 0);
}

struct SourceQuery {
  pa_threaded_mainloop* loop = nullptr;
  SourceFacts facts;
};

void sourceFound(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<SourceQuery*>(userdata);
  if (eol || !info) {
    pa_threaded_mainloop_signal(q->loop, 0);
    return;
  }
  // A lookup by name yields at most one source before the end call. For an unknown name only the
  // end call comes, and `found` keeps its false.
  q->facts = {true, info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec, info->channel_map};
}

struct SinkQuery {
  pa_threaded_mainloop* loop = nullptr;
  bool found = false;
  int channels = 0;
};

void sinkFound(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<SinkQuery*>(userdata);
  if (eol || !info) {
    pa_threaded_mainloop_signal(q->loop, 0);
    return;
  }
  q->found = true;
  q->channels = info->sample_spec.channels;
}

// Thrown when opening a stream; the list and default-input queries answer with an empty result
// instead.
AudioDeviceError noServer() {
  return AudioDeviceError(AudioDeviceError::Kind::noServer, AudioDeviceError::kConnectionFailed,
                          "No sound server is running");
}

AudioDeviceError noDevice(const std::string& what, const std::string& uid) {
  return AudioDeviceError(AudioDeviceError::Kind::noSuchDevice, AudioDeviceError::kNoEntity,
                          "No " + what + " device \"" + uid + "\"");
}

}  // namespace

std::vector<AudioDeviceInfo> PulseAudioBackend::devices() {
  std::lock_guard lock(impl_->mutex);
  Connection* c = impl_->connected();
  if (!c) return {};
  // Lives on this stack while the loop thread fills it, which works because await() returns only
  // once the operation is over. The mutex is taken before the loop's lock, and the two lists run
  // one after the other, so inputs come before outputs.
  DeviceQuery query{c->loop(), {}, {}};
  LoopLock loopLock(c->loop());
  c->await(pa_context_get_source_info_list(c->context(), &sourceListed, &query));
  c->await(pa_context_get_sink_info_list(c->context(), &sinkListed, &query));
  return query.devices;
}

std::optional<std::string> PulseAudioBackend::defaultInputUid() {
  std::string name;
  {
    // This scope has to end before devices() is called below: that locks the same mutex, which is
    // not recursive, and would deadlock.
    std::lock_guard lock(impl_->mutex);
    Connection* c = impl_->connected();
    if (!c) return std::nullopt;
    DeviceQuery query{c->loop(), {}, {}};
    LoopLock loopLock(c->loop());
    c->await(pa_context_get_server_info(c->context(), &serverListed, &query));
    name = query.defaultSource;
  }
  if (name.empty()) return std::nullopt;
  // The server's default source can be a sink's monitor. Such a name is not among the devices, so
  // the answer is then none.
  for (const auto& d : devices()) {
    if (d.inputChannels > 0 && d.uid == name) return name;
  }
  return std::nullopt;
}

std::unique_ptr<DeviceWatch> PulseAudioBackend::watchDevices(std::function<void()> onChange) {
  {
    std::lock_guard lock(impl_->mutex);
    // With no server the watch is still registered, and events start once a later query manages to
    // connect.
    impl_->connected();  // subscribes, so changes are heard from now on
  }
  std::lock_guard lock(impl_->watchMutex);
  // Keys count up and are not reused, so a watch being destroyed erases just its own entry.
  const int key = impl_->nextWatcher++;
  impl_->watchers[key] = std::move(onChange);
  return std::make_unique<PulseDeviceWatch>(impl_, key);
}

std::unique_ptr<CaptureStream> PulseAudioBackend::openCapture(const std::string& uid, CaptureHandlers handlers) {
  SourceFacts facts;
  {
    std::lock_guard lock(impl_->mutex);
    Connection* c = impl_->connected();
    if (!c) throw noServer();
    SourceQuery query{c->loop(), {}};
    LoopLock loopLock(c->loop());
    c->await(pa_context_get_source_info_by_name(c->context(), uid.c_str(), &sourceFound, &query));
    // Copied out so that the mutex and loop lock are released before the stream opens; that waits
    // on a connection of its own and would otherwise hold up queries.
    facts = query.facts;
  }
  if (!facts.found || facts.monitor) throw noDevice("input", uid);
  // A zero channel count would make the frame size in drain() zero, which it divides by.
  if (facts.spec.channels == 0 || facts.spec.rate == 0) {
    throw AudioDeviceError(AudioDeviceError::Kind::noChannels, 0, "The input \"" + uid + "\" has no channels");
  }
  return std::make_unique<PulseCaptureStream>(impl_->server, uid, facts, std::move(handlers));
}

std::unique_ptr<PlaybackStream> PulseAudioBackend::openPlayback(const std::string& uid, double sampleRate,
                                                                PlaybackHandlers handlers) {
  SinkQuery query;
  {
    std::lock_guard lock(impl_->mutex);
    Connection* c = impl_->connected();
    if (!c) throw noServer();
    query.loop = c->loop();
    LoopLock loopLock(c->loop());
    c->await(pa_context_get_sink_info_by_name(c->context(), uid.c_str(), &sinkFound, &query));
  }
  if (!query.found) throw noDevice("output", uid);
  // The negated comparison also turns away a rate that is NaN, for which `sampleRate <= 0` would
  // be false.
  if (query.channels == 0 || !(sampleRate > 0)) {
    throw AudioDeviceError(AudioDeviceError::Kind::noChannels, 0, "The output \"" + uid + "\" has no channels");
  }
  return std::make_unique<PulsePlaybackStream>(impl_->server, uid, sampleRate, std::move(handlers));
}

}  // namespace corvel::platform
