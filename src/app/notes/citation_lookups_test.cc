#include "src/app/notes/citation_lookups.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "src/app/notes/api_key_store.h"
#include "src/base/main_thread.h"
#include "src/core/testing/session_builder.h"
#include "voxlet/download/testing/loopback_hub.h"

namespace corvel::app {
namespace {

using core::Citation;
using voxlet::download::testing::LoopbackServer;
using voxlet::download::testing::RecordedRequest;
using voxlet::download::testing::ScriptedResponse;

ScriptedResponse messages(int status, const std::string& text) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"content-type", "application/json"}};
  r.setBody(status == 200 ? base::Json{{"stop_reason", "end_turn"},
                                       {"content", base::Json::array({{{"type", "text"}, {"text", text}}})}}
                                .dump()
                          : text);
  return r;
}

class CitationLookupsTest : public ::testing::Test {
 protected:
  CitationLookupsTest()
      : server_([this](const RecordedRequest&) {
          std::lock_guard lock(mutex_);
          auto r = answers_.front();
          answers_.pop_front();
          return r;
        }) {
    base::MainThread::markCurrentThreadAsMain();
    keys_.save("sk-ant-test");
    core::testing::SessionBuilder b;
    speaker_ = b.speaker(1, "Ann");
    b.words({"Half", "of", "podcasts", "stop", "early."}, 10, speaker_);
    session_ = std::make_shared<core::Session>(b.build());
    lookups_ = std::make_unique<CitationLookups>(
        std::make_shared<ClaudeLookup>(keys_, ClaudeLookup::Options{server_.baseURL(), 30}), [this] { ++saves_; });
  }
  ~CitationLookupsTest() override { server_.stop(); }

  void script(ScriptedResponse r) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(r));
  }
  const Citation& only() {
    EXPECT_EQ(session_->citations()->size(), 1u);
    return session_->citations()->front();
  }
  bool settle() {
    return base::MainThread::runUntil(
        [&] { return !session_->citations()->empty() && only().status != Citation::Status::searching; },
        std::chrono::seconds(30));
  }

  platform::MemorySecretStore store_;
  APIKeyStore keys_{store_};
  std::mutex mutex_;
  std::deque<ScriptedResponse> answers_;
  LoopbackServer server_;
  base::Uuid speaker_;
  std::shared_ptr<core::Session> session_;
  std::unique_ptr<CitationLookups> lookups_;
  int saves_ = 0;
};

TEST_F(CitationLookupsTest, SearchingAtOnceThenFilledWithExcerptAndSpeaker) {
  const auto note = session_->addNote("source", 11.5, std::nullopt, std::nullopt, base::Uuid::random());
  script(messages(500, R"({"error":{"message":"overloaded"}})"));
  lookups_->lookUp(session_, Citation::Kind::source, note);
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(only().status, Citation::Status::searching);
  EXPECT_EQ(only().noteID, note.id);
  EXPECT_EQ(only().time, 11.5);
  EXPECT_EQ(only().speakerID, speaker_);
  EXPECT_EQ(only().excerpt, "Half of podcasts stop early.");
  ASSERT_TRUE(settle());
  EXPECT_EQ(only().status, Citation::Status::failed);
  EXPECT_EQ(only().note, "Claude returned an error (500): overloaded");
  EXPECT_EQ(saves_, 2);

  // The card's retry deletes the failed citation and looks the note up again.
  const auto failedID = only().id;
  script(messages(200, R"({"found": true, "title": "Podcast Survival Study"})"));
  lookups_->retryCitation(session_, failedID);
  EXPECT_NE(only().id, failedID);
  EXPECT_EQ(only().status, Citation::Status::searching);
  ASSERT_TRUE(settle());
  EXPECT_EQ(only().status, Citation::Status::found);
  EXPECT_EQ(only().title, "Podcast Survival Study");
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_NE(server_.requests()[1].body.find("Half of podcasts stop early."), std::string::npos);
  EXPECT_EQ(lookups_->citationLookups(), 2);
}

TEST_F(CitationLookupsTest, NoteBeforeAnySpeechFailsWithoutARequest) {
  const auto note = session_->addNote("verse", 2, std::nullopt, std::nullopt, base::Uuid::random());
  lookups_->lookUp(session_, Citation::Kind::verse, note);
  EXPECT_EQ(only().status, Citation::Status::failed);
  EXPECT_EQ(only().note, CitationLookups::nothingSaid);
  EXPECT_TRUE(only().excerpt.empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CitationLookupsTest, RetryOfACitationWhoseNoteIsGoneDoesNothing) {
  const auto note = session_->addNote("verse", 2, std::nullopt, std::nullopt, base::Uuid::random());
  lookups_->lookUp(session_, Citation::Kind::verse, note);
  const auto id = only().id;
  session_->deleteNote(note.id);
  lookups_->retryCitation(session_, id);
  EXPECT_EQ(only().id, id);
}

}  // namespace
}  // namespace corvel::app
