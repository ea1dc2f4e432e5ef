// The rendezvous server's answer: decoding (all or nothing), fetching over
// HTTP from the loopback server (status, body and time-out failures), the
// relay lines, the deployment values' forms, and keeping the last good
// answer when a refresh fails.
#include "src/capture/internet/ice_config.h"

#include <gtest/gtest.h>

#include "src/base/log.h"
#include "src/base/settings_store.h"
#include "src/capture/internet/web_rtc_join.h"
#include "src/capture/internet/testing/rendezvous_server.h"
#include "src/core/testing/temp_folder.h"

namespace corvel::capture {
namespace {

// Checks how a relay answer is turned into an IceConfig, kept across refreshes and worded for the
// user, and how stored settings become service addresses. Raw JSON goes through the decode helper
// here, which views the string's bytes without copying them, so the text must outlive the call.
// The fetch test sends the same kind of JSON through a local server instead, while the fallback
// and relay line tests build configs by hand. Each test sets up its own server, folder or values,
// so they can run in any order.
std::optional<IceConfig> decode(const std::string& text) {
  return IceConfig::decode(core::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(IceConfig, DecodesWholeAnswersOnly) {
  struct Case {
    const char* json;
    bool decodes;
  } cases[] = {
      {R"({"iceServers":[{"urls":["turn:a:3478"],"username":"u","credential":"c"}],"relay":true,"usedGB":4,"warn":true,"until":"2026-03-05","busy":false,"extra":1})", true},
      {R"({"iceServers":[{"urls":["stun:a:3478"]}],"relay":false,"warn":false})", true},
      {R"({"iceServers":[],"relay":false,"warn":false,"usedGB":null})", true},
      {R"({"iceServers":[],"relay":false})", false},                        // no warn
      {R"({"iceServers":[],"relay":"yes","warn":false})", false},           // relay of the wrong type
      {R"({"iceServers":[],"relay":null,"warn":false})", false},            // relay null
      {R"({"iceServers":[{"urls":"turn:a"}],"relay":false,"warn":false})", false},
      {R"({"iceServers":[],"relay":false,"warn":false,"usedGB":1.5})", false},
      {R"([1,2])", false},
      {R"(not json)", false},
  };
  // The JSON is printed on failure because the loop doesn't stop at a bad row. Rows 0 and 1 are
  // decoded again below by index, so new rows belong after them.
  for (const auto& c : cases) EXPECT_EQ(decode(c.json).has_value(), c.decodes) << c.json;
  auto full = decode(cases[0].json);
  // Stops the test here, since reading through an empty optional below would be undefined.
  ASSERT_TRUE(full);
  EXPECT_EQ(full->iceServers[0].username, "u");
  EXPECT_EQ(full->usedGB, 4);
  EXPECT_EQ(full->until, "2026-03-05");
  auto bare = decode(cases[1].json);
  ASSERT_TRUE(bare);
  // A STUN entry without a username still decodes, and the missing credential must stay missing in
  // the rtc configuration too.
  EXPECT_FALSE(bare->iceServers[0].username);
  const auto rtc = bare->rtcConfiguration();
  ASSERT_EQ(rtc.iceServers.size(), 1u);
  EXPECT_FALSE(rtc.iceServers[0].credential);
}

TEST(IceConfig, FetchGivesNothingForAFailedAnswer) {
  testing::RendezvousServer server;
  server.answer(200, R"({"iceServers":[],"relay":true,"usedGB":7,"warn":false})");
  auto ok = IceConfig::fetchAnswer(server.endpoint());
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->relay);
  // The body would decode on its own, so the status alone has to make this fetch fail.
  server.answer(500, R"({"iceServers":[],"relay":true,"warn":false})");
  EXPECT_FALSE(IceConfig::fetchAnswer(server.endpoint()));
  // Here the status is good and the body lacks warn, so the failure comes from decoding.
  server.answer(200, R"({"iceServers":[],"relay":true})");
  EXPECT_FALSE(IceConfig::fetchAnswer(server.endpoint()));
  server.answer(200, R"({"iceServers":[],"relay":true,"warn":false})", 6.0);  // beyond the 5 s limit
  EXPECT_FALSE(IceConfig::fetchAnswer(server.endpoint()));
  // One request per fetch: a failed fetch is not retried, and the one that timed out still reached
  // the server.
  EXPECT_EQ(server.requests(), 4);
}

TEST(IceConfig, AFailedRefreshKeepsTheLastAnswerAndOnlyTheFirstFallsBack) {
  // Values go by position: servers, relay, used GB, warn, until, busy.
  IceConfig relayed{{{{"turn:relay:3478"}, "u", "p"}}, true, 12, false, std::nullopt, std::nullopt};
  EXPECT_EQ(keepOrFallBack(std::nullopt, std::nullopt), IceConfig::stunOnly());
  EXPECT_EQ(keepOrFallBack(std::nullopt, relayed), relayed);
  // A fresh answer wins even when it offers less than the last one, here no relay.
  EXPECT_EQ(keepOrFallBack(IceConfig::stunOnly(), relayed), IceConfig::stunOnly());
  EXPECT_FALSE(IceConfig::stunOnly().relay);
  ASSERT_EQ(IceConfig::stunOnly().iceServers.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // URL begins with "stun:".
  EXPECT_EQ(IceConfig::stunOnly().iceServers[0].urls[0].rfind("stun:", 0), 0u);
  EXPECT_NE(IceConfig::stunOnly().iceServers[0].urls[0].find(":3478"), std::string::npos);
}

TEST(IceConfig, RelayLines) {
  auto config = [](bool relay, std::optional<std::int64_t> used, bool warn, std::optional<std::string> until,
                   std::optional<bool> busy) { return IceConfig{{}, relay, used, warn, until, busy}; };
  struct Case {
    IceConfig config;
    std::optional<std::string> line;
  } cases[] = {
      {config(true, 1234, true, std::nullopt, std::nullopt),
       "Internet relay: 1,234 GB of the free 1,000 GB used this month."},
      {config(true, 1234, false, "2026-01-01", true), std::nullopt},
      {config(true, std::nullopt, true, std::nullopt, std::nullopt), std::nullopt},
      {config(false, 12, false, std::nullopt, true), "Internet relay paused: too many relay requests this hour."},
      {config(false, std::nullopt, false, std::nullopt, std::nullopt),
       "Internet relay off: couldn't read this month's use."},
      {config(false, 1000, false, "2027-03-05", std::nullopt),
       "Internet relay off until March 5: 1,000 GB of the free 1,000 GB used."},
      {config(false, 0, false, "March", std::nullopt), "Internet relay off: 0 GB of the free 1,000 GB used."},
      {config(false, 5, false, "2027-02-30", std::nullopt), "Internet relay off: 5 GB of the free 1,000 GB used."},
  };
  // With the relay on, a line needs both warn and a known use. With it off, busy comes first (12
  // GB used still reads as paused), then unknown use, then the amount. The date is added only if
  // it is a real one: "March" and February 30 leave it out.
  for (const auto& c : cases) EXPECT_EQ(relayLine(c.config), c.line);
  EXPECT_EQ(relayLine(IceConfig::stunOnly()), "Internet relay off: couldn't read this month's use.");
}

TEST(IceConfig, DeploymentValuesAreEmptyByDefaultAndMustHaveTheirForms) {
  core::testing::TempFolder folder;
  base::SettingsStore settings(folder.path / "settings.json");
  EXPECT_FALSE(InternetService::fromSettings(settings));
  // Joining then makes no join, and says why.
  std::vector<std::string> logged;
  // The sink holds a reference to the local vector, so it is removed right after the join attempt,
  // before the vector can go away.
  base::log::setSink([&](std::string_view, std::string_view m) { logged.emplace_back(m); });
  EXPECT_EQ(WebRtcJoin::factory(settings)("RoomAbcdEfgh1234"), nullptr);
  base::log::setSink(nullptr);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], InternetService::notConfigured);
  // Three parts joined by dots: 68 + 1 + 68 + 1 + 70 = 208 characters.
  const std::string part(68, 'a');
  const std::string key = part + "." + part + "." + std::string(70, 'B');
  ASSERT_EQ(key.size(), 208u);
  settings.set("internetRendezvousHost", "rendezvous.example");
  settings.set("internetRealtimeHost", "realtime.example");
  settings.set("internetAnonymousKey", key);
  auto service = InternetService::fromSettings(settings);
  ASSERT_TRUE(service);
  EXPECT_EQ(service->iceEndpoint(), "https://rendezvous.example/api/ice");
  EXPECT_EQ(service->realtimeURL(),
            "wss://realtime.example/realtime/v1/websocket?apikey=" + key + "&vsn=1.0.0");
  // In turn: 207 characters, one short; an empty middle part, 210 characters long; and the right
  // length of 208 but ending in "=".
  for (const std::string& bad : std::vector<std::string>{key.substr(1), part + ".." + part + std::string(72, 'c'), key.substr(0, 207) + "="}) {
    settings.set("internetAnonymousKey", bad);
    EXPECT_FALSE(InternetService::fromSettings(settings)) << bad;
  }
  // The good key goes back first, so that the host is the one value left to refuse.
  settings.set("internetAnonymousKey", key);
  settings.set("internetRealtimeHost", "realtime.example/evil?x=");
  EXPECT_FALSE(InternetService::fromSettings(settings));
}

}  // namespace
}  // namespace corvel::capture
