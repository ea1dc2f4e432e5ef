// A connection's data channels, and the check of the remote DTLS
// certificate every one of them waits for before it opens.
#include <chrono>

#include "src/base/log.h"
#include "src/platform/webrtc/gst_peer.h"

namespace corvel::platform::webrtc_gst {

std::shared_ptr<RtcDataChannel> GstPeer::createDataChannel(const std::string& label, bool ordered) {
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

GstDataChannel::Check GstPeer::checker() {
  std::weak_ptr<GstPeer> weak = shared_from_this();
  return [weak](std::shared_ptr<GstDataChannel> channel) {
    // Channels open inside webrtcbin's own operations, under its lock; the
    // transport and the description are read once that has let go.
    checkQueue().async([weak, channel] { check(weak, channel, 0); });
  };
}

base::DispatchQueue& GstPeer::checkQueue() {
  static auto* queue = new base::DispatchQueue("webrtc-certificate");
  return *queue;
}

void GstPeer::check(const std::weak_ptr<GstPeer>& weak, const std::shared_ptr<GstDataChannel>& channel, int attempt) {
  auto self = weak.lock();
  if (!self) {
    channel->verified(false);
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

// The remote DTLS certificate against the remote description's
// fingerprints: true when they match; false (and the peer closed) when
// not, since someone between the two ends (the signalling travels
// unsealed until the passcode exchange) answered the handshake with a
// certificate of its own; none while the transport has no certificate to
// show yet, unless `last`.
std::optional<bool> GstPeer::checkRemote(bool last) {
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

// A data channel's elements stay in webrtcbin after the channel closes,
// and their streaming threads still call into the channel object without
// holding it (the sending thread counts down what is buffered as each
// message leaves, and may be put off right before it tells anyone): once
// the channel has closed on both ends and its owner has let go, that
// thread would go on with a freed object. So the connection keeps every
// channel until its pipeline, and with it those threads, has stopped.
void GstPeer::keep(GstWebRTCDataChannel* channel) {
  g_object_ref(channel);
  std::lock_guard lock(channelsMutex_);
  channels_.push_back(channel);
}

}  // namespace corvel::platform::webrtc_gst
