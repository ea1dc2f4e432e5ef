/*
 * Runs a WebRTC connection on a GStreamer pipeline built around webrtcbin. Calls become signals or
 * properties of that element, and its own signals become delegate calls, which arrive on
 * GStreamer's threads. build() comes first, on an object owned by a shared_ptr, since the other
 * methods use the element it makes. Offers, answers, descriptions and statistics are answered
 * later, through promises. close() ends the connection's work once, while the element itself is
 * kept until the destructor.
 */
#include "src/platform/webrtc/gst_peer.h"

#include <gst/sdp/sdp.h>
#include <nice/agent.h>

#include <cstring>

#include "src/platform/webrtc/factory_state.h"
#include "src/platform/webrtc/gst_statistics.h"
#include "src/platform/webrtc/gst_support.h"
#include "src/platform/webrtc/pipeline_teardown.h"
#include "src/platform/webrtc/received_pictures.h"

namespace corvel::platform::webrtc_gst {

namespace {

std::optional<RtcSessionDescription> descriptionOf(GstWebRTCSessionDescription* d) {
  if (d == nullptr || d->sdp == nullptr) return std::nullopt;
  // Provisional answers and rollbacks have no counterpart in this conversion and give nothing. The
  // caller still owns `d` afterwards.
  if (d->type != GST_WEBRTC_SDP_TYPE_OFFER && d->type != GST_WEBRTC_SDP_TYPE_ANSWER) return std::nullopt;
  gchar* text = gst_sdp_message_as_text(d->sdp);
  RtcSessionDescription out{d->type == GST_WEBRTC_SDP_TYPE_OFFER ? RtcSdpType::offer : RtcSdpType::answer,
                            text ? text : ""};
  g_free(text);
  return out;
}

}  // namespace

GstPeer::~GstPeer() {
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
  // The functions carry copies of the pointers instead of `this`, so they do not depend on this
  // object still being there when they run. The first disconnects the handlers; the second drops
  // the references, with the pipeline last.
  tearDown(
      pipeline, party(),
      [webrtc, handlers] {
        for (gulong id : handlers) g_signal_handler_disconnect(webrtc, id);
      },
      [pipeline, webrtc, channels] {
        for (auto* channel : channels) g_object_unref(channel);
        gst_object_unref(webrtc);
        gst_object_unref(pipeline);
      });
}

bool GstPeer::build(const RtcConfiguration& configuration) {
  pipeline_ = gst_pipeline_new(nullptr);
  webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  if (pipeline_ == nullptr || webrtc_ == nullptr) return false;
  // The element comes with a floating reference, which the bin takes over in gst_bin_add. This
  // extra one belongs to the object and is dropped at teardown, so webrtc_ stays valid whatever
  // the pipeline does.
  gst_object_ref(webrtc_);
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  // Max-bundle carries all media and data over one transport. The latency is in milliseconds: the
  // time jitter buffers give late or repeated packets to arrive, which is added to the delay of
  // what is played.
  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 50u, nullptr);
  auto self = shared_from_this();
  auto on = [&](const char* signal, GCallback cb) {
    // The ids are kept so that the destructor can disconnect them. Handlers see the object through
    // a weak reference and do nothing once it is gone.
    handlers_.push_back(g_signal_connect_data(webrtc_, signal, cb, WeakBox<GstPeer>::make(self),
                                              &WeakBox<GstPeer>::destroy, GConnectFlags(0)));
  };
  on("on-ice-candidate", callback(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
       auto p = WeakBox<GstPeer>::lock(data);
       if (!p || candidate == nullptr || *candidate == 0 || !p->delegate_.onCandidate) return;
       std::string text = candidate;
       // Drops the attribute prefix of an SDP line: "a=candidate:1 ..." is passed on as
       // "candidate:1 ...".
       if (text.rfind("a=", 0) == 0) text = text.substr(2);
       p->delegate_.onCandidate(RtcIceCandidate{text, std::nullopt, static_cast<int>(mline)});
     }));
  on("notify::ice-connection-state", callback(+[](GstElement* w, GParamSpec*, gpointer data) {
       auto p = WeakBox<GstPeer>::lock(data);
       if (!p || !p->delegate_.onIceState) return;
       GstWebRTCICEConnectionState s{};
       g_object_get(w, "ice-connection-state", &s, nullptr);
       // Indexed by the number of GStreamer's enum, so the order must follow it: 2 is connected, 4
       // failed, 5 disconnected. The range check below keeps a value added by a newer GStreamer
       // from reading past the end.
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
       // The order differs from the ICE table above: here disconnected is 3 and comes before
       // failed, 4. The two tables cannot be merged or copied from one another.
       static const RtcPeerConnectionState map[] = {
           RtcPeerConnectionState::newState,     RtcPeerConnectionState::connecting, RtcPeerConnectionState::connected,
           RtcPeerConnectionState::disconnected, RtcPeerConnectionState::failed,     RtcPeerConnectionState::closed};
       if (static_cast<int>(s) >= 0 && static_cast<int>(s) < 6) p->delegate_.onConnectionState(map[static_cast<int>(s)]);
     }));
  on("on-data-channel", callback(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
       auto p = WeakBox<GstPeer>::lock(data);
       if (!p || channel == nullptr) return;
       p->keep(channel);
       // The signal only lends the channel, and GstDataChannel takes over a reference, so one is
       // added for it here.
       auto wrapped = std::make_shared<GstDataChannel>(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel)), p->checker());
       wrapped->connect();
       if (p->delegate_.onDataChannel) {
         p->delegate_.onDataChannel(wrapped);
       } else {
         // With nobody to take the channel, it is closed, so the remote end does not go on using a
         // channel that no one reads.
         wrapped->close();
       }
     }));
  on("pad-added", callback(+[](GstElement*, GstPad* pad, gpointer data) {
       if (auto p = WeakBox<GstPeer>::lock(data)) p->incoming(pad);
     }));
  // webrtcbin creates its inner RTP elements as they are needed, so they are caught here as they
  // appear, at any depth. They are known by the name of their factory, since instance names vary.
  // The handler uses nothing of this object, and its id is therefore not kept in handlers_.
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
    // Copied under the lock and before applyConfiguration(), which reads both values. Later
    // changes to the factory's settings do not reach this connection.
    std::lock_guard lock(factoryState().mutex);
    localAddresses_ = factoryState().localAddresses;
    relayOnly_ = factoryState().relayOnly;
  }
  applyConfiguration(configuration);
  // Only an outright failure counts here; a change that is still going on returns another value
  // and is accepted. The configuration is applied before this, so the ICE agent has its addresses
  // and servers before the pipeline runs.
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return false;
  factoryState().hub.peerOpened(device_);
  return true;
}

