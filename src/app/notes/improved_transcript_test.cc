#include "src/app/notes/improved_transcript.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "build_paths.h"
#include "src/base/main_thread.h"
#include "src/base/observable.h"
#include "src/capture/parakeet_recognizer.h"
#include "src/core/testing/preload.h"
#include "src/core/testing/session_builder.h"
#include "src/core/testing/temp_folder.h"

namespace corvel::app {
namespace {

namespace fs = std::filesystem;
using core::MicWord;

struct NoRecognizer : capture::WordRecognizer {
  std::vector<capture::TimedWord> words(const fs::path&) override { return {}; }
};

// The application model as far as the flow reaches it, over a real session
// and a real store in a folder of the test's own.
struct Model : ImproveModel {
  core::testing::TempFolder temp;
  core::SessionStore sessions{temp.path};
  fs::path sessionFolder = temp.path / "2026-01-02 1030";
  std::optional<fs::path> open = sessionFolder;
  std::shared_ptr<core::Session> live;
  std::vector<core::ChannelStrip> mixer = core::ChannelStrip::empty();
  std::vector<std::string> calls;
  std::optional<std::string> error;

  Model() {
    core::testing::SessionBuilder b;
    const auto host = b.speaker(1, "Host");
    b.words({"helo", "wrld", "again"}, 10, host);
    b.note("check this", 10.9, 1);
    live = std::make_shared<core::Session>(b.build());
    fs::create_directories(sessionFolder);
    sessions.save(live->snapshot(), sessionFolder);
    for (const char* f : {"mic-1.m4a", "mic-3.m4a"}) std::ofstream(sessionFolder / f) << "x";
    mixer[0].label = "  Ann ";
    mixer[0].colorIndex = 3;
    mixer[2].label = "";
  }
  bool isStopped() const override { return true; }
  std::optional<fs::path> folder() const override { return open; }
  std::shared_ptr<core::Session> session() const override { return live; }
  std::vector<core::ChannelStrip> strips() const override { return mixer; }
  const core::SessionStore& store() const override { return sessions; }
  void save() override {
    calls.push_back("save");
    sessions.save(live->snapshot(), *open);
  }
  void publishClientRoomFull() override { calls.push_back("publishClientRoomFull"); }
  void publishClientRoomSessions() override { calls.push_back("publishClientRoomSessions"); }
  void clientRoomFilesChanged() override { calls.push_back("clientRoomFilesChanged"); }
  void setErrorMessage(const std::string& message) override { error = message; }
  void report(const std::string& text) override { reports.push_back(text); }
  std::vector<std::string> reports;
  base::Observable<std::optional<std::string>> status;
  base::Observable<std::optional<double>> progress;
  std::optional<std::string> improveStatus() const override { return status.get(); }
  void setImproveStatus(std::optional<std::string> s) override { status.set(std::move(s)); }
  void setImproveProgress(std::optional<double> p) override { progress.set(p); }
};

const std::vector<MicWord> kImproved{{"hello", 10.0, 10.3, 0}, {"world", 10.4, 10.7, 2}, {"again", 11.2, 11.5, 0}};

struct Flow {
  Model model;
  std::atomic<int> loads{0};
  std::atomic<bool> failLoad{false};
  std::vector<MicWord> answer = kImproved;
  std::vector<std::string> statuses;
  std::vector<int> seenStrips;
  std::unique_ptr<ImprovedTranscript> flow;
  base::Subscription sub;

