/*
 * Finds V4L2 cameras through GStreamer's device monitor and captures from them, or from sources
 * given as pipeline text, handing out BGRA pictures and float sound stamped in host seconds. Both
 * ways of opening meet in open(), which builds a stream and runs it until the first picture, an
 * error or a time limit. From then on appsink callbacks on streaming threads call the handlers,
 * while a watcher thread reports a device that stops by itself. The atomic stopping_ tells these
 * threads to call no more handlers before stop() takes the pipeline down.
 */
#include "src/platform/video/gst_video_backend.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "src/base/main_thread.h"
#include "src/base/thread_handoff.h"
#include "src/platform/audio/audio_backend.h"

namespace corvel::platform {

// All places are tried before any name, so a sound device on the same hardware wins over an
// earlier one that merely shares the name. The added slash keeps ".../1-1" from matching
// ".../1-10/sound". An empty `hardware` is skipped, since "/" alone would match any absolute path.
// The result is an index into `sounds`.
std::optional<std::size_t> soundDeviceFor(const std::string& hardware, const std::string& name,
                                          const std::vector<SoundDeviceCandidate>& sounds) {
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    if (!hardware.empty() && sounds[i].place.rfind(hardware + "/", 0) == 0) return i;
  }
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    if (sounds[i].name == name) return i;
  }
  return std::nullopt;
}

namespace {

// The static's initialiser runs once, even when several threads arrive together. A failure is
// remembered and not tried again: callers then list nothing, watch nothing or throw.
bool gstReady() {
  static const bool ready = [] {
    GError* error = nullptr;
    const bool ok = gst_init_check(nullptr, nullptr, &error);
    if (error) g_error_free(error);
    return ok;
  }();
  return ready;
}

std::string text(const gchar* s) { return s ? std::string(s) : std::string(); }

// The structure belongs to the caller, so the string is copied before it is freed. A missing
// property reads as empty, just like a device without properties.
std::string propertyOf(GstDevice* device, const char* key) {
  GstStructure* props = gst_device_get_properties(device);
  if (!props) return {};
  std::string value = text(gst_structure_get_string(props, key));
  gst_structure_free(props);
  return value;
}

// The sysfs folder of the hardware behind a video node ("/dev/video0"):
// "/devices/pci0000:00/.../1-1" for a USB device, without the "/sys" prefix,
// which is how sound devices name their own place.
std::string hardwareOf(const std::string& node) {
  // For a USB camera the "device" link leads to one interface, such as .../1-1/1-1:1.0, and ".."
  // from there is the device 1-1 itself. Its microphone is another interface below the same
  // folder, which is why this parent works as the prefix in soundDeviceFor.
  const std::string name = std::filesystem::path(node).filename().string();
  char resolved[PATH_MAX];
  const std::string link = "/sys/class/video4linux/" + name + "/device/..";
  // An empty place leaves soundDeviceFor with the names alone.
  if (!::realpath(link.c_str(), resolved)) return {};
  std::string path = resolved;
  if (path.rfind("/sys", 0) == 0) path.erase(0, 4);
  return path;
}

// A stable name for a video node: its /dev/v4l/by-id link when there is one.
std::string persistentId(const std::string& node) {
  // The error code keeps a missing by-id folder from throwing: the loop ends at once and the
  // node's own path becomes the uid. Links are compared by the file they lead to, not by their
  // text.
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/v4l/by-id", ec), end; !ec && it != end; it.increment(ec)) {
    if (std::filesystem::equivalent(it->path(), node, ec)) return it->path().filename().string();
  }
  return node;
}

struct ListedDevice {
  VideoDeviceInfo info;
  GstDevice* video = nullptr;  // owned reference
  GstDevice* audio = nullptr;  // owned reference, when sound belongs to it

  ListedDevice() = default;
  ListedDevice(const ListedDevice&) = delete;
  // The source must be emptied: its destructor still runs after the move and would drop the same
  // two references again.
  ListedDevice(ListedDevice&& o) noexcept : info(std::move(o.info)), video(o.video), audio(o.audio) {
    o.video = o.audio = nullptr;
  }
  ~ListedDevice() {
    if (video) gst_object_unref(video);
    if (audio) gst_object_unref(audio);
  }
};