void GstPeer::createOffer(DescriptionDone done) { create("create-offer", std::move(done)); }

void GstPeer::createAnswer(DescriptionDone done) { create("create-answer", std::move(done)); }

void GstPeer::setLocalDescription(const RtcSessionDescription& d, Done done) {
  setDescription("set-local-description", d, std::move(done));
}

void GstPeer::setRemoteDescription(const RtcSessionDescription& d, Done done) {
  setDescription("set-remote-description", d, std::move(done));
}

std::optional<RtcSessionDescription> GstPeer::localDescription() const { return description("local-description"); }

std::optional<RtcSessionDescription> GstPeer::remoteDescription() const {
  return description("remote-description");
}

void GstPeer::addIceCandidate(const RtcIceCandidate& candidate) {
  if (closed_ || candidate.sdp.empty()) return;
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(candidate.sdpMLineIndex),
                        candidate.sdp.c_str());
}

// Sets the transport policy and STUN server anew and adds TURN servers not seen before. The local
// addresses were given to the agent in build() and are not touched again.
void GstPeer::setConfiguration(const RtcConfiguration& configuration) {
  if (closed_) return;
  applyConfiguration(configuration);
}

void GstPeer::restartIce() {
  // webrtcbin 1.22 cannot restart ICE: the next offer renegotiates on the
  // same ICE session, which uses the servers given last.
}

void GstPeer::statistics(std::function<void(RtcStatisticsReport)> done) {
  if (closed_) {
    done({});
    return;
  }
  auto* box = new std::function<void(RtcStatisticsReport)>(std::move(done));
  // The function is moved to the heap because the answer comes after this call has returned. It is
  // deleted with the promise, whether or not a reply came; anything but a reply gives an empty
  // report.
  GstPromise* promise = gst_promise_new_with_change_func(
      +[](GstPromise* promise, gpointer data) {
        auto* done = static_cast<std::function<void(RtcStatisticsReport)>*>(data);
        const bool replied = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
        (*done)(replied ? statisticsOf(gst_promise_get_reply(promise)) : RtcStatisticsReport{});
      },
      box, +[](gpointer data) { delete static_cast<std::function<void(RtcStatisticsReport)>*>(data); });
  g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
  // Drops only this call's reference; webrtcbin holds its own until it has answered.
  gst_promise_unref(promise);
}

void GstPeer::acceptRemoteMedia() { mediaAccepted_ = true; }

bool GstPeer::setParty(std::string party) {
  // Asked before the lock is taken and before the name is moved away. The name is stored whatever
  // the answer, and the caller learns the answer from the return value.
  const bool room = roomForParty(party);
  std::lock_guard lock(partyMutex_);
  party_ = std::move(party);
  return room;
}

std::string GstPeer::party() const {
  std::lock_guard lock(partyMutex_);
  return party_;
}

