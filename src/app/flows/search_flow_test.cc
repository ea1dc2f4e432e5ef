/*
 * Drives SearchFlow through a test model that records the scrolls, seeks and highlights it is
 * asked for. The tests cover matching, wrap-around, queries with nothing to search for, jumps and
 * the focus token, and check that seeks happen only in a stopped session.
 */
#include "src/app/flows/search_flow.h"

#include <gtest/gtest.h>

#include "src/app/flows/testing/flow_test_model.h"

namespace corvel::app {
namespace {

using testing::FlowTestModel;

class SearchFlowTest : public ::testing::Test {
 protected:
  // The flow is built from the model's hooks, so the model must be declared before it.
  SearchFlowTest() : flow(model.hooks()) {
    // Words have indexes 0 to 9 and start half a second apart from 1.0, so word 3 starts at 2.5
    // and word 7 at 4.5.
    testing::addWords(*model.session, {"We", "moved", "to", "New", "—", "York,", "then", "new", "york", "again."}, 1.0);
  }
  FlowTestModel model;
  SearchFlow flow;
};

TEST_F(SearchFlowTest, MatchesSpanSkippedWordsAndScrollToTheFirst) {
  flow.queryChanged("new york");
  // Ranges include both ends: {3, 5} runs from "New" over the lone dash to "York,".
  ASSERT_EQ(flow.searchResults().get(), (std::vector<core::WordRange>{{3, 5}, {7, 8}}));
  EXPECT_EQ(flow.searchIndex().get(), 0);
  EXPECT_EQ(model.scrolls, (std::vector<std::int64_t>{3}));
  EXPECT_TRUE(model.seeks.empty()) << "no seek outside a stopped session";

  // "York," and the later "new" have "then" between them, and a real word is not skipped as the
  // dash is.
  flow.queryChanged("york new");
  EXPECT_TRUE(flow.searchResults()->empty());
}

TEST_F(SearchFlowTest, StepsWrapAroundAndSeekWhenAStoppedSessionPlays) {
  model.phase = FlowPhase::stopped;
  model.player = true;
  flow.queryChanged("ne");  // prefix of the last piece: "New", "new"
  ASSERT_EQ(flow.searchResults()->size(), 2u);
  // Stepping back from index 0 wraps to the last match, and stepping forward from there wraps to
  // the first.
  flow.previousMatch();
  EXPECT_EQ(flow.searchIndex().get(), 1);
  flow.nextMatch();
  EXPECT_EQ(flow.searchIndex().get(), 0);
  EXPECT_EQ(model.scrolls, (std::vector<std::int64_t>{3, 7, 3}));
  EXPECT_EQ(model.seeks, (std::vector<double>{2.5, 4.5, 2.5}));
}

TEST_F(SearchFlowTest, QueriesWithoutPiecesFindNothingAndLeaveTheScrollAlone) {
  flow.queryChanged("moved");
  for (const auto* query : {"", "?!", "   "}) {
    flow.queryChanged(query);
    EXPECT_TRUE(flow.searchResults()->empty()) << query;
  }
  // The one scroll comes from "moved"; the queries after it add none.
  EXPECT_EQ(model.scrolls.size(), 1u);
  flow.nextMatch();
  flow.previousMatch();
  EXPECT_EQ(model.scrolls.size(), 1u);
}

TEST_F(SearchFlowTest, SearchStartsAgainAtTheFirstMatch) {
  flow.queryChanged("ne");
  flow.nextMatch();
  ASSERT_EQ(flow.searchIndex().get(), 1);
  flow.queryChanged("new");
  EXPECT_EQ(flow.searchIndex().get(), 0);
}

TEST_F(SearchFlowTest, JumpsScrollToTheMomentAndSeekOnlyWhenStopped) {
  core::Citation early(base::Uuid::random(), core::Citation::Kind::source, base::Uuid::random(), 0.5, std::nullopt,
                       "", core::Citation::Status::found);
  flow.jumpToCitation(early, true);
  EXPECT_TRUE(model.scrolls.empty()) << "before the first word";
  EXPECT_EQ(model.highlights, (std::vector<base::Uuid>{early.id}));

  auto later = early;
  later.time = 3.2;
  model.phase = FlowPhase::recording;
  model.player = true;
  flow.jumpToCitation(later, false);
  // Word 4 starts at 3.0 and word 5 at 3.5, so 3.2 falls to word 4.
  EXPECT_EQ(model.scrolls, (std::vector<std::int64_t>{4}));
  EXPECT_EQ(model.highlights.size(), 1u);
  EXPECT_TRUE(model.seeks.empty());

  model.phase = FlowPhase::stopped;
  core::Note note;
  note.anchorTime = 4.2;
  note.anchorWord = 6;
  flow.jumpToNote(note);
  EXPECT_EQ(model.scrolls.back(), 6);
  // The seek goes to the note's own time, 4.2, not to the start of its anchor word, 4.0.
  EXPECT_EQ(model.seeks, (std::vector<double>{4.2}));
}

TEST_F(SearchFlowTest, FocusRequestsOnlyGrow) {
  flow.requestSearchFocus();
  flow.requestSearchFocus();
  EXPECT_EQ(flow.searchFocusToken().get(), 2);
}

}  // namespace
}  // namespace corvel::app
