// The model's end never waits on the network: Quit soon after a start, while
// the speech and speaker models are still being fetched (offline, retrying)
// or loaded, ends the model within the two seconds its model work is given.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <system_error>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/app/app_model.h"
#include "src/app/flows/background_work.h"
#include "src/app/testing/app_test_support.h"
#include "src/capture/parakeet_recognizer.h"
#include "voxlet/download/cancellation_scope.h"
#include "voxlet/download/errors.h"
#include "voxlet/download/testing/hub_test_support.h"

namespace corvel::app {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = AppModel::Phase::Kind;
using voxlet::download::CancellationScope;

// Nanoseconds that each of this process's threads has spent ready to run
// with no processor to run on (the scheduler's own account in
// /proc/self/task/*/schedstat), by thread id.
std::map<std::string, unsigned long long> waitsForAProcessor() {
  std::map<std::string, unsigned long long> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ran = 0, queued = 0;
    if (in >> ran >> queued) out[task.path().filename().string()] = queued;
  }
  return out;
}

// Seconds the threads still there spent waiting for a processor since
// `before`. A Quit hands its end from thread to thread; on a busy machine
// each handover waits in the run queue, and that wait is the machine's, not
// the end's. A thread that ended meanwhile takes its count with it: its
// wait is not taken off.
double waitedForAProcessorSince(const std::map<std::string, unsigned long long>& before) {
  double waited = 0;
  for (const auto& [tid, queued] : waitsForAProcessor()) {
    const auto was = before.find(tid);
    waited += static_cast<double>(queued - (was == before.end() ? 0 : std::min(was->second, queued))) * 1e-9;
  }
  return waited;
}

// A loopback hub in place of the real one, the model cache in the test's own
// folder, and real retry pauses.
class AppModelQuit : public voxlet::download::testing::HubDataTest {
 protected:
  void SetUp() override {
    HubDataTest::SetUp();
    voxlet::download::RetryPolicy::setSleeperForTesting(nullptr);
  }
};

// Lets a model read that nothing interrupts end.
struct Release {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
};

TEST_F(AppModelQuit, EndsWithinTheBoundWhateverTheModelPreparationIsDoing) {
  struct Case {
    const char* doing;
    // How the model prepares (none: the real readiness sequence on the hub).
    std::function<AppModel::Preparation(std::shared_ptr<Release> release)> prepare;
    std::function<void(voxlet::download::testing::FakeHub&)> hub;
    // Stopped at once, or only given its bound.
    bool stoppable;
  };
  const std::vector<Case> cases = {
      {"retrying the speaker model on a hub that fails", nullptr,
       [](auto& h) { h.setPermanentFault("/", voxlet::download::testing::statusFault(503)); }, true},
      {"retrying the speaker model on a hub it cannot reach", nullptr, [](auto& h) { h.server().stop(); }, true},
      {"waiting for a download that heeds its stop",
       [](auto) -> AppModel::Preparation {
         return [](const std::string&, std::function<void(const std::string&, double)> progress) -> AppModel::Prepared {
           progress("Loading speaker model…", 0.1);
           CancellationScope::current().sleepFor(60);
           throw voxlet::download::CancellationError();
         };
       },
       nullptr, true},
      {"reading a model into memory, which nothing interrupts",
       [](std::shared_ptr<Release> release) -> AppModel::Preparation {
         return [release](const std::string&, std::function<void(const std::string&, double)> progress) {
           progress("Loading speaker cleanup model…", 0.1);
           // Blocked, not polling: a thread that wakes a hundred times a
           // second would count its own waits for a processor into Quit's.
           const auto until = Clock::now() + std::chrono::seconds(60);
           std::unique_lock lock(release->mutex);
           release->changed.wait_until(lock, until, [&] { return release->released; });
           return AppModel::Prepared{};
         };
       },
       nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doing);
    if (c.hub) c.hub(hub);
    auto release = std::make_shared<Release>();
    {
      testing::AppHarness h;
      auto options = h.options();
      options.prepare = c.prepare ? c.prepare(release) : nullptr;
      h.model = std::make_unique<AppModel>(options);
      h.model->launch();
      // Quit comes while the models are on their way.
      ASSERT_TRUE(testing::waitFor([&] {
        const auto& phase = h.model->phase().get();
        return phase.kind == Kind::preparing && phase.step.find("speaker") != std::string::npos;
      })) << h.model->phase()->step;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_FALSE(h.model->launchFinished());
      const auto queuedBefore = waitsForAProcessor();
      const auto quit = Clock::now();
      h.model.reset();
      const double took = std::chrono::duration<double>(Clock::now() - quit).count();
      // The time the machine gave the end's threads, not the time it kept them waiting.
      const double queued = waitedForAProcessorSince(queuedBefore);
      const double ran = took - queued;
      std::printf("%s: Quit took %.3f s, %.3f s of it waiting for a processor\n", c.doing, took, queued);
      if (c.stoppable) {
        EXPECT_LT(ran, 1.0);
        EXPECT_EQ(BackgroundWork::leftRunning(), 0);
      } else {
        EXPECT_LT(ran, 3.0);
        // The program's exit knows that a job still runs alone.
        EXPECT_EQ(BackgroundWork::leftRunning(), 1);
      }
    }
    {
      std::lock_guard lock(release->mutex);
      release->released = true;
    }
    release->changed.notify_all();
    testing::waitFor([] { return BackgroundWork::leftRunning() == 0; }, 30);
    EXPECT_EQ(BackgroundWork::leftRunning(), 0);
  }
}