// Every V4L2 capture device with its sound device, when one sits on the
// same hardware or carries exactly the same name.
std::vector<ListedDevice> listDevices() {
  std::vector<ListedDevice> out;
  if (!gstReady()) return out;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
  if (!gst_device_monitor_start(monitor)) {
    gst_object_unref(monitor);
    return out;
  }
  // The list holds one reference to each device. `sounds` merely borrows the pointers, so it must
  // not be used after the list is freed below.
  GList* all = gst_device_monitor_get_devices(monitor);
  std::vector<GstDevice*> sounds;
  for (GList* l = all; l; l = l->next) {
    auto* device = GST_DEVICE(l->data);
    if (gst_device_has_classes(device, "Audio/Source")) sounds.push_back(device);
  }
  for (GList* l = all; l; l = l->next) {
    auto* device = GST_DEVICE(l->data);
    if (!gst_device_has_classes(device, "Video/Source") || propertyOf(device, "device.api") != "v4l2") continue;
    const std::string node = propertyOf(device, "device.path");
    if (node.empty()) continue;
    ListedDevice listed;
    gchar* name = gst_device_get_display_name(device);
    listed.info.name = text(name);
    g_free(name);
    listed.info.uid = persistentId(node);
    const std::string card = propertyOf(device, "v4l2.device.card");
    // Judged by the card's name alone, so a card without a name counts as external.
    listed.info.isExternal = card.find("Integrated") == std::string::npos && card.find("Built-in") == std::string::npos;
    if (GstCaps* caps = gst_device_get_caps(device)) {
      gchar* capsText = gst_caps_to_string(caps);
      listed.info.formats = videoFormatsFromCaps(text(capsText));
      g_free(capsText);
      gst_caps_unref(caps);
    }
    // Built in the order of `sounds`, so the index that soundDeviceFor returns fits both vectors.
    std::vector<SoundDeviceCandidate> candidates;
    for (GstDevice* s : sounds) {
      gchar* soundName = gst_device_get_display_name(s);
      candidates.push_back({propertyOf(s, "sysfs.path"), text(soundName)});
      g_free(soundName);
    }
    const auto match = soundDeviceFor(hardwareOf(node), listed.info.name, candidates);
    GstDevice* sound = match ? sounds[*match] : nullptr;
    listed.info.hasAudio = sound != nullptr;
    // References of its own, because those of the list go away before the function returns.
    listed.video = GST_DEVICE(gst_object_ref(device));
    listed.audio = sound ? GST_DEVICE(gst_object_ref(sound)) : nullptr;
    out.push_back(std::move(listed));
  }
  g_list_free_full(all, gst_object_unref);
  gst_device_monitor_stop(monitor);
  gst_object_unref(monitor);
  return out;
}

// The caps the capture asks its source for.
std::string capsFor(const std::optional<VideoFormat>& format, const std::optional<FrameDuration>& duration) {
  // Without a format the source chooses freely, and a given duration is ignored too. The duration
  // is seconds per frame as a fraction, so it is turned over for the rate: {1001, 30000} gives
  // "framerate=30000/1001".
  if (!format) return {};
  std::string caps = format->encoding == "jpeg" ? "image/jpeg" : "video/x-raw";
  caps += ",width=" + std::to_string(format->width) + ",height=" + std::to_string(format->height);
  if (duration && duration->first > 0 && duration->second > 0) {
    caps += ",framerate=" + std::to_string(duration->second) + "/" + std::to_string(duration->first);
  }
  return caps;
}

// The sinks' callbacks run on GStreamer's streaming threads, which GLib's
// thread pool hands the pipeline through locks the thread sanitizer does not
// see: each callback takes the stream over from start() and hands it back
// for stop() (base/thread_handoff.h). Each sink has a key of its own: the
// picture's and the sound's callbacks run on two threads with nothing
// ordering one after the other, and one shared key would tell the sanitizer
// they were.
struct TakeOver {
  // Taking over on construction and handing back on destruction covers each way out of a callback,
  // early returns included.
  explicit TakeOver(const void* key) : key(key) { base::tookOver(key); }
  ~TakeOver() { base::handedOver(key); }
  TakeOver(const TakeOver&) = delete;
  TakeOver& operator=(const TakeOver&) = delete;
  const void* key;
};