  Flow() {
    base::MainThread::markCurrentThreadAsMain();
    flow = std::make_unique<ImprovedTranscript>(
        model,
        [this](const ImprovedTranscript::Progress& progress) -> std::shared_ptr<capture::WordRecognizer> {
          ++loads;
          if (failLoad) throw std::runtime_error("The model hub couldn't be reached.");
          progress(0.5);
          progress(1);
          return std::make_shared<NoRecognizer>();
        },
        [this](const fs::path&, const std::vector<int>& strips, capture::WordRecognizer&,
               const ImprovedTranscript::Progress& progress) {
          seenStrips = strips;
          for (std::size_t i = 1; i <= strips.size(); ++i) progress(double(i) / double(strips.size()));
          return answer;
        });
    sub = model.status.subscribe([this] { statuses.push_back(model.status->value_or("-")); });
  }
  // `asked`: from the menu; otherwise as the run that follows a recording.
  bool run(bool asked = true) {
    if (asked) {
      flow->startImproving(model.sessionFolder);
    } else {
      flow->improveAfterRecording(model.sessionFolder);
    }
    return base::MainThread::runUntil([&] { return !flow->running(); }, std::chrono::seconds(30));
  }
};

TEST(ImprovedTranscriptTest, FirstRunLoadsTheModelThenReplacesTheWordsWithStripSpeakers) {
  Flow f;
  EXPECT_TRUE(f.flow->canImproveTranscript());
  EXPECT_FALSE(f.flow->canUseLiveTranscript());
  ASSERT_TRUE(f.run());
  EXPECT_EQ(f.statuses, (std::vector<std::string>{ImprovedTranscript::improving, ImprovedTranscript::gettingModel,
                                                  ImprovedTranscript::improving, "-"}));
  EXPECT_EQ(f.seenStrips, (std::vector<int>{0, 2}));
  EXPECT_EQ(f.model.progress.get(), std::nullopt);
  EXPECT_FALSE(f.model.error);

  const auto& words = f.model.live->words().get();
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].text, "hello");
  EXPECT_EQ(words[0].speakerID, words[2].speakerID);
  EXPECT_NE(words[0].speakerID, words[1].speakerID);
  const auto& speakers = f.model.live->speakers().get();
  auto ann = std::find_if(speakers.begin(), speakers.end(), [&](auto& s) { return s.id == words[0].speakerID; });
  ASSERT_NE(ann, speakers.end());
  EXPECT_EQ(ann->name, "Ann");
  EXPECT_EQ(ann->colorIndex, 3);
  auto unnamed = std::find_if(speakers.begin(), speakers.end(), [&](auto& s) { return s.id == words[1].speakerID; });
  ASSERT_NE(unnamed, speakers.end());
  EXPECT_EQ(unnamed->name, std::nullopt);
  // Without a colour of its own the strip's person takes the colour the
  // third strip shows (Light Sage), not one by who was heard first.
  EXPECT_EQ(unnamed->colorIndex, 3);
  // The note keeps its time and is anchored to the last word starting before it.
  EXPECT_EQ(f.model.live->notes()->front().anchorTime, 10.9);
  EXPECT_EQ(f.model.live->notes()->front().anchorWord, 1);
  EXPECT_EQ(f.model.calls, (std::vector<std::string>{"save", "publishClientRoomFull", "publishClientRoomSessions"}));
  EXPECT_TRUE(f.flow->canUseLiveTranscript());

  // A second run reuses the recognizer and keeps the first live copy.
  f.answer = {{"hallo", 10.0, 10.3, 0}};
  f.statuses.clear();
  ASSERT_TRUE(f.run());
  EXPECT_EQ(f.loads.load(), 1);
  // Setting the status it already has again tells nobody.
  EXPECT_EQ(f.statuses, (std::vector<std::string>{ImprovedTranscript::improving, "-"}));
  f.flow->useLiveTranscript();
  const auto& back = f.model.live->words().get();
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].text, "helo");
}

// A failed load is said to the operator and leaves the session for the next
// try: in the error alert when the operator asked for the run, and as a
// report that waits to be read when the run followed a recording by itself
// (an alert then would take whatever the operator clicks next).
TEST(ImprovedTranscriptTest, AFailedLoadReportsAndLeavesTheSessionForTheNextTry) {
  const std::string reason = "Couldn't improve the transcript: The model hub couldn't be reached.";
  for (const bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "from the menu" : "after a recording");
    Flow f;
    f.failLoad = true;
    const auto before = f.model.live->snapshot();
    ASSERT_TRUE(f.run(asked));
    if (asked) {
      EXPECT_EQ(f.model.error, reason);
      EXPECT_TRUE(f.model.reports.empty());
    } else {
      EXPECT_EQ(f.model.error, std::nullopt);
      EXPECT_EQ(f.model.reports, std::vector<std::string>{reason});
    }
    EXPECT_EQ(f.model.live->words().get(), before.words);
    EXPECT_EQ(f.model.status.get(), std::nullopt);
    f.failLoad = false;
    ASSERT_TRUE(f.run(asked));
    EXPECT_EQ(f.loads.load(), 2);
    EXPECT_EQ(f.model.live->words()->front().text, "hello");
  }
}

