/*
 * Drives the flow against a scripted lookup and a model whose main-thread work runs only when a
 * test pumps it. A test adds a note, starts the lookup, and pumps until the count of lookups is
 * back to zero, which finish does last. Holding the scripted lookup freezes a request midway, so
 * that a test can act while it is in flight.
 */
#include "src/app/flows/citation_flow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "src/app/flows/testing/flow_test_model.h"

namespace corvel::app {
namespace {

using testing::FlowTestModel;

// Answers each request with `answer` (or throws `failure`) once released.
class ScriptedLookup final : public CitationLookup {
 public:
  // The request is recorded before the wait, so requestCount sees one that is still held. The wait
  // gives up lock_, which lets a second request enter meanwhile. Cancelling wins over releasing.
  base::Json run(core::Citation::Kind kind, const std::string& excerpt) override {
    std::unique_lock guard(lock_);
    requests.push_back({kind, excerpt});
    changed_.notify_all();
    changed_.wait(guard, [&] { return released_ || cancelled_; });
    if (cancelled_) throw std::runtime_error("cancelled");
    if (failure) throw std::runtime_error(*failure);
    return answer;
  }
  void cancelAll() override {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    changed_.notify_all();
  }
  void release() {
    std::lock_guard guard(lock_);
    released_ = true;
    changed_.notify_all();
  }
  std::size_t requestCount() {
    std::lock_guard guard(lock_);
    return requests.size();
  }

  struct Request {
    core::Citation::Kind kind;
    std::string excerpt;
  };
  // Tests set answer and failure before a lookup starts, and read requests directly only when no
  // request is running; requestCount takes the lock for those in flight.
  std::vector<Request> requests;
  base::Json answer = base::Json::object();
  std::optional<std::string> failure;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  // Starts released, so a request is answered at once unless a test calls hold first.
  bool released_ = true;
  bool cancelled_ = false;

 public:
  void hold() {
    std::lock_guard guard(lock_);
    released_ = false;
  }
};

class CitationFlowTest : public ::testing::Test {
 protected:
  CitationFlowTest() {
    lookup = std::make_shared<ScriptedLookup>();
    flow = std::make_unique<CitationFlow>(model.hooks(), lookup);
    testing::addWords(*model.session,
                      {"One.", "Two.", "Three.", "Four.", "Five", "is", "a", "claim.", "After."}, 1.0);
  }
  core::Note addNote(const std::string& text, double at) {
    return model.session->addNote(text, at, std::nullopt, std::nullopt, base::Uuid::random());
  }
  // Needs at least one citation, and refers into the session's list: call it again after a retry,
  // which replaces the citation.
  const core::Citation& only() const { return model.session->citations()->front(); }

  FlowTestModel model;
  std::shared_ptr<ScriptedLookup> lookup;
  std::unique_ptr<CitationFlow> flow;
};

TEST_F(CitationFlowTest, SourceLookupSendsFourSentencesAndFillsTheAnswer) {
  lookup->answer = base::Json::parse(R"({"found": true, "title": "The Study", "claim": "Five is a claim"})");
  const auto note = addNote("source", 4.6);
  flow->lookUp(core::Citation::Kind::source, note);
  ASSERT_EQ(model.session->citations()->size(), 1u);
  // The cut sits in the main thread's queue until pumpUntil runs it, so even a lookup that answers
  // at once is still searching here.
  EXPECT_EQ(only().status, core::Citation::Status::searching);
  EXPECT_EQ(model.citationLookups, 1);
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return model.citationLookups == 0; }));
  ASSERT_EQ(lookup->requests.size(), 1u);
  // At 4.6 s the excerpt ends with "claim.": "After." is left out, and "One." falls outside the
  // four sentences.
  EXPECT_EQ(lookup->requests[0].excerpt, "Two. Three. Four. Five is a claim.");
  EXPECT_EQ(only().status, core::Citation::Status::found);
  EXPECT_EQ(only().title, "The Study");
  EXPECT_EQ(only().speakerID, model.session->words()->at(7).speakerID);
  EXPECT_EQ(only().noteID, note.id);
}

TEST_F(CitationFlowTest, VerseLookupSendsThreeSentences) {
  flow->lookUp(core::Citation::Kind::verse, addNote("verse", 4.6));
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return model.citationLookups == 0; }));
  EXPECT_EQ(lookup->requests.at(0).excerpt, "Three. Four. Five is a claim.");
}

TEST_F(CitationFlowTest, NothingSaidYetFailsWithoutARequest) {
  // 0.5 s lies before the first word at 1.0 s, so cut gets an empty excerpt and goes straight to
  // finish without starting a thread.
  flow->lookUp(core::Citation::Kind::source, addNote("source", 0.5));
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return model.citationLookups == 0; }));
  EXPECT_TRUE(lookup->requests.empty());
  EXPECT_EQ(only().status, core::Citation::Status::failed);
  EXPECT_EQ(only().note, "Nothing had been said yet when this note was written.");
}

