/*
 * Fetches and decodes the rendezvous server's ICE answer, and words the relay status for display.
 * fetchAnswer() collects the HTTP body and passes it to decode(); both give none instead of a
 * partial result, and keepOrFallBack() then picks the configuration to use. rtcConfiguration()
 * hands the chosen servers to the WebRTC layer. InternetService checks the three stored settings
 * before they are joined unescaped into URLs, so fromSettings() should come before the URL
 * methods.
 */
#include "src/capture/internet/ice_config.h"

#include <curl/curl.h>

#include <cctype>
#include <ctime>
#include <mutex>

#include "src/base/settings_store.h"
#include "src/core/link/link_json.h"

namespace corvel::capture {

namespace {

using core::Json;

// A missing key and a null both give none and leave ok alone; a value of another type clears ok.
// It is never set back to true, so one flag can serve several calls and be tested once at the end.
std::optional<std::string> optionalString(const Json& o, const char* key, bool& ok) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  // Returning a count other than the one offered makes libcurl abort the transfer with a write
  // error, which fetchAnswer() turns into none.
  auto* body = static_cast<std::string*>(out);
  // An ICE answer is small; a body that keeps coming is not one.
  if (body->size() + size * count > (1u << 20)) return 0;
  body->append(data, size * count);
  return size * count;
}

std::string grouped(std::int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: 1234567 gets one with 6
    // left and one with 3 left, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return value < 0 ? "-" + out : out;
}

// Takes a year-month-day text with two dashes and drops the year, so one ending in -03-01 becomes
// "March 1".
std::optional<std::string> monthDay(const std::string& until) {
  if (until.size() != 10 || until[4] != '-' || until[7] != '-') return std::nullopt;
  // All eight digit places are checked first, so the std::stoi calls below cannot throw.
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!std::isdigit(static_cast<unsigned char>(until[static_cast<std::size_t>(i)]))) return std::nullopt;
  }
  const int month = std::stoi(until.substr(5, 2));
  const int day = std::stoi(until.substr(8, 2));
  static const char* names[] = {"January", "February", "March",     "April",   "May",      "June",
                                "July",    "August",   "September", "October", "November", "December"};
  // February allows 29 in every year, since the year plays no part in the result.
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) return std::nullopt;
  return std::string(names[month - 1]) + " " + std::to_string(day);
}

}  // namespace

const IceConfig& IceConfig::stunOnly() {
  // The values are positional and follow the field order in IceConfig: servers, relay, usedGB,
  // warn, until, busy. Reordering the fields means reordering this list.
  static const IceConfig config{{IceServer{{"stun:stun.l.google.com:3478"}, std::nullopt, std::nullopt}},
                                false, std::nullopt, false, std::nullopt, std::nullopt};
  return config;
}

std::optional<IceConfig> IceConfig::decode(core::ByteView json) {
  Json o;
  try {
    o = core::linkjson::parse(reinterpret_cast<const char*>(json.data()),
                              reinterpret_cast<const char*>(json.data()) + json.size());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!o.is_object()) return std::nullopt;
  IceConfig c;
  // Gathers type errors from the optionalString() calls; they refuse the whole answer at the end,
  // not where they occur.
  bool ok = true;
  auto servers = o.find("iceServers");
  auto relay = o.find("relay");
  auto warn = o.find("warn");
  if (servers == o.end() || !servers->is_array() || relay == o.end() || !relay->is_boolean() || warn == o.end() ||
      !warn->is_boolean()) {
    return std::nullopt;
  }
  for (const auto& s : *servers) {
    if (!s.is_object()) return std::nullopt;
    auto urls = s.find("urls");
    if (urls == s.end() || !urls->is_array()) return std::nullopt;
    IceServer server;
    for (const auto& u : *urls) {
      if (!u.is_string()) return std::nullopt;
      server.urls.push_back(u.get<std::string>());
    }
    server.username = optionalString(s, "username", ok);
    server.credential = optionalString(s, "credential", ok);
    c.iceServers.push_back(std::move(server));
  }
  c.relay = relay->get<bool>();
  c.warn = warn->get<bool>();
  if (auto u = o.find("usedGB"); u != o.end() && !u->is_null()) {
    // A fraction such as 12.5 refuses the whole answer; it is not rounded.
    if (!u->is_number_integer()) return std::nullopt;
    c.usedGB = u->get<std::int64_t>();
  }
  c.until = optionalString(o, "until", ok);
  if (auto b = o.find("busy"); b != o.end() && !b->is_null()) {
    if (!b->is_boolean()) return std::nullopt;
    c.busy = b->get<bool>();
  }
  if (!ok) return std::nullopt;
  return c;
}

