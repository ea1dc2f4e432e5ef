#include "src/platform/webrtc/pipeline_teardown.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/base/log.h"

namespace corvel::platform::webrtc_gst {

namespace {

using Clock = std::chrono::steady_clock;

// A WebRTC stack is a few megabytes spread over a dozen threads' heaps, and
// the allocator keeps what they free for those threads: a host that strangers'
// knocks put through stack after stack would keep the high-water mark of all
// of them. Once the last queued teardown is done, the freed memory goes back
// to the system (one pass for a run of teardowns, off every other thread).
std::atomic<int>& teardownsQueued() {
  static std::atomic<int> queued{0};
  return queued;
}

// The connections whose teardown a send held past its deadline: each is
// looked at again every kLateLook, on a queue of its own, and ends as soon as
// its own send has returned, never behind another's. Nothing there waits on
// a lock: a pass only tries each connection's locks, so however many sends
// stay stuck, the queue goes on and the process can exit. A later teardown of
// a connection already here (closed, then let go of) adds its release to the
// connection's and waits for nothing.
constexpr std::chrono::milliseconds kLateLook{100};
constexpr std::chrono::milliseconds kLateTry{20};

base::DispatchQueue& lateTeardownQueue() {
  static auto* queue = new base::DispatchQueue("webrtc-late-teardown");
  return *queue;
}
struct LatePipeline {
  Clock::time_point since;
  std::string party;
  std::vector<std::function<void()>> after;
};
struct LatePipelines {
  std::mutex mutex;
  std::map<GstElement*, LatePipeline> pipelines;
  bool looking = false;  // a pass is due on the late queue
  bool full = false;     // new connections were last refused for the pipelines here
  std::set<std::string> partiesFull;  // parties whose connections were last refused for their own

  std::size_t of(const std::string& party) const {
    return static_cast<std::size_t>(std::count_if(pipelines.begin(), pipelines.end(),
                                                  [&](const auto& entry) { return entry.second.party == party; }));
  }
};
LatePipelines& latePipelines() {
  static auto* late = new LatePipelines;
  return *late;
}

std::vector<GstPad*> sinkPadsOf(GstElement* element) {
  std::vector<GstPad*> pads;
  gst_element_foreach_sink_pad(
      element,
      +[](GstElement*, GstPad* pad, gpointer into) -> gboolean {
        static_cast<std::vector<GstPad*>*>(into)->push_back(GST_PAD(gst_object_ref(pad)));
        return TRUE;
      },
      &pads);
  return pads;
}

// Every SCTP encoder of the pipeline that has started (and so has a socket),
// each with a reference of its own.
std::vector<GstElement*> runningEncoders(GstElement* pipeline) {
  std::vector<GstElement*> encoders;
  GstIterator* found = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline), "sctpenc");
  gst_iterator_foreach(
      found,
      +[](const GValue* item, gpointer into) {
        auto* encoder = GST_ELEMENT(g_value_get_object(item));
        GST_OBJECT_LOCK(encoder);
        const bool running = GST_STATE(encoder) > GST_STATE_READY;
        GST_OBJECT_UNLOCK(encoder);
        if (running) static_cast<std::vector<GstElement*>*>(into)->push_back(GST_ELEMENT(gst_object_ref(encoder)));
      },
      &encoders);
  gst_iterator_free(found);
  return encoders;
}