class GstCaptureStream final : public VideoCaptureStream {
 public:
  GstCaptureStream(GstElement* videoSource, GstElement* audioSource, const std::string& caps, bool jpeg,
                   VideoCaptureHandlers handlers)
      : handlers_(std::move(handlers)) {
    pipeline_ = gst_pipeline_new("video-capture");
    clock_ = gst_system_clock_obtain();
    // The clock is fixed, so the pipeline cannot choose another one, such as a sound device's.
    // hostOf needs this: it compares the pipeline's base time with clock_.
    gst_pipeline_use_clock(GST_PIPELINE(pipeline_), clock_);
    buildVideo(videoSource, caps, jpeg);
    if (audioSource) buildAudio(audioSource);
    bus_ = gst_element_get_bus(pipeline_);
  }

  ~GstCaptureStream() override {
    // Must come first: the sinks' callbacks and the watcher use this object through plain pointers
    // until stop() has ended them.
    stop();
    if (bus_) gst_object_unref(bus_);
    gst_object_unref(pipeline_);
    gst_object_unref(clock_);
  }

  // Starts the pipeline and waits for its first picture or its first error.
  void start() {
    // The constructor does not throw for a missing element or a failed link; it leaves that to
    // this check.
    if (!valid_) throw VideoDeviceError(VideoDeviceError::Kind::startFailed, "The capture pipeline could not be made");
    // Before the state change, because a streaming thread may already be in a callback when
    // gst_element_set_state returns.
    base::handedOver(videoKey());
    base::handedOver(audioKey());
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      const std::string why = pendingError().value_or("The video device could not be started");
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      throw VideoDeviceError(VideoDeviceError::Kind::startFailed, why);
    }
    // Polls frames_, which takeFrame raises, and waits up to 50 ms at a time on the bus. An error
    // within these three seconds is thrown to the caller. If neither a picture nor an error comes,
    // the stream still counts as started and a later error goes to onStoppedByItself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline && frames_.load() == 0) {
      if (auto why = pendingError(std::chrono::milliseconds(50))) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        throw VideoDeviceError(VideoDeviceError::Kind::startFailed, *why);
      }
    }
    // Started last, so start() and the watcher never take messages from the bus at the same time
    // and an early error is not reported twice.
    watcher_ = std::thread([this] { watchBus(); });
  }

  bool hasAudio() const override { return audioSink_ != nullptr; }

  void stop() override {
    // A second caller waits here until the first is done, then returns. The flag goes first so
    // that callbacks still running skip their handlers. The call must not come from
    // onStoppedByItself, which runs on the very thread joined here.
    std::call_once(stopOnce_, [this] {
      stopping_ = true;
      gst_element_set_state(pipeline_, GST_STATE_NULL);  // returns once no streaming thread runs
      base::tookOver(videoKey());
      base::tookOver(audioKey());
      if (watcher_.joinable()) watcher_.join();
    });
  }

 private:
  // What start() hands to each sink's streaming thread and stop() takes back.
  const void* videoKey() const { return &videoSink_; }
  // The member's address is the key, not the sink it points to, so it is also usable when there is
  // no sound sink.
  const void* audioKey() const { return &audioSink_; }

  // Keeps a picture's pixels readable for as long as some VideoFrame refers to them. The unmapping
  // comes first, as the sample holds the buffer that is mapped.
  struct MappedFrame {
    GstSample* sample = nullptr;
    GstVideoFrame frame{};
    ~MappedFrame() {
      gst_video_frame_unmap(&frame);
      gst_sample_unref(sample);
    }
  };

  GstElement* make(const char* factory) {
    // A null element is passed on to add(), which cleans up the rest of the chain; valid_ makes
    // start() refuse.
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (!e) valid_ = false;
    return e;
  }

  // Adds and links a chain; on failure nothing of it stays in the pipeline.
  bool add(std::initializer_list<GstElement*> chain) {
    // New elements carry a floating reference that no bin has taken yet. ref_sink followed by
    // unref turns it into a real one and drops it, which frees the element.
    const bool complete = std::all_of(chain.begin(), chain.end(), [](GstElement* e) { return e != nullptr; });
    if (!complete) {
      for (GstElement* e : chain) {
        if (e) gst_object_unref(gst_object_ref_sink(e));
      }
      return false;
    }
    // All go into the bin before the first link, because elements can be linked only under a
    // common parent. The bin takes over their floating references.
    for (GstElement* e : chain) gst_bin_add(GST_BIN(pipeline_), e);
    GstElement* previous = nullptr;
    bool linked = true;
    for (GstElement* e : chain) {
      if (previous && !gst_element_link(previous, e)) linked = false;
      previous = e;
    }
    if (!linked) {
      for (GstElement* e : chain) gst_bin_remove(GST_BIN(pipeline_), e);
    }
    return linked;
  }

  void buildVideo(GstElement* source, const std::string& caps, bool jpeg) {
    // With empty caps the filter stays unset and lets any format through.
    GstElement* filter = make("capsfilter");
    if (filter && !caps.empty()) {
      GstCaps* c = gst_caps_from_string(caps.c_str());
      g_object_set(filter, "caps", c, nullptr);
      gst_caps_unref(c);
    }
    // A leaky queue lets the device keep capturing while a conversion runs late.
    GstElement* queue = make("queue");
    // Mode 2 drops the oldest waiting buffers, so with a limit of two the newest pictures survive.
    // Zero switches the limits on time and bytes off. The time needs the explicit guint64, since
    // g_object_set reads its arguments with the property's width.
    if (queue) g_object_set(queue, "leaky", 2, "max-size-buffers", 2u, "max-size-time", guint64{0}, "max-size-bytes", 0u, nullptr);
    // identity passes buffers on unchanged, so raw and JPEG sources share one chain of the same
    // shape.
    GstElement* decode = jpeg ? make("jpegdec") : make("identity");
    GstElement* convert = make("videoconvert");
    if (convert) g_object_set(convert, "n-threads", 2u, nullptr);
    GstElement* bgra = make("capsfilter");
    if (bgra) {
      GstCaps* c = gst_caps_from_string("video/x-raw,format=BGRA");
      g_object_set(bgra, "caps", c, nullptr);
      gst_caps_unref(c);
    }
    videoSink_ = make("appsink");
    if (videoSink_) {
        // Without sync the sink passes a picture on at once instead of waiting for its timestamp.
        // At most four wait; after that old ones are dropped.
        g_object_set(videoSink_, "sync", FALSE, "max-buffers", 4u, "drop", TRUE, "emit-signals", FALSE, nullptr);
      GstAppSinkCallbacks callbacks{};
      callbacks.new_sample = [](GstAppSink* sink, gpointer self) {
        auto* stream = static_cast<GstCaptureStream*>(self);
        TakeOver turn(stream->videoKey());
        return stream->takeFrame(sink);
      };
      gst_app_sink_set_callbacks(GST_APP_SINK(videoSink_), &callbacks, this, nullptr);
    }
    if (!add({source, filter, queue, decode, convert, bgra, videoSink_})) valid_ = false;
  }

  void buildAudio(GstElement* source) {
    // Made with the factory itself and not with make(), which would clear valid_ and so fail the
    // whole capture for want of sound.
    GstElement* floats = gst_element_factory_make("capsfilter", nullptr);
    if (floats) {
      GstCaps* c = gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved");
      g_object_set(floats, "caps", c, nullptr);
      gst_caps_unref(c);
    }
    // Sound is optional: a branch that cannot be made leaves the picture alone.
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (sink) {
      g_object_set(sink, "sync", FALSE, "emit-signals", FALSE, nullptr);
      GstAppSinkCallbacks callbacks{};
      callbacks.new_sample = [](GstAppSink* s, gpointer self) {
        auto* stream = static_cast<GstCaptureStream*>(self);
        TakeOver turn(stream->audioKey());
        return stream->takeAudio(s);
      };
      gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    }
    // Set after the branch is linked, so hasAudio() is true just for sound that is really
    // connected.
    if (add({source, convert, floats, sink})) audioSink_ = sink;
  }

  // Host seconds of a buffer timestamp: running time + base time is the
  // pipeline clock's time, carried onto CLOCK_MONOTONIC by the clocks'
  // present difference (zero when the system clock is the monotonic one).
  double hostOf(GstClockTime pts) const {
    // Worked through: base time 1100 s, timestamp 2 s, pipeline clock now 1105 s and host clock
    // now 105 s. The offset is -1000 s and the result 1102 - 1000 = 102 s, three seconds ago.
    // Measuring the offset at each call follows clocks that drift apart.
    const GstClockTime base = gst_element_get_base_time(pipeline_);
    const double clockNow = static_cast<double>(gst_clock_get_time(clock_)) / GST_SECOND;
    const double offset = hostTimeNow() - clockNow;
    return static_cast<double>(base + pts) / GST_SECOND + offset;
  }

  GstFlowReturn takeFrame(GstAppSink* sink) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    // A picture without a timestamp has no host time and is skipped; OK keeps the stream flowing.
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer) || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    }
    auto mapped = std::make_shared<MappedFrame>();
    if (!gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ)) {
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    }
    mapped->sample = sample;
    VideoFrame frame;
    frame.width = GST_VIDEO_FRAME_WIDTH(&mapped->frame);
    frame.height = GST_VIDEO_FRAME_HEIGHT(&mapped->frame);
    frame.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0);
    frame.data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0));
    // From here the frame owns the mapping and the sample, so a handler may keep the frame after
    // the callback returns.
    frame.owner = mapped;
    const double host = hostOf(GST_BUFFER_PTS(buffer));
    // The source numbers its frames: a jump is frames the leaky queue, the
    // sink or the driver let go because the ones before were still in hand.
    const guint64 offset = GST_BUFFER_OFFSET(buffer);
    if (offset != GST_BUFFER_OFFSET_NONE) {
      // After frame 7, frame 10 reports 10 - 7 - 1 = 2 dropped. The first frame has nothing to
      // compare with, and the cap keeps the count within an int.
      if (lastOffset_ != GST_BUFFER_OFFSET_NONE && offset > lastOffset_ + 1 && !stopping_ && handlers_.onDropped) {
        handlers_.onDropped(static_cast<int>(std::min<guint64>(offset - lastOffset_ - 1, 1u << 30)));
      }
      lastOffset_ = offset;
    }
    // Counted even without an onFrame handler, as start() waits for this number.
    ++frames_;
    if (!stopping_ && handlers_.onFrame) handlers_.onFrame(frame, host);
    return GST_FLOW_OK;
  }

  GstFlowReturn takeAudio(GstAppSink* sink) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    gint rate = 0, channels = 0;
    GstMapInfo map;
    if (buffer && GST_BUFFER_PTS_IS_VALID(buffer) && s && gst_structure_get_int(s, "rate", &rate) &&
        gst_structure_get_int(s, "channels", &channels) && rate > 0 && channels > 0 &&
        gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      // One frame is a float for each channel: 4096 bytes of stereo are 4096 / (4 × 2) = 512
      // frames.
      const auto frames = static_cast<std::uint32_t>(map.size / (sizeof(float) * static_cast<std::size_t>(channels)));
      if (frames > 0 && !stopping_ && handlers_.onAudio) {
        // The block points into the mapped buffer, which is unmapped right after the call, so a
        // handler must copy the samples it wants to keep.
        handlers_.onAudio(VideoAudioBlock{reinterpret_cast<const float*>(map.data), frames, channels,
                                          static_cast<double>(rate), hostOf(GST_BUFFER_PTS(buffer))});
      }
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  std::optional<std::string> pendingError(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    // With a wait of zero this looks once and returns. The end of the stream counts as an error
    // too and keeps the general text, since it carries none of its own.
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus_, static_cast<GstClockTime>(wait.count()) * GST_MSECOND,
        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    if (!message) return std::nullopt;
    std::string why = "The video device stopped";
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      if (error) {
        why = text(error->message);
        g_error_free(error);
      }
    }
    gst_message_unref(message);
    return why;
  }

  void watchBus() {
    // The 100 ms limit lets the loop notice stopping_ soon, which bounds how long stop() waits in
    // its join.
    while (!stopping_) {
      auto why = pendingError(std::chrono::milliseconds(100));
      if (!why || stopping_) continue;
      if (handlers_.onStoppedByItself) handlers_.onStoppedByItself(*why);
      return;  // one report; stop() tears the pipeline down
    }
  }

  VideoCaptureHandlers handlers_;
  GstElement* pipeline_ = nullptr;
  GstClock* clock_ = nullptr;
  GstBus* bus_ = nullptr;
  guint64 lastOffset_ = GST_BUFFER_OFFSET_NONE;  // the frames' streaming thread only
  GstElement* videoSink_ = nullptr;
  GstElement* audioSink_ = nullptr;
  bool valid_ = true;
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> frames_{0};
  std::once_flag stopOnce_;
  std::thread watcher_;
};

