// Record needs an input and a folder, nothing more: whatever the model hub
// does while the studio starts (never answers, answers its head and then
// nothing, cannot be reached), the operator records at once and the
// recording has its sound; the speaker features come with their models, or
// stay off with a line that says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/app_model.h"
#include "src/app/testing/app_test_support.h"
#include "src/core/session/session_store.h"
#include "src/platform/audio/audio_backend.h"
#include "src/platform/audio/pulse_audio_backend.h"
#include "src/platform/audio/testing/pulse_server.h"
#include "voxlet/download/retry_policy.h"
#include "voxlet/download/testing/hub_test_support.h"

namespace corvel::app {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = AppModel::Phase::Kind;
using voxlet::download::testing::FakeHub;

class AppModelReadiness : public voxlet::download::testing::HubDataTest {};

// Launches the studio with its own model preparation, on the test's hub.
AppModel& launchOnTheHub(testing::AppHarness& h) {
  auto options = h.options();
  options.prepare = nullptr;
  h.model = std::make_unique<AppModel>(options);
  h.model->launch();
  return *h.model;
}

std::string describe(const AppModel::Phase& phase) {
  switch (phase.kind) {
    case Kind::preparing: return "preparing (" + phase.step + ")";
    case Kind::failed: return "failed (" + phase.message + ")";
    case Kind::ready: return "ready";
    case Kind::recording: return "recording";
    case Kind::interrupted: return "interrupted";
    case Kind::stopped: return "stopped";
  }
  return "?";
}

// The band holds a line ending so, with its Retry.
bool toldWithRetry(const AppModel& m, const std::string& ending) {
  for (const auto& line : m.reports().get()) {
    if (line.ends_with(ending) && m.canRetryReport(line)) return true;
  }
  return false;
}

TEST_F(AppModelReadiness, RecordRecordsAtOnceWhateverTheModelHubDoes) {
  voxlet::download::testing::HubGate gate;
  struct Case {
    const char* hub;
    std::function<void(FakeHub&)> set;
  };
  // The unreachable hub comes last: its server does not come back.
  const std::vector<Case> cases = {
      {"never answers", [&](FakeHub& h) { h.setPermanentFault("/", gate.fault()); }},
      {"sends its head, then nothing",
       [](FakeHub& h) { h.setPermanentFault("/", voxlet::download::testing::stallAfterFault(0)); }},
      {"cannot be reached",
       [&](FakeHub& h) {
         gate.open();  // what the first hub still holds lets the server stop
         h.server().stop();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hub);
    hub.clearFaults();
    c.set(hub);
    testing::AppHarness h;
    const auto launched = Clock::now();
    auto& m = launchOnTheHub(h);
    ASSERT_TRUE(testing::waitFor([&] { return m.selectedDeviceID().get().has_value(); }, 20));
    EXPECT_FALSE(m.recordUnavailable().get());

    m.startRecording();
    const bool recording = testing::waitFor([&] { return m.phase()->kind == Kind::recording; }, 20);
    ASSERT_TRUE(recording) << "Record pressed, and "
                           << std::chrono::duration<double>(Clock::now() - launched).count()
                           << " s after the start the studio is " << describe(m.phase().get()) << ", "
                           << h.sessionFolders().size() << " session folders";
    const auto folder = *m.folder().get();
    ASSERT_TRUE(h.recordUntil(2));
    ASSERT_TRUE(h.stopAndWait());
    const auto saved = core::SessionStore(h.root()).load(folder);
    EXPECT_TRUE(saved.isCompleted);
    EXPECT_GE(saved.duration, 2);
    EXPECT_GT(std::filesystem::file_size(folder / core::SessionStore::audioFile), 1000u);
    // The next one goes too, whatever the models did meanwhile.
    m.newSession();
    EXPECT_EQ(m.phase()->kind, Kind::ready);
    EXPECT_FALSE(m.speakerModelsLoaded());
  }
}

// A hub that answers "404 Not Found" in plain text for every model: each
// feature that needed one is reported off in a sentence a person can read,
// naming what the hub said, and never in the words of a library inside.
TEST_F(AppModelReadiness, AHubThatAnswersNotFoundIsReportedInWords) {
  hub.setPermanentFault("/", voxlet::download::testing::statusFault(404, {{"Content-Type", "text/plain"}}, "Not Found"));
  testing::AppHarness h;
  auto& m = launchOnTheHub(h);
  ASSERT_TRUE(testing::waitFor([&] { return m.launchFinished(); }, 120));
  const auto& reports = m.reports().get();
  ASSERT_EQ(reports.size(), 2u) << ::testing::PrintToString(reports);
  for (const auto& report : reports) {
    SCOPED_TRACE(report);
    EXPECT_EQ(report.find("json"), std::string::npos);
    EXPECT_EQ(report.find('['), std::string::npos);
    EXPECT_EQ(report.find(".."), std::string::npos);
    EXPECT_EQ(report.find(".)."), std::string::npos);
    EXPECT_NE(report.find("HTTP error 404"), std::string::npos);
  }
  EXPECT_TRUE(reports[0].ends_with("Recording goes on without live speakers.")) << reports[0];
  EXPECT_TRUE(reports[1].ends_with("Recording goes on without speaker cleanup.")) << reports[1];
  EXPECT_EQ(m.phase()->kind, Kind::ready);
}

// Whatever the hub answers that a library inside cannot read (a status, a
// listing that is not JSON, a web page, nothing at all), each feature it
// held back is off in a sentence a person can read, with the library's own
// words kept behind Details and a Retry, and Record is never held.
TEST_F(AppModelReadiness, EachFeatureOffIsASentenceWithTheLibrarysWordsBehindDetails) {
  struct Case {
    const char* hub;
    std::function<void(FakeHub&)> set;
    // A piece of the library's own words, which the details keep.
    const char* raw;
  };
  using namespace voxlet::download::testing;
  // The unreachable hub comes last: its server does not come back.
  const std::vector<Case> cases = {
      {"answers 404 in plain text",
       [](FakeHub& h) { h.setPermanentFault("/", statusFault(404, {{"Content-Type", "text/plain"}}, "Not Found")); },
       "404"},
      {"answers a listing that is not JSON",
       [](FakeHub& h) {
         h.setPermanentFault("/", statusFault(200, {{"Content-Type", "application/json"}}, "[{\"path\": oops"));
       },
       "invalid response"},
      {"answers with a web page", [](FakeHub& h) { h.setPermanentFault("/", htmlPageFault()); }, "HTML"},
      {"fails inside", [](FakeHub& h) { h.setPermanentFault("/", statusFault(500)); }, "500"},
      {"cannot be reached", [](FakeHub& h) { h.server().stop(); }, "onnect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hub);
    hub.clearFaults();
    c.set(hub);
    testing::AppHarness h;
    auto& m = launchOnTheHub(h);
    ASSERT_TRUE(testing::waitFor([&] { return m.launchFinished(); }, 120));
    const auto reports = m.reports().get();
    ASSERT_EQ(reports.size(), 2u) << ::testing::PrintToString(reports);
    for (const auto& report : reports) {
      SCOPED_TRACE(report);
      for (const char* raw : {"json", "JSON", "[", "::", "exception", "curl", "HTML", "<", "http://", "127.0.0.1",
                              "Voxlet", "Hugging", "..", ".)."}) {
        EXPECT_EQ(report.find(raw), std::string::npos) << "the band shows \"" << raw << "\"";
      }
      EXPECT_TRUE(std::isupper(static_cast<unsigned char>(report.front())));
      EXPECT_TRUE(report.ends_with(".")) << report;
      const std::string details = m.reportDetails(report);
      EXPECT_NE(details.find(c.raw), std::string::npos) << "Details: " << details;
      EXPECT_TRUE(m.canRetryReport(report));
    }
    EXPECT_TRUE(reports[0].ends_with("Recording goes on without live speakers.")) << reports[0];
    EXPECT_TRUE(reports[1].ends_with("Recording goes on without speaker cleanup.")) << reports[1];
    EXPECT_EQ(m.phase()->kind, Kind::ready);
    EXPECT_FALSE(m.recordUnavailable().get());
  }
}

// A hub that trickles its listing of the models, page after page, each
// answer beginning at once and its bytes coming too slowly for the listing
// ever to end while it means something: each speaker feature is told off
// with its Retry within half a minute of its step beginning, at 128 B/s and
// at rates drawn across the class of trickles, and Record is never held.
TEST_F(AppModelReadiness, ATricklingListingIsToldWithItsRetryWithinHalfAMinute) {
  // A repository of many files, none of them the models': a listing of some
  // size, as a real hub's can be.
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < 2000; ++i) {
    entries.push_back({{"type", "file"}, {"path", "notes/take-" + std::to_string(i) + ".txt"}, {"size", 17}});
  }
  const std::string listing = entries.dump();
  std::vector<std::size_t> rates{128};
  for (unsigned seed : {3u, 59u}) {
    std::mt19937 draw(seed);
    rates.push_back(static_cast<std::size_t>(
        std::exp(std::uniform_real_distribution<double>(std::log(16.0), std::log(1024.0))(draw))));
  }
  for (const std::size_t rate : rates) {
    SCOPED_TRACE(std::to_string(rate) + " B/s");
    hub.clearFaults();
    hub.setPermanentFault("/api/models/", [&](const voxlet::download::testing::RecordedRequest&,
                                              voxlet::download::testing::ScriptedResponse) {
      voxlet::download::testing::ScriptedResponse r;
      r.setHeader("Content-Type", "application/json");
      r.setBody(listing);
      r.tricklePerSecond = rate;
      return r;
    });
    testing::AppHarness h;
    const auto launched = Clock::now();
    auto& m = launchOnTheHub(h);
    const auto told = [&](const std::string& ending) { return toldWithRetry(m, ending); };
    const bool speakers = testing::waitFor([&] { return told("Recording goes on without live speakers."); }, 40);
    const double speakersAfter = std::chrono::duration<double>(Clock::now() - launched).count();
    ASSERT_TRUE(speakers) << "after " << speakersAfter << " s the studio is " << describe(m.phase().get())
                          << " and its band holds " << ::testing::PrintToString(m.reports().get());
    EXPECT_LT(speakersAfter, 30);
    EXPECT_FALSE(m.recordUnavailable().get());
    const bool cleanup = testing::waitFor([&] { return told("Recording goes on without speaker cleanup."); }, 40);
    const double cleanupAfter = std::chrono::duration<double>(Clock::now() - launched).count() - speakersAfter;
    ASSERT_TRUE(cleanup) << ::testing::PrintToString(m.reports().get());
    EXPECT_LT(cleanupAfter, 30);
    EXPECT_FALSE(m.recordUnavailable().get());
  }
}

// A hub that paces itself just under each limit a person's wait could be
// given in parts: silent for most of the wait before each page of a
// listing that never ends, each page answered in time; each page refused
// with a Retry-After as long as the whole wait; each page trickled. The
// timing comes from the person's half minute, not from any limit of the
// program's. Each speaker feature is told off with its Retry within half a
// minute of its step beginning, and Record is never held.
TEST_F(AppModelReadiness, AHubPacedJustUnderEachDeadlineIsToldWithItsRetryWithinHalfAMinute) {
  constexpr double wait = 30;  // the most a person waits for the line
  // The hub's Retry-After is waited out for real: it is part of the wait.
  voxlet::download::RetryPolicy::setSleeperForTesting(nullptr);
  // Silences the hub keeps; all of them end when the case does, so the
  // hub's threads are not left holding the next case up.
  struct Silences {
    std::mutex mutex;
    std::condition_variable ended;
    bool over = false;
    void keep(double seconds) {
      std::unique_lock lock(mutex);
      ended.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return over; });
    }
    void end() {
      std::lock_guard lock(mutex);
      over = true;
      ended.notify_all();
    }
  };
  using voxlet::download::testing::RecordedRequest;
  using voxlet::download::testing::ScriptedResponse;
  // One page of a listing of model-less files, leading to a page never asked for before.
  std::atomic<int> pages{0};
  const auto page = [&](const RecordedRequest& request, std::size_t entries) {
    const int n = ++pages;
    nlohmann::json items = nlohmann::json::array();
    for (std::size_t i = 0; i < entries; ++i) {
      items.push_back({{"type", "file"}, {"path", "notes/" + std::to_string(n) + "-" + std::to_string(i) + ".txt"},
                       {"size", 17}});
    }
    ScriptedResponse r;
    r.setHeader("Content-Type", "application/json");
    r.setHeader("Link", "<" + hub.baseURL() + request.path() + "?cursor=" + std::to_string(n) + ">; rel=\"next\"");
    r.setBody(items.dump());
    return r;
  };
  struct Case {
    std::string hub;
    std::function<ScriptedResponse(const RecordedRequest&, Silences&)> answer;
  };
  std::vector<Case> cases;
  // Silent for two thirds of the wait, and for a stretch drawn from a seed,
  // before each page.
  std::vector<double> silences{wait * 2 / 3 - 0.3};
  std::mt19937 draw(71);
  silences.push_back(std::uniform_real_distribution<double>(wait / 8, wait / 2)(draw));
  for (const double silence : silences) {
    cases.push_back({"silent " + std::to_string(silence) + " s before each page",
                     [&, silence](const RecordedRequest& r, Silences& s) {
                       s.keep(silence);
                       return page(r, 3);
                     }});
  }
  cases.push_back({"each page refused with a Retry-After of nearly the whole wait",
                   [&](const RecordedRequest&, Silences& s) {
                     s.keep(wait / 6);
                     ScriptedResponse r;
                     r.status = 503;
                     r.setHeader("Retry-After", std::to_string(static_cast<int>(wait) - 1));
                     return r;
                   }});
  cases.push_back({"each page trickled over a third of the wait", [&](const RecordedRequest& r, Silences&) {
                     auto answer = page(r, 1500);
                     answer.tricklePerSecond = static_cast<std::size_t>(answer.length / (wait / 3 - 0.3));
                     return answer;
                   }});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hub);
    // A hub thread may still be answering this case's last request once the
    // next case begins: the handler it copied keeps its silences alive.
    const auto silences = std::make_shared<Silences>();
    hub.clearFaults();
    hub.setPermanentFault("/api/models/", [&c, silences](const RecordedRequest& r, ScriptedResponse) {
      return c.answer(r, *silences);
    });
    struct End {
      std::shared_ptr<Silences> s;
      ~End() { s->end(); }
    } end{silences};
    testing::AppHarness h;
    const auto launched = Clock::now();
    auto& m = launchOnTheHub(h);
    const auto told = [&](const std::string& ending) { return toldWithRetry(m, ending); };
    const bool speakers = testing::waitFor([&] { return told("Recording goes on without live speakers."); }, wait + 15);
    const double speakersAfter = std::chrono::duration<double>(Clock::now() - launched).count();
    if (!speakers) {
      ADD_FAILURE() << "after " << speakersAfter << " s the studio is " << describe(m.phase().get())
                    << " and its band holds " << ::testing::PrintToString(m.reports().get()) << "; the hub was asked "
                    << hub.server().requests().size() << " times";
      continue;
    }
    EXPECT_LT(speakersAfter, wait);
    EXPECT_FALSE(m.recordUnavailable().get());
    const bool cleanup = testing::waitFor([&] { return told("Recording goes on without speaker cleanup."); }, wait + 15);
    const double cleanupAfter = std::chrono::duration<double>(Clock::now() - launched).count() - speakersAfter;
    if (!cleanup) {
      ADD_FAILURE() << "after " << cleanupAfter << " s more: " << ::testing::PrintToString(m.reports().get());
      continue;
    }
    EXPECT_LT(cleanupAfter, wait);
    EXPECT_FALSE(m.recordUnavailable().get());
    std::cout << c.hub << ": live speakers told off after " << speakersAfter << " s, speaker cleanup "
              << cleanupAfter << " s after that\n";
    // The line says what the person can act on.
    for (const auto& line : m.reports().get()) EXPECT_EQ(line.find("stalled"), std::string::npos) << line;
  }
}