TEST(ImprovedTranscriptTest, NoWordsChangeNothing) {
  Flow f;
  f.answer = {};
  const auto before = f.model.live->snapshot();
  ASSERT_TRUE(f.run());
  EXPECT_EQ(f.model.live->words().get(), before.words);
  EXPECT_TRUE(f.model.calls.empty());
  EXPECT_FALSE(f.model.error);
}

TEST(ImprovedTranscriptTest, AFolderNoLongerOpenIsImprovedOnDisk) {
  Flow f;
  f.flow->startImproving(f.model.sessionFolder);
  auto other = std::make_shared<core::Session>();
  f.model.live = other;
  f.model.open = std::nullopt;
  ASSERT_TRUE(base::MainThread::runUntil([&] { return !f.flow->running(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(base::MainThread::runUntil(
      [&] { return std::count(f.model.calls.begin(), f.model.calls.end(), "clientRoomFilesChanged") == 1; },
      std::chrono::seconds(30)));
  EXPECT_TRUE(other->words()->empty());
  const auto saved = f.model.sessions.load(f.model.sessionFolder);
  ASSERT_EQ(saved.words.size(), 3u);
  EXPECT_EQ(saved.words[1].text, "world");
  EXPECT_TRUE(fs::exists(f.model.sessionFolder / ImprovedTranscript::liveCopyName));
}

// Starting the run after a recording, on a disk that takes seconds a
// write: the window goes on at once, and the live words are kept, as they
// were, before the improved ones replace them.
TEST(ImprovedTranscriptTest, ADiskSlowToTakeTheLiveWordsHoldsUpTheRunNotTheWindow) {
  if (std::getenv("CORVEL_SLOW_DISK_INSIDE") == nullptr) {
    return core::testing::relaunchWithPreloaded(CORVEL_SLOW_WRITE_SHIM, "CORVEL_SLOW_DISK_INSIDE", "on a slow disk",
                                                {{"CORVEL_SLOW_WRITE_DIR", fs::temp_directory_path().c_str()},
                                                 {"CORVEL_SLOW_WRITE_MS", "0"}});
  }
  const auto slowWrites = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "corvel_slow_write_set_ms"));
  ASSERT_NE(slowWrites, nullptr) << "the slow-write shim is not loaded";
  Flow f;
  const auto before = f.model.live->words().get();
  constexpr int kWriteMs = 1500;
  slowWrites(kWriteMs);
  const auto pressed = std::chrono::steady_clock::now();
  f.flow->improveAfterRecording(f.model.sessionFolder);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
  slowWrites(0);
  EXPECT_LT(took, kWriteMs / 2000.0) << "the window waited " << took << " s for the disk";
  ASSERT_TRUE(base::MainThread::runUntil([&] { return !f.flow->running(); }, std::chrono::seconds(60)));
  EXPECT_EQ(f.model.live->words().get()[0].text, "hello");
  // What "Use Live Transcript" goes back to is the words as they were.
  f.flow->useLiveTranscript();
  EXPECT_EQ(f.model.live->words().get(), before);
}

TEST(ImprovedTranscriptTest, NothingToDoWithoutMicrophoneFiles) {
  Flow f;
  for (const char* file : {"mic-1.m4a", "mic-3.m4a"}) fs::remove(f.model.sessionFolder / file);
  EXPECT_FALSE(f.flow->canImproveTranscript());
  f.flow->startImproving(f.model.sessionFolder);
  EXPECT_FALSE(f.flow->running());
  EXPECT_TRUE(f.statuses.empty());
}

}  // namespace
}  // namespace corvel::app