void GstPeer::close() {
  // The exchange lets one call through. It also tells the destructor that the hub has already been
  // informed, so this connection is not counted out twice.
  if (closed_.exchange(true)) return;
  for (auto& s : senders_) s->shut();
  factoryState().hub.peerClosed(device_);
  // The teardown gets a reference of its own, because pipeline_ keeps one until the destructor. No
  // disconnecting function is passed, so the signal handlers stay connected until then.
  GstElement* pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
  tearDown(pipeline, party(), nullptr, [pipeline] { gst_object_unref(pipeline); });
}

// Wraps a function in a promise that calls it when the promise is answered, interrupted or
// expired, so the body has to look at the result itself. The heap copy is deleted when the last
// reference to the promise goes, even if the body never ran.
GstPromise* GstPeer::promise(std::function<void(GstPromise*)> body) {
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

void GstPeer::create(const char* signal, DescriptionDone done) {
  if (closed_) return;
  // The signal's name also decides which field of the reply to read: "create-offer" is answered in
  // "offer", "create-answer" in "answer".
  const bool offer = std::strcmp(signal, "create-offer") == 0;
  GstPromise* p = promise([done = std::move(done), offer](GstPromise* p) {
    std::optional<RtcSessionDescription> out;
    // The promise is already settled when this runs, so the wait returns at once with the result.
    // Without a reply or a description in it, done receives an empty optional.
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

void GstPeer::setDescription(const char* signal, const RtcSessionDescription& d, Done done) {
  if (closed_) return;
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(d.sdp.c_str(), &sdp) != GST_SDP_OK) {
    if (sdp) gst_sdp_message_free(sdp);
    done(false);
    return;
  }
  // Takes over the parsed message, so freeing the description at the end frees both. Only the
  // failed parse above has to free the message itself.
  GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(
      d.type == RtcSdpType::offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
  GstPromise* p = promise([done = std::move(done)](GstPromise* p) {
    bool ok = gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED;
    const GstStructure* reply = ok ? gst_promise_get_reply(p) : nullptr;
    // webrtcbin also replies when it refuses a description, putting the reason in an "error"
    // field. A reply alone is therefore not yet a success.
    if (reply && gst_structure_has_field(reply, "error")) ok = false;
    done(ok);
  });
  g_signal_emit_by_name(webrtc_, signal, description, p);
  gst_promise_unref(p);
  gst_webrtc_session_description_free(description);
}

std::optional<RtcSessionDescription> GstPeer::description(const char* property) const {
  GstWebRTCSessionDescription* d = nullptr;
  // Hands out a copy of the description, freed below, or null while none has been set, which
  // becomes an empty optional.
  g_object_get(webrtc_, property, &d, nullptr);
  auto out = descriptionOf(d);
  if (d) gst_webrtc_session_description_free(d);
  return out;
}

void GstPeer::applyConfiguration(const RtcConfiguration& configuration) {
  GstWebRTCICE* ice = nullptr;
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  // Done once for each connection: setConfiguration() comes through here again, and would
  // otherwise add the same local addresses a second time.
  if (ice && !agentPrepared_) {
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
      // libnice would also ask the local network's router, over UPnP, to
      // open a port to this computer, as no browser's WebRTC does: the
      // rendezvous's STUN and TURN servers are how peers reach us. It also
      // spares a helper thread that libnice starts and never joins.
      g_object_set(agent, "upnp", FALSE, nullptr);
      // With no address added, libnice looks up the computer's own; once one is added, it uses
      // only those given. Text that is not a numeric address is passed over.
      for (const auto& a : localAddresses_) {
        NiceAddress address;
        nice_address_init(&address);
        if (nice_address_set_from_string(&address, a.c_str())) nice_agent_add_local_address(agent, &address);
      }
      g_object_unref(agent);
    }
    agentPrepared_ = true;
  }
  // Either side can demand relaying: the configuration given now or the factory's setting copied
  // in build(). A configuration without relayOnly does not lift the factory's.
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
        // Escaped because the URI uses ':' and '@' as separators: a user name "a:b" goes in as
        // "a%3Ab". Missing credentials become empty text.
        gchar* user = g_uri_escape_string(server.username.value_or("").c_str(), nullptr, FALSE);
        gchar* pass = g_uri_escape_string(server.credential.value_or("").c_str(), nullptr, FALSE);
        const std::string uri = std::string(secure ? "turns://" : "turn://") + user + ":" + pass + "@" + rest + query;
        g_free(user);
        g_free(pass);
        // Remembers what was added, so applying the same configuration again adds nothing. The
        // credentials are part of the text, so a known server with a new password counts as a new
        // one.
        if (turns_.insert(uri).second) {
          gboolean ok = FALSE;
          g_signal_emit_by_name(webrtc_, "add-turn-server", uri.c_str(), &ok);
        }
      }
    }
  }
  // Null clears the server set earlier, so a new configuration without STUN does not keep the old
  // one.
  g_object_set(webrtc_, "stun-server", stun.empty() ? nullptr : stun.c_str(), nullptr);
  if (ice) gst_object_unref(ice);
}

}  // namespace corvel::platform::webrtc_gst