std::unique_ptr<VideoCaptureStream> open(GstElement* video, GstElement* audio, const std::optional<VideoFormat>& format,
                                         const std::optional<FrameDuration>& duration, VideoCaptureHandlers handlers) {
  auto stream = std::make_unique<GstCaptureStream>(video, audio, capsFor(format, duration),
                                                   format && format->encoding == "jpeg", std::move(handlers));
  // If this throws, the unique_ptr destroys the stream, which stops and releases the pipeline.
  stream->start();
  return stream;
}

GstElement* parseSource(const std::string& description) {
  GError* error = nullptr;
  // TRUE gives the bin outer pads for its unlinked inner ones, so add() can link it like a single
  // element. The parser may return a bin together with an error; that is treated as failure and
  // the bin released.
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (error) {
    const std::string why = text(error->message);
    g_error_free(error);
    if (bin) gst_object_unref(bin);
    throw VideoDeviceError(VideoDeviceError::Kind::startFailed, "Cannot make \"" + description + "\": " + why);
  }
  return bin;
}

class GstDeviceWatch final : public VideoDeviceWatch {
 public:
  // If GStreamer or the monitor does not start, the watch exists but stays silent. The filter
  // names video sources alone, so a change of sound devices is not reported.
  explicit GstDeviceWatch(std::function<void()> onChange) : onChange_(std::move(onChange)) {
    if (!gstReady()) return;
    monitor_ = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor_, "Video/Source", nullptr);
    if (!gst_device_monitor_start(monitor_)) return;
    started_ = true;
    bus_ = gst_device_monitor_get_bus(monitor_);
    thread_ = std::thread([this] { run(); });
  }
  ~GstDeviceWatch() override {
    // The thread reads from bus_, so it is joined before the bus is released; its 200 ms wait
    // bounds the delay.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) gst_object_unref(bus_);
    if (monitor_) {
      if (started_) gst_device_monitor_stop(monitor_);
      gst_object_unref(monitor_);
    }
  }

 private:
  void run() {
    while (!stopping_) {
      GstMessage* m = gst_bus_timed_pop_filtered(
          bus_, 200 * GST_MSECOND, static_cast<GstMessageType>(GST_MESSAGE_DEVICE_ADDED | GST_MESSAGE_DEVICE_REMOVED));
      if (!m) continue;
      gst_message_unref(m);
      // The message says which device changed, but the watcher is just told that something did and
      // lists the devices again if it cares. Posting moves the call from this thread to the main
      // one.
      if (!stopping_) base::MainThread::post(onChange_);
    }
  }

  std::function<void()> onChange_;
  GstDeviceMonitor* monitor_ = nullptr;
  GstBus* bus_ = nullptr;
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// One rate as a range of its own.
FrameRateRange rangeOf(int num, int den) {
  // 30000/1001 gives 29.97 for both ends of the range and the duration {1001, 30000}, the rate
  // turned over.
  const double rate = static_cast<double>(num) / den;
  return {rate, rate, {den, num}};
}

