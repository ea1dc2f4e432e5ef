/*
 * Drives CleanupFlow with a diarizer each test scripts and a model whose clean-up state is a plain
 * struct, pumping main-thread tasks until the awaited state appears. The fixture's session has
 * four words, and the scripted spans change speaker at 1.9, between the second and third, so a
 * relabelled transcript shows a difference there. The later tests look at another session being
 * opened during a run, at threads left behind, and at how long destroying the flow takes.
 */
#include "src/app/flows/cleanup_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "src/app/flows/testing/flow_test_model.h"
#include "voxlet/download/cancellation_scope.h"
#include "voxlet/download/errors.h"

namespace corvel::app {
namespace {

using testing::FlowTestModel;

// A diarizer that reports progress and answers once released.
struct ScriptedDiarizer {
  std::vector<core::DiarizedSpan> spans;
  // When set, it is thrown after the progress reports, in place of the spans.
  std::optional<std::string> failure;
  std::vector<double> progress = {0.5};
  std::function<void(double)> lateProgress;  // kept to report after the result

  std::mutex lock;
  std::condition_variable changed;
  // Starts true, so a run passes straight through unless a test clears it before starting the
  // clean-up.
  bool released = true;
  int calls = 0;

  // The returned function points back at this object, so the diarizer has to outlive the runs that
  // call it.
  CleanupFlow::Diarize function() {
    return [this](const std::filesystem::path&, const std::function<void(double)>& report) {
      // The lock is held for the whole call except while waiting for the release, which is when
      // release() and callCount() can get in from the test's thread.
      std::unique_lock guard(lock);
      ++calls;
      changed.notify_all();
      changed.wait(guard, [&] { return released; });
      for (const double p : progress) report(p);
      lateProgress = report;
      if (failure) throw std::runtime_error(*failure);
      return spans;
    };
  }
  void release() {
    std::lock_guard guard(lock);
    released = true;
    changed.notify_all();
  }
  int callCount() {
    std::lock_guard guard(lock);
    return calls;
  }
};

class CleanupFlowTest : public ::testing::Test {
 protected:
  CleanupFlowTest() {
    testing::addWords(*model.session, {"a", "b", "c", "d"}, 0.0, 1.0);
    model.sessionFolder = model.makeFolder("session");
    // The content does not matter: the flow asks only whether the file exists, and the scripted
    // diarizer ignores the path.
    std::ofstream(*model.sessionFolder / "audio.m4a") << "audio";
    model.phase = FlowPhase::stopped;
    CleanupState access;
    access.isRunning = [this] { return state.kind == Kind::running; };
    access.undo = [this] { return state.kind == Kind::done ? state.undo : std::nullopt; };
    access.setRunning = [this](double p) { state = {Kind::running, p, std::nullopt}; };
    access.setDone = [this](core::SessionData undo) { state = {Kind::done, 0, std::move(undo)}; };
    access.setIdle = [this] { state = {Kind::idle, 0, std::nullopt}; };
    diarizer.spans = {{"A", 0, 1.9}, {"B", 1.9, 4}};
    flow = std::make_unique<CleanupFlow>(model.hooks(), access, diarizer.function());
  }

  enum class Kind { idle, running, done };
  struct State {
    Kind kind = Kind::idle;
    double progress = 0;
    std::optional<core::SessionData> undo;
  } state;
  FlowTestModel model;
  ScriptedDiarizer diarizer;
  // Declared last so that it is destroyed first, while the state, model and diarizer its callbacks
  // reach still exist.
  std::unique_ptr<CleanupFlow> flow;
};

// First the audio is there and the phase is wrong, then the phase is right and the audio is gone,
// so each condition is tried alone. A started run would show as running at once, so no pumping is
// needed.
TEST_F(CleanupFlowTest, DoesNothingUnlessAStoppedSessionHasItsAudio) {
  for (const auto phase : {FlowPhase::recording, FlowPhase::interrupted, FlowPhase::ready}) {
    model.phase = phase;
    flow->cleanUpSpeakers();
    EXPECT_EQ(state.kind, Kind::idle);
  }
  model.phase = FlowPhase::stopped;
  std::filesystem::remove(*model.sessionFolder / "audio.m4a");
  flow->cleanUpSpeakers();
  EXPECT_EQ(state.kind, Kind::idle);
  EXPECT_EQ(diarizer.callCount(), 0);
}

TEST_F(CleanupFlowTest, RelabelsTheWordsSavesAndUndoes) {
  const auto before = model.session->snapshot();
  flow->cleanUpSpeakers();
  EXPECT_EQ(state.kind, Kind::running);
  // Still 0 even if the worker has already reported 0.5, because that report waits as a
  // main-thread task until the pump below.
  EXPECT_EQ(state.progress, 0);
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return state.kind == Kind::done; }));
  EXPECT_EQ(model.saves, 1);
  const auto& words = model.session->words().get();
  EXPECT_EQ(words[0].speakerID, words[1].speakerID);
  EXPECT_NE(words[1].speakerID, words[2].speakerID);

  // A progress report delivered after the result changes nothing.
  diarizer.lateProgress(0.9);
  base::MainThread::runPending();
  EXPECT_EQ(state.kind, Kind::done);

  // Undo takes back what came after the clean-up too.
  model.session->addNote("after", 1.0, std::nullopt, std::nullopt, base::Uuid::random());
  flow->undoCleanup();
  EXPECT_EQ(state.kind, Kind::idle);
  EXPECT_EQ(model.session->snapshot().words, before.words);
  // restore() puts back the whole earlier content, not just the speakers, so the note added since
  // then goes as well.
  EXPECT_TRUE(model.session->notes()->empty());
  EXPECT_EQ(model.saves, 2);

  flow->undoCleanup();
  EXPECT_EQ(model.saves, 2) << "nothing to undo";
}