// Takes each pad's stream lock (a send, and a pad's removal, hold it
// throughout). Without a deadline it waits as long as that takes; with one,
// it gives up there, holding none of them, and says false.
bool holdStreams(const std::vector<GstPad*>& pads, std::optional<Clock::time_point> deadline) {
  std::size_t held = 0;
  for (; held < pads.size(); ++held) {
    if (!deadline) {
      GST_PAD_STREAM_LOCK(pads[held]);
      continue;
    }
    while (!GST_PAD_STREAM_TRYLOCK(pads[held])) {
      if (Clock::now() >= *deadline) {
        while (held > 0) GST_PAD_STREAM_UNLOCK(pads[--held]);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// A connection's SCTP socket is closed by whichever of its SCTP encoder and
// decoder stops first, without a lock: a thread still using the socket then
// goes on with one that is gone. Two kinds of thread use it: a channel's
// streaming thread inside a send, and the pipeline's own thread taking a
// closing channel's pad away (it resets the channel's stream once the
// channel's last send is done). So the encoder, which holds both, stops
// first, while this thread holds every one of its channels' pads and no
// other thread uses them. Stopping the element alone would wait for the sends
// too, but passes over a pad already being taken away without waiting.
//
// Each send is told to give up first: from the encoder's source side, which
// empties the queue of packets it has made and releases a send waiting to add
// to it, and on each channel's pad, which ends a send waiting for room in the
// SCTP buffer (a peer that vanished never makes any). A send that still does
// not return by `deadline` leaves the encoder running and its socket open,
// and the stop says false.
bool stopEncoders(GstElement* pipeline, std::optional<Clock::time_point> deadline) {
  bool stopped = true;
  for (GstElement* encoder : runningEncoders(pipeline)) {
    if (stopped) {
      if (GstPad* source = gst_element_get_static_pad(encoder, "src")) {
        gst_pad_send_event(source, gst_event_new_flush_start());
        gst_object_unref(source);
      }
      const auto pads = sinkPadsOf(encoder);
      for (GstPad* pad : pads) gst_pad_send_event(pad, gst_event_new_flush_start());
      stopped = holdStreams(pads, deadline);
      if (stopped) {
        gst_element_set_state(encoder, GST_STATE_READY);
        for (GstPad* pad : pads) GST_PAD_STREAM_UNLOCK(pad);
      }
      for (GstPad* pad : pads) gst_object_unref(pad);
    }
    gst_object_unref(encoder);
  }
  return stopped;
}

bool stopPipeline(GstElement* pipeline, std::optional<Clock::time_point> deadline) {
  if (!stopEncoders(pipeline, deadline)) return false;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return true;
}

}  // namespace

// Pipelines are taken down off GStreamer's threads: a peer released from one
// of its own callbacks would otherwise wait for that very thread.
base::DispatchQueue& teardownQueue() {
  static auto* queue = new base::DispatchQueue("webrtc-teardown");
  return *queue;
}

std::size_t lateTeardowns() {
  std::lock_guard lock(latePipelines().mutex);
  return latePipelines().pipelines.size();
}

std::size_t lateTeardownsOf(const std::string& party) {
  std::lock_guard lock(latePipelines().mutex);
  return latePipelines().of(party);
}

// Said once as the share fills and once as it frees.
bool roomForParty(const std::string& party) {
  if (party.empty()) return true;
  std::size_t held = 0;
  bool changed = false;
  {
    std::lock_guard lock(latePipelines().mutex);
    auto& late = latePipelines();
    held = late.of(party);
    const bool full = held >= kMostLateTeardownsPerParty;
    changed = full ? late.partiesFull.insert(party).second : late.partiesFull.erase(party) > 0;
  }
  const bool room = held < kMostLateTeardownsPerParty;
  if (changed && !room) {
    base::log::warning("webrtc", "No new connection is made for " + party + " while " + std::to_string(held) +
                                     " of its connections wait for data channel sends that have not returned (" +
                                     std::to_string(kMostLateTeardownsPerParty) +
                                     " each at most); others' connections are made");
  } else if (changed) {
    base::log::warning("webrtc", "Connections are made for " + party + " again: " + std::to_string(held) +
                                     " of its connections wait for their sends now");
  }
  return room;
}

bool roomForAConnection(const std::string& party) {
  std::size_t waiting = 0;
  bool changed = false;
  bool room = false;
  {
    std::lock_guard lock(latePipelines().mutex);
    auto& late = latePipelines();
    waiting = late.pipelines.size();
    room = waiting < kMostLateTeardowns;
    changed = room == late.full;
    late.full = !room;
  }
  if (changed && !room) {
    base::log::warning("webrtc", "No new connection is made while " + std::to_string(waiting) +
                                     " connections wait for data channel sends that have not returned (" +
                                     std::to_string(kMostLateTeardowns) +
                                     " at most): each holds its whole stack until its send does");
  } else if (changed) {
    base::log::warning("webrtc", "New connections are made again: " + std::to_string(waiting) +
                                  " connections wait for their sends now");
  }
  // Asked even when the process has no room, so that its line is said as
  // its share fills, not only once the whole bound frees.
  return roomForParty(party) && room;
}

namespace {

void lookAtLatePipelines();

void lookLater() {
  lateTeardownQueue().after(kLateLook, lookAtLatePipelines);
}

// One pass over the connections left waiting: each whose send has returned
// is stopped and released, and a pass follows while any still wait.
void lookAtLatePipelines() {
  std::vector<GstElement*> waiting;
  {
    std::lock_guard lock(latePipelines().mutex);
    for (const auto& [pipeline, late] : latePipelines().pipelines) waiting.push_back(pipeline);
  }
  for (GstElement* pipeline : waiting) {
    // A short try of each lock: a send still stuck costs this pass little,
    // and one that has returned is not missed for a streaming thread that
    // happened to hold its lock at the instant of a bare try.
    if (!stopPipeline(pipeline, Clock::now() + kLateTry)) continue;
    LatePipeline ended;
    std::size_t left = 0;
    bool partyFreed = false;
    {
      std::lock_guard lock(latePipelines().mutex);
      auto found = latePipelines().pipelines.find(pipeline);
      ended = std::move(found->second);
      latePipelines().pipelines.erase(found);
      left = latePipelines().pipelines.size();
      partyFreed = !ended.party.empty() && latePipelines().of(ended.party) < kMostLateTeardownsPerParty &&
                   latePipelines().partiesFull.erase(ended.party) > 0;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - ended.since).count();
    base::log::warning("webrtc", "A connection whose teardown a data channel's send held has ended, " +
                                     std::to_string(waited) + " s after its teardown began; " +
                                     std::to_string(left) + " still wait for theirs");
    if (partyFreed) {
      base::log::warning("webrtc", "Connections are made for " + ended.party + " again: " +
                                       std::to_string(lateTeardownsOf(ended.party)) +
                                       " of its connections wait for their sends now");
    }
    for (auto& release : ended.after) {
      if (release) release();
    }
    malloc_trim(0);
  }
  std::lock_guard lock(latePipelines().mutex);
  latePipelines().looking = !latePipelines().pipelines.empty();
  if (latePipelines().looking) lookLater();
}

// A later teardown of a connection left waiting: its release joins the
// connection's (and a party it names, where the first named none); false
// when the connection is not (or no longer) waiting.
bool joinLate(GstElement* pipeline, const std::string& party, std::function<void()>& after) {
  std::lock_guard lock(latePipelines().mutex);
  auto& pipelines = latePipelines().pipelines;
  const auto found = pipelines.find(pipeline);
  if (found == pipelines.end()) return false;
  if (found->second.party.empty()) found->second.party = party;
  found->second.after.push_back(std::move(after));
  return true;
}

// Leaves `pipeline` to end once its send returns.
void leaveLate(GstElement* pipeline, std::string party, std::function<void()> after) {
  std::size_t waiting = 0;
  {
    std::lock_guard lock(latePipelines().mutex);
    auto& late = latePipelines().pipelines[pipeline];
    late.since = Clock::now() - kSendDeadline;
    late.party = std::move(party);
    late.after.push_back(std::move(after));
    waiting = latePipelines().pipelines.size();
    if (!latePipelines().looking) {
      latePipelines().looking = true;
      lookLater();
    }
  }
  base::log::warning("webrtc", "A connection's teardown waited " + std::to_string(kSendDeadline.count()) +
                                   " s for a data channel's send that has not returned; the connection is left to "
                                   "end once the send does, and the next teardown goes on (" +
                                   std::to_string(waiting) + (waiting == 1 ? " connection waits" : " connections wait") +
                                   " so)");
}

}  // namespace

void tearDown(GstElement* pipeline, std::string party, std::function<void()> before, std::function<void()> after) {
  teardownsQueued().fetch_add(1);
  teardownQueue().async([pipeline, party = std::move(party), before = std::move(before),
                         after = std::move(after)]() mutable {
    if (before) before();
    // Stopped under the send, the encoder would close the socket the send
    // still uses; left waiting here, it would hold every later teardown.
    if (!joinLate(pipeline, party, after)) {
      if (stopPipeline(pipeline, Clock::now() + kSendDeadline)) {
        if (after) after();
      } else {
        leaveLate(pipeline, std::move(party), std::move(after));
      }
    }
    if (teardownsQueued().fetch_sub(1) == 1) malloc_trim(0);
  });
}

}  // namespace corvel::platform::webrtc_gst
