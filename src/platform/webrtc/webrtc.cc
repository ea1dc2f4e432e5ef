/*
 * Hands out peer connections and video sources from one process-wide factory, over settings kept
 * in a single mutex-guarded state. The first call to shared() starts GStreamer, preloads plugins
 * and records the audio device; the setters change that state later. peerConnection() copies the
 * device out, then checks for room, builds the peer and returns null if either step fails.
 */
#include "src/platform/webrtc/webrtc.h"

#include "src/base/log.h"
#include "src/platform/webrtc/factory_state.h"
#include "src/platform/webrtc/gst_peer.h"
#include "src/platform/webrtc/gst_sender.h"
#include "src/platform/webrtc/gst_support.h"
#include "src/platform/webrtc/pipeline_teardown.h"
#include "src/platform/webrtc/plugin_preload.h"

namespace corvel::platform {

// Allocated once and never deleted, so a thread still running while the process exits finds the
// state and its mutex intact.
webrtc_gst::FactoryState& webrtc_gst::factoryState() {
  static auto* state = new FactoryState;
  return *state;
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
  // Reached only by a value outside the enumerators, which then reads as "new".
  return "new";
}

// The initializer runs once, even with concurrent first callers, so only the first call's device
// is kept; a later call with another device gets the same factory and changes nothing.
RtcFactory& RtcFactory::shared(RtcAudioDevice* device) {
  static RtcFactory* factory = [device] {
    webrtc_gst::ensureGst();
    webrtc_gst::preloadPlugins();
    std::lock_guard lock(webrtc_gst::factoryState().mutex);
    webrtc_gst::factoryState().device = device;
    return new RtcFactory;
  }();
  return *factory;
}

void RtcFactory::setLocalAddresses(std::vector<std::string> addresses) {
  std::lock_guard lock(webrtc_gst::factoryState().mutex);
  webrtc_gst::factoryState().localAddresses = std::move(addresses);
}

void RtcFactory::setRelayOnly(bool relayOnly) {
  std::lock_guard lock(webrtc_gst::factoryState().mutex);
  webrtc_gst::factoryState().relayOnly = relayOnly;
}

std::shared_ptr<RtcPeerConnection> RtcFactory::peerConnection(const RtcConfiguration& configuration,
                                                              RtcPeerConnection::Delegate delegate,
                                                              std::string party) {
  RtcAudioDevice* device = nullptr;
  {
    // Held just for the copy, so the room check and the build below run without the mutex.
    std::lock_guard lock(webrtc_gst::factoryState().mutex);
    device = webrtc_gst::factoryState().device;
  }
  // A new stack beside those that cannot end yet would let each stuck send
  // cost the process another: the connection is refused instead, as one
  // GStreamer cannot build is.
  if (!webrtc_gst::roomForAConnection(party)) return nullptr;
  auto peer = std::make_shared<webrtc_gst::GstPeer>(std::move(delegate), device);
  // Moved only here, since the room check above still reads the name.
  peer->setParty(std::move(party));
  if (!peer->build(configuration)) {
    base::log::warning("webrtc", "Couldn't build a WebRTC pipeline (is webrtcbin installed?)");
    return nullptr;
  }
  return peer;
}

std::shared_ptr<RtcVideoSource> RtcFactory::videoSource() { return std::make_shared<webrtc_gst::GstVideoSource>(); }

}  // namespace corvel::platform