TEST_F(CleanupFlowTest, AFailureLeavesTheTranscriptAndSaysWhy) {
  diarizer.failure = "the file is damaged";
  const auto before = model.session->snapshot();
  flow->cleanUpSpeakers();
  // The state became running inside cleanUpSpeakers(), so idle can be reached here only through
  // the failure branch of finish().
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return state.kind == Kind::idle; }));
  EXPECT_EQ(model.errorMessage, "Speaker cleanup failed: the file is damaged");
  EXPECT_EQ(model.session->snapshot(), before);
  EXPECT_EQ(model.saves, 0);
}

TEST_F(CleanupFlowTest, ACleanupThatFinishesAfterAnotherSessionOpenedGoesToItsOwnSession) {
  diarizer.released = false;
  const auto first = model.session;
  const auto firstFolder = *model.sessionFolder;
  flow->cleanUpSpeakers();
  // Waits until the diarizer has been entered, so the switch of session falls in the middle of the
  // run.
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return diarizer.callCount() == 1; }));

  // The user opens another session: the model resets the clean-up state.
  model.session = std::make_shared<core::Session>();
  testing::addWords(*model.session, {"x", "y", "z", "w"}, 0.0, 1.0);
  model.sessionFolder = model.makeFolder("other");
  state = {};
  const auto shown = model.session->snapshot();

  diarizer.release();
  // The state on screen does not change for a session that is off screen, so the file notification
  // is the sign that the result was saved.
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return model.filesChanged == 1; }));
  EXPECT_EQ(state.kind, Kind::idle) << "the other session has nothing to undo";
  EXPECT_EQ(model.session->snapshot(), shown);
  EXPECT_EQ(model.saves, 0);
  const auto& words = first->words().get();
  EXPECT_NE(words[1].speakerID, words[2].speakerID);
  // Both folders are read back from disk, to show that the new speakers went into the first and
  // the second kept its own words.
  const auto stored = core::SessionStore(model.folder.path / "root").load(firstFolder);
  EXPECT_EQ(stored.words, first->snapshot().words);
  EXPECT_EQ(core::SessionStore(model.folder.path / "root").load(*model.sessionFolder).words, shown.words);
}

// The threads of this process, as the kernel lists them.
std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Clean-up after clean-up on one session: each run's thread ends with its
// run, so an afternoon of clean-ups does not pile up idle threads.
TEST_F(CleanupFlowTest, EachRunsThreadEndsWithTheRun) {
  const std::size_t before = threadCount();
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE(run);
    flow->cleanUpSpeakers();
    ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return state.kind == Kind::done; }));
    // Takes the words back, so every round starts from the same transcript.
    flow->undoCleanup();
  }
  // A finished thread may stay listed by the kernel for a moment, so the count is polled rather
  // than read once.
  EXPECT_TRUE(FlowTestModel::pumpUntil([&] { return threadCount() <= before; }, 5))
      << threadCount() - before << " threads left after six clean-ups";
  EXPECT_EQ(diarizer.callCount(), 6);
}

// Quit during a clean-up: the model download it may be waiting on ends at
// once, and a diarization that cannot be interrupted is given two seconds,
// not waited out; its result is dropped.
TEST_F(CleanupFlowTest, EndingTheFlowStopsTheRunAndWaitsForItOnlyBriefly) {
  struct Case {
    const char* doing;
    // Whether the diarizer ends when the run is stopped; if not, it goes on until the test
    // releases it.
    bool heedsStop;
    std::chrono::milliseconds atMost;
  };
  for (const auto& c : {Case{"downloading its models", true, std::chrono::milliseconds(1000)},
                        Case{"diarizing", false, std::chrono::milliseconds(3000)}}) {
    SCOPED_TRACE(c.doing);
    // Shared with the diarizer's closure, which may still be running after the flow has been
    // destroyed.
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    CleanupState access;
    access.isRunning = [] { return true; };
    access.undo = [] { return std::nullopt; };
    access.setRunning = [](double) {};
    access.setDone = [](core::SessionData) {};
    access.setIdle = [] {};
    auto ending = std::make_unique<CleanupFlow>(
        model.hooks(), access,
        [started, release, heeds = c.heedsStop](const std::filesystem::path&, const std::function<void(double)>&) {
          *started = true;
          if (heeds) {
            // Sleeps far beyond the limit unless the stop reaches this thread's scope, so a stop
            // that gets lost fails the timing check.
            voxlet::download::CancellationScope::current().sleepFor(60);
            throw voxlet::download::CancellationError();
          }
          // An upper bound, so the thread ends by itself even if the test gives up before
          // releasing it.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (!*release && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          // Spans that could relabel the words if they were applied, which gives the unchanged
          // snapshot below its meaning.
          return std::vector<core::DiarizedSpan>{{"A", 0, 4}};
        });
    ending->cleanUpSpeakers();
    ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return started->load(); }));
    const auto before = model.session->snapshot();
    const auto quit = std::chrono::steady_clock::now();
    ending.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - quit, c.atMost);
    *release = true;
    // The condition is never met on purpose: this pumps for a while after the release, so a result
    // that was wrongly kept would have time to arrive.
    FlowTestModel::pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(model.session->snapshot(), before);
    EXPECT_EQ(model.saves, 0);
  }
}

}  // namespace
}  // namespace corvel::app
