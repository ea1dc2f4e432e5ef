// The rendezvous server's ICE answer (its servers and the relay decision with
// this month's use), where the internet path finds its services, and the
// relay status lines the recording machine shows for an answer.
//
// The service addresses are deployment values kept in the settings store
// ("internetRendezvousHost", "internetRealtimeHost", "internetAnonymousKey");
// all three are empty by default, and internet joining then says it is not
// configured. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/core/link/bytes.h"
#include "src/platform/webrtc/webrtc.h"

namespace corvel::base {
class SettingsStore;
}

namespace corvel::capture {

struct IceConfig {
  struct IceServer {
    std::vector<std::string> urls;
    std::optional<std::string> username;
    std::optional<std::string> credential;
    bool operator==(const IceServer&) const = default;
  };

  std::vector<IceServer> iceServers;
  bool relay = false;
  std::optional<std::int64_t> usedGB;
  bool warn = false;
  std::optional<std::string> until;
  std::optional<bool> busy;

  bool operator==(const IceConfig&) const = default;

  // The public STUN server alone, no relay: what a peer uses when the
  // rendezvous server could not be asked.
  static const IceConfig& stunOnly();
  // None unless the body is a whole answer (a missing required key or a
  // value of the wrong type refuses it; unknown keys are ignored).
  static std::optional<IceConfig> decode(core::ByteView json);
  // POST to the endpoint, 5 s at most. None on any failure: no answer, a
  // status other than 200, a body that does not decode.
  static std::optional<IceConfig> fetchAnswer(const std::string& endpoint);

  platform::RtcConfiguration rtcConfiguration() const;
};

// Keeps the last good answer: the first failed fetch gives the STUN-only
// configuration, a later one leaves the last answer in force (a short outage
// of the rendezvous server must not cut relayed viewers off).
IceConfig keepOrFallBack(const std::optional<IceConfig>& fetched, const std::optional<IceConfig>& last);

// The deployment values, as read from the settings store; none while any of
// the three is missing or not of its form (host names; the key a 208
// character token of three base64url parts joined by dots).
struct InternetService {
  std::string rendezvousHost;
  std::string realtimeHost;
  std::string anonymousKey;

  static std::optional<InternetService> fromSettings(const base::SettingsStore& settings);
  static constexpr const char* notConfigured =
      "Internet joining is not configured: the settings lack the rendezvous host, the realtime host or the "
      "anonymous key.";
  static bool isHostName(const std::string& host);
  static bool isAnonymousKey(const std::string& key);

  // "https://" host "/api/ice".
  std::string iceEndpoint() const;
  // "wss://" host "/realtime/v1/websocket?apikey=" key "&vsn=1.0.0".
  std::string realtimeURL() const;
};

// The relay status line for an answer, or none; and the use warning.
std::optional<std::string> relayLine(const IceConfig& config);
std::string relayWarning(std::int64_t usedGB);

}  // namespace corvel::capture