// Retry on a feature's line downloads its model again: the line says so
// while it runs, the hub is asked again, Record stays on, and a hub that still
// fails brings the line back with its Retry. Lines of other features and
// other kinds have no Retry.
TEST_F(AppModelReadiness, RetryOnAFeaturesLineDownloadsItsModelAgain) {
  voxlet::download::testing::HubGate gate;
  hub.setPermanentFault("/", voxlet::download::testing::statusFault(404, {{"Content-Type", "text/plain"}}, "Not Found"));
  testing::AppHarness h;
  auto& m = launchOnTheHub(h);
  ASSERT_TRUE(testing::waitFor([&] { return m.launchFinished(); }, 120));
  ASSERT_EQ(m.reports()->size(), 2u);
  const std::string speakers = m.reports().get()[0];
  const std::string cleanup = m.reports().get()[1];
  m.report("The headphone output went away. Reconnect it in Settings to resume.");
  EXPECT_FALSE(m.canRetryReport(m.reports().get()[2]));
  EXPECT_EQ(m.reportDetails(m.reports().get()[2]), "");

  // The hub now holds the answer until the test lets it go.
  hub.clearFaults();
  hub.setPermanentFault("/", gate.fault());
  const auto asked = hub.server().requests().size();
  m.retryReport(speakers);
  ASSERT_TRUE(gate.waitUntilReached());
  base::MainThread::runPending();
  EXPECT_GT(hub.server().requests().size(), asked);
  auto shown = m.reports().get();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), speakers), 0) << ::testing::PrintToString(shown);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), std::string("Loading speaker model…")), 1)
      << ::testing::PrintToString(shown);
  EXPECT_FALSE(m.canRetryReport("Loading speaker model…"));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), cleanup), 1) << "the other feature's line stays";
  EXPECT_EQ(m.phase()->kind, Kind::ready);
  EXPECT_FALSE(m.recordUnavailable().get());

  // Still failing: the line is back, with its Retry.
  hub.clearFaults();
  hub.setPermanentFault("/", voxlet::download::testing::statusFault(404, {{"Content-Type", "text/plain"}}, "Not Found"));
  gate.open();
  ASSERT_TRUE(testing::waitFor([&] {
    const auto& now = m.reports().get();
    return std::count(now.begin(), now.end(), speakers) == 1;
  }, 60)) << ::testing::PrintToString(m.reports().get());
  shown = m.reports().get();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), std::string("Loading speaker model…")), 0);
  EXPECT_TRUE(m.canRetryReport(speakers));
  EXPECT_EQ(shown.size(), 3u) << ::testing::PrintToString(shown);
  EXPECT_FALSE(m.speakerModelsLoaded());
}