std::optional<IceConfig> IceConfig::fetchAnswer(const std::string& endpoint) {
  static std::once_flag once;
  // libcurl's global setup has to be finished before a handle is made; call_once makes concurrent
  // first callers wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
  // With POST set and no fields given, libcurl would ask its read callback for the body, so an
  // empty one is given here.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  // Keeps libcurl from using signals for its timeouts, which is needed when other threads are
  // running.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // status stays 0 when no response came. Redirects are not followed by default, so a 3xx answer
  // also counts as a failure.
  if (result != CURLE_OK || status != 200) return std::nullopt;
  return decode(core::ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

IceConfig keepOrFallBack(const std::optional<IceConfig>& fetched, const std::optional<IceConfig>& last) {
  if (fetched) return *fetched;
  if (last) return *last;
  return IceConfig::stunOnly();
}

platform::RtcConfiguration IceConfig::rtcConfiguration() const {
  platform::RtcConfiguration out;
  for (const auto& s : iceServers) out.iceServers.push_back({s.urls, s.username, s.credential});
  return out;
}

bool InternetService::isHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    // The colon lets a port follow the name. A slash, a question mark or an at sign is refused, so
    // the value cannot spill into other parts of the URL.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != ':') return false;
  }
  return true;
}

bool InternetService::isAnonymousKey(const std::string& key) {
  if (key.size() != 208) return false;
  int parts = 1;
  std::size_t partLength = 0;
  for (char c : key) {
    if (c == '.') {
      // Catches an empty first or middle part; the last part is checked after the loop. The 208
      // characters include the two dots.
      if (partLength == 0) return false;
      ++parts;
      partLength = 0;
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    ++partLength;
  }
  return parts == 3 && partLength > 0;
}

std::optional<InternetService> InternetService::fromSettings(const base::SettingsStore& settings) {
  // A missing setting becomes an empty string, which the form checks below refuse, so missing and
  // malformed values end the same way.
  InternetService s{settings.getString("internetRendezvousHost").value_or(""),
                    settings.getString("internetRealtimeHost").value_or(""),
                    settings.getString("internetAnonymousKey").value_or("")};
  if (!isHostName(s.rendezvousHost) || !isHostName(s.realtimeHost) || !isAnonymousKey(s.anonymousKey)) {
    return std::nullopt;
  }
  return s;
}

std::string InternetService::iceEndpoint() const { return "https://" + rendezvousHost + "/api/ice"; }

std::string InternetService::realtimeURL() const {
  // The key needs no escaping: isAnonymousKey() admits only letters, digits, dashes, underscores
  // and dots.
  return "wss://" + realtimeHost + "/realtime/v1/websocket?apikey=" + anonymousKey + "&vsn=1.0.0";
}

// With the relay on, a line appears only when the answer asks for a warning and gives the use.
// With it off there is always a line, and the order matters: busy wins over the use figures, and
// unknown use wins over the date. A use of 1000 and an until ending in -07-01 give "Internet relay
// off until July 1: 1,000 GB of the free 1,000 GB used."
std::optional<std::string> relayLine(const IceConfig& c) {
  if (c.relay) {
    if (!c.warn || !c.usedGB) return std::nullopt;
    return relayWarning(*c.usedGB);
  }
  if (c.busy.value_or(false)) return "Internet relay paused: too many relay requests this hour.";
  if (!c.usedGB) return "Internet relay off: couldn't read this month's use.";
  std::string line = "Internet relay off";
  if (c.until) {
    // A date that does not parse is left out, and the rest of the line still stands.
    if (auto day = monthDay(*c.until)) line += " until " + *day;
  }
  return line + ": " + grouped(*c.usedGB) + " GB of the free 1,000 GB used.";
}

std::string relayWarning(std::int64_t usedGB) {
  return "Internet relay: " + grouped(usedGB) + " GB of the free 1,000 GB used this month.";
}

}  // namespace corvel::capture