void addRates(const GValue* value, std::vector<FrameRateRange>& out) {
  if (!value) return;
  if (GST_VALUE_HOLDS_FRACTION(value)) {
    const int n = gst_value_get_fraction_numerator(value), d = gst_value_get_fraction_denominator(value);
    if (n > 0 && d > 0) out.push_back(rangeOf(n, d));
  } else if (GST_VALUE_HOLDS_LIST(value)) {
    // Each entry is handled by the same function, so a list may mix single rates and ranges.
    for (guint i = 0; i < gst_value_list_get_size(value); ++i) addRates(gst_value_list_get_value(value, i), out);
  } else if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
    const GValue* lo = gst_value_get_fraction_range_min(value);
    const GValue* hi = gst_value_get_fraction_range_max(value);
    const int hn = gst_value_get_fraction_numerator(hi), hd = gst_value_get_fraction_denominator(hi);
    const int ln = gst_value_get_fraction_numerator(lo), ld = gst_value_get_fraction_denominator(lo);
    // The duration belongs to the highest rate: 5/1 to 30/1 becomes {5, 30, {1, 30}}. A lowest
    // rate of 0/1 is accepted, but a highest rate of zero adds nothing.
    if (hn > 0 && hd > 0 && ld > 0) {
      out.push_back({static_cast<double>(ln) / ld, static_cast<double>(hn) / hd, {hd, hn}});
    }
  }
}

}  // namespace