// Quit while the improved transcript's recognizer is on its way, after a
// Stop or when asked for: its download stops at once, and a load that
// nothing interrupts is waited for only within the bound.
TEST_F(AppModelQuit, EndsWithinTheBoundWhileTheImprovedTranscriptsRecognizerLoads) {
  struct Case {
    const char* doing;
    bool heedsStop;
  };
  int n = 0;
  for (const auto& c : {Case{"downloading the recognizer, which heeds its stop", true},
                        Case{"reading the recognizer into memory, which nothing interrupts", false}}) {
    SCOPED_TRACE(c.doing);
    const auto folder = root / ("session-" + std::to_string(++n));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "mic-1.m4a") << "not sound";
    auto loading = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    {
      testing::AppHarness h;
      auto options = h.options();
      options.loadRecognizer = [loading, ended, release, heeds = c.heedsStop](const std::function<void(double)>&)
          -> std::shared_ptr<capture::WordRecognizer> {
        *loading = true;
        if (heeds) {
          CancellationScope::current().sleepFor(60);
          *ended = true;
          throw voxlet::download::CancellationError();
        }
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (!*release && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        *ended = true;
        return std::make_shared<testing::DeafRecognizer>();
      };
      h.model = std::make_unique<AppModel>(options);
      h.model->startImproving(folder);
      ASSERT_TRUE(testing::waitFor([&] { return loading->load(); }, 10));
      const auto quit = Clock::now();
      h.model.reset();
      const auto took = Clock::now() - quit;
      if (c.heedsStop) {
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        EXPECT_TRUE(*ended);
        EXPECT_EQ(BackgroundWork::leftRunning(), 0);
      } else {
        EXPECT_LT(took, std::chrono::milliseconds(3000));
        EXPECT_EQ(BackgroundWork::leftRunning(), 1);
      }
    }
    *release = true;
    testing::waitFor([] { return BackgroundWork::leftRunning() == 0; }, 30);
    EXPECT_EQ(BackgroundWork::leftRunning(), 0);
    EXPECT_TRUE(*ended);
  }
}

// Quitting stops every work of the process at once, and the owners that end
// one after another share one deadline rather than a bound each.
TEST(BackgroundWorkQuit, EveryWorkStopsAtOnceAndTheEndsShareOneDeadline) {
  struct Reset {
    ~Reset() { BackgroundWork::resetQuittingForTesting(); }
  } reset;
  // Nothing here is posted to the main thread: a plain poll.
  const auto poll = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  const auto bound = std::chrono::milliseconds(1500);
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto heededStop = std::make_shared<std::atomic<int>>(0);
  std::vector<std::unique_ptr<BackgroundWork>> works;
  for (int i = 0; i < 3; ++i) {
    works.push_back(std::make_unique<BackgroundWork>("busy-" + std::to_string(i), bound));
    // A model read into memory: nothing interrupts it.
    works.back()->async([release] {
      const auto until = Clock::now() + std::chrono::seconds(60);
      while (!*release && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
  }
  // Downloads waiting out a retry pause: they heed the stop.
  for (int i = 0; i < 2; ++i) {
    works.push_back(std::make_unique<BackgroundWork>("retrying-" + std::to_string(i), bound));
    works.back()->async([heededStop] {
      if (!CancellationScope::current().sleepFor(60)) ++*heededStop;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const auto quit = Clock::now();
  BackgroundWork::quitting(bound);
  // Told at once, before any owner has begun to end.
  EXPECT_TRUE(poll([&] { return *heededStop == 2; }, std::chrono::milliseconds(500)));
  bool ranAfterQuit = false;
  auto late = std::make_unique<BackgroundWork>("late", bound);
  late->async([&ranAfterQuit] { ranAfterQuit = true; });
  late.reset();
  EXPECT_FALSE(ranAfterQuit);

  for (auto& work : works) work.reset();
  const auto took = Clock::now() - quit;
  // One bound for all of them, not three one after another.
  EXPECT_GE(took, bound - std::chrono::milliseconds(50));
  EXPECT_LT(took, bound + std::chrono::milliseconds(1000));
  EXPECT_EQ(BackgroundWork::leftRunning(), 3);

  *release = true;
  EXPECT_TRUE(poll([] { return BackgroundWork::leftRunning() == 0; }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace corvel::app