// A sound server with nothing to record from: the monitors of its outputs
// are not microphones. Record is off and says why, records nothing when
// pressed anyway, and comes on by itself when a microphone is plugged in.
TEST(AppModelMicrophone, WithOnlyMonitorsRecordIsOffUntilAMicrophoneComes) {
  platform::testing::PulseServer server;
  server.removeInput();
  testing::AppHarness h;
  platform::AudioBackend::setCurrent(std::make_shared<platform::PulseAudioBackend>(server.address()));
  auto& m = h.launch();
  EXPECT_TRUE(m.devices()->empty());
  EXPECT_FALSE(m.selectedDeviceID().get());
  EXPECT_EQ(m.recordUnavailable().get(), std::optional<std::string>("No microphone found"));
  m.startRecording();
  testing::waitFor([] { return false; }, 0.5);
  EXPECT_NE(m.phase()->kind, Kind::recording);
  EXPECT_TRUE(h.sessionFolders().empty());
  EXPECT_FALSE(m.errorMessage().get());

  server.addInput();
  ASSERT_TRUE(testing::waitFor([&] { return !m.recordUnavailable().get(); }, 20))
      << m.devices()->size() << " inputs listed";
  ASSERT_EQ(m.devices()->size(), 1u);
  EXPECT_EQ(m.devices()->front().uid, platform::testing::PulseServer::input);
  ASSERT_TRUE(h.startAndWait()) << m.errorMessage().get().value_or("");
  ASSERT_TRUE(h.recordUntil(1));
  ASSERT_TRUE(h.stopAndWait());

  // Unplugged again: off again, with the same words.
  server.removeInput();
  EXPECT_TRUE(testing::waitFor([&] { return m.recordUnavailable().get() == "No microphone found"; }, 20));
  h.model.reset();
  platform::AudioBackend::setCurrent(nullptr);
}

}  // namespace
}  // namespace corvel::app