std::vector<VideoFormat> videoFormatsFromCaps(const std::string& capsText) {
  std::vector<VideoFormat> out;
  if (!gstReady()) return out;
  GstCaps* caps = gst_caps_from_string(capsText.c_str());
  if (!caps) return out;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* s = gst_caps_get_structure(caps, i);
    const std::string media = gst_structure_get_name(s);
    if (media != "video/x-raw" && media != "image/jpeg") continue;
    // Sizes given as a range or a list are no plain int and skip the entry.
    gint width = 0, height = 0;
    if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height) || width <= 0 ||
        height <= 0) {
      continue;
    }
    std::vector<FrameRateRange> rates;
    addRates(gst_structure_get_value(s, "framerate"), rates);
    const std::string encoding = media == "image/jpeg" ? "jpeg" : "raw";
    // Entries that differ only in pixel format fall together: YUY2 and NV12 at 640 × 360 become
    // one "raw" format with the rates of both, each listed once. New formats are added at the end,
    // so the order follows the caps, and openCapture relies on that order for its index.
    auto it = std::find_if(out.begin(), out.end(), [&](const VideoFormat& f) {
      return f.width == width && f.height == height && f.encoding == encoding;
    });
    if (it == out.end()) {
      out.push_back(VideoFormat{width, height, {}, encoding});
      it = out.end() - 1;
    }
    for (const auto& r : rates) {
      if (std::find(it->frameRateRanges.begin(), it->frameRateRanges.end(), r) == it->frameRateRanges.end()) {
        it->frameRateRanges.push_back(r);
      }
    }
  }
  gst_caps_unref(caps);
  return out;
}