TEST_F(CitationFlowTest, AFailedRequestKeepsItsDescriptionAndCanBeRetried) {
  lookup->failure = "Claude declined this lookup.";
  const auto note = addNote("source", 4.6);
  flow->lookUp(core::Citation::Kind::source, note);
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return model.citationLookups == 0; }));
  EXPECT_EQ(only().status, core::Citation::Status::failed);
  EXPECT_EQ(only().note, "Claude declined this lookup.");
  EXPECT_FALSE(model.errorMessage) << "no alert for a lookup";

  // Copied, as the retry deletes the citation that only() refers to.
  const auto failedID = only().id;
  lookup->failure.reset();
  lookup->hold();
  flow->retryCitation(failedID);
  ASSERT_EQ(model.session->citations()->size(), 1u);
  EXPECT_NE(only().id, failedID);
  EXPECT_EQ(only().status, core::Citation::Status::searching);
  lookup->release();
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return model.citationLookups == 0; }));

  // With the note deleted, retryCitation still finds the citation but returns before removing it.
  model.session->deleteNote(note.id);
  flow->retryCitation(only().id);
  EXPECT_EQ(model.session->citations()->size(), 1u) << "the note is gone: nothing happens";
}

TEST_F(CitationFlowTest, TwoLookupsRunTogether) {
  lookup->hold();
  flow->lookUp(core::Citation::Kind::source, addNote("source", 2.1));
  flow->lookUp(core::Citation::Kind::verse, addNote("verse", 4.6));
  // Neither request may answer yet, so reaching two shows that the second did not wait for the
  // first.
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return lookup->requestCount() == 2; }));
  EXPECT_EQ(model.citationLookups, 2);
  lookup->release();
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return model.citationLookups == 0; }));
}

TEST_F(CitationFlowTest, ClosingDoesNotWaitForAnAnswerStillOnItsWay) {
  lookup->hold();
  flow->lookUp(core::Citation::Kind::source, addNote("source", 2.1));
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return lookup->requestCount() == 1; }));
  // Destroyed on another thread, so a destructor that blocks shows up as a timeout. The release
  // below then lets it end, and the test fails instead of hanging.
  auto closing = std::async(std::launch::async, [&] { flow.reset(); });
  const bool closed = closing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  lookup->release();
  closing.wait();
  EXPECT_TRUE(closed);
}

TEST_F(CitationFlowTest, ANoteWrittenWhileRecordingWaitsForTheLastWords) {
  model.phase = FlowPhase::recording;
  flow->lookUp(core::Citation::Kind::source, addNote("source", 6.0));
  // Words that arrive from the recognizer within the wait make the excerpt.
  testing::addWords(*model.session, {"Late", "words."}, 5.6);
  // Runs what is already posted; the cut is still behind its 2 s wait, so no request has been
  // made.
  base::MainThread::runPending();
  EXPECT_TRUE(lookup->requests.empty());
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return model.citationLookups == 0; }));
  // The late words are the fourth sentence and push "Three." out: cut reads the session's words
  // after the wait, not when the note was written.
  EXPECT_EQ(lookup->requests.at(0).excerpt, "Four. Five is a claim. After. Late words.");
}

TEST_F(CitationFlowTest, AnAnswerAfterAnotherSessionWasOpenedGoesToItsOwnFolder) {
  const auto first = model.makeFolder("first");
  model.sessionFolder = first;
  const auto firstSession = model.session;
  lookup->hold();
  lookup->answer = base::Json::parse(R"({"found": true, "title": "Kept"})");
  flow->lookUp(core::Citation::Kind::source, addNote("source", 4.6));
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return lookup->requestCount() == 1; }));

  // The user opens another session meanwhile.
  model.session = std::make_shared<core::Session>();
  model.sessionFolder = model.makeFolder("second");
  lookup->release();
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return model.citationLookups == 0 && model.filesChanged == 1; }));

  EXPECT_TRUE(model.session->citations()->empty());
  // Read back from the folder, so the check covers what was saved and not only the session in
  // memory.
  const auto stored = core::SessionStore(model.folder.path / "root").load(first);
  ASSERT_EQ(stored.citations.size(), 1u);
  EXPECT_EQ(stored.citations[0].title, "Kept");
  EXPECT_TRUE(core::SessionStore(model.folder.path / "root").load(*model.sessionFolder).citations.empty());
  EXPECT_EQ(firstSession->citations()->front().status, core::Citation::Status::found);
}

}  // namespace
}  // namespace corvel::app