std::unique_ptr<VideoCaptureStream> openGstCapture(const std::string& videoSource,
                                                   const std::optional<std::string>& audioSource,
                                                   const std::optional<VideoFormat>& format,
                                                   const std::optional<FrameDuration>& frameDuration,
                                                   VideoCaptureHandlers handlers) {
  if (!gstReady()) throw VideoDeviceError(VideoDeviceError::Kind::startFailed, "GStreamer could not be started");
  GstElement* video = parseSource(videoSource);
  GstElement* audio = nullptr;
  // Until open() takes it, nothing else owns the video source, so a failing sound source must
  // release it here.
  try {
    audio = audioSource ? parseSource(*audioSource) : nullptr;
  } catch (...) {
    gst_object_unref(video);
    throw;
  }
  return open(video, audio, format, frameDuration, std::move(handlers));
}

GstVideoBackend::GstVideoBackend() = default;
GstVideoBackend::~GstVideoBackend() = default;

std::vector<VideoDeviceInfo> GstVideoBackend::devices() {
  std::vector<VideoDeviceInfo> out;
  for (auto& d : listDevices()) out.push_back(std::move(d.info));
  return out;
}

std::unique_ptr<VideoDeviceWatch> GstVideoBackend::watchDevices(std::function<void()> onChange) {
  return std::make_unique<GstDeviceWatch>(std::move(onChange));
}

std::unique_ptr<VideoCaptureStream> GstVideoBackend::openCapture(const std::string& uid,
                                                                 const VideoCaptureConfig& config,
                                                                 VideoCaptureHandlers handlers) {
  // Listed afresh for each opening, so a device unplugged in the meantime is refused.
  // config.format is an index into this new list of formats.
  auto listed = listDevices();
  auto it = std::find_if(listed.begin(), listed.end(), [&](const ListedDevice& d) { return d.info.uid == uid; });
  if (it == listed.end()) throw VideoDeviceError(VideoDeviceError::Kind::noSuchDevice, "No video device \"" + uid + "\"");
  std::optional<VideoFormat> format;
  // An index past the end is treated like none, and the source then picks its format.
  if (config.format && *config.format < it->info.formats.size()) format = it->info.formats[*config.format];
  GstElement* video = gst_device_create_element(it->video, nullptr);
  if (!video) throw VideoDeviceError(VideoDeviceError::Kind::startFailed, "The video device could not be opened");
  // Null here, for want of a sound device or because its element could not be made, opens the
  // picture without sound.
  GstElement* audio = it->audio ? gst_device_create_element(it->audio, nullptr) : nullptr;
  return open(video, audio, format, config.frameDuration, std::move(handlers));
}

}  // namespace corvel::platform
