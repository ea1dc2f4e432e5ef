/*
 * Drives the edit flow through a model whose public fields stand for the application's state. Each
 * test sets the phase, selection, session or strips, makes an edit, and reads back both the
 * session and the save counters. The counters matter as much as the data: an ignored edit must
 * leave them at 0.
 */
#include "src/app/flows/edit_flow.h"

#include <gtest/gtest.h>

#include "src/app/flows/testing/flow_test_model.h"

namespace corvel::app {
namespace {

using testing::FlowTestModel;

class EditFlowTest : public ::testing::Test {
 protected:
  EditFlowTest() : flow(model.hooks()) {
    // Later expectations depend on these words: there are four, they form one line, and the word
    // at index 2 starts at 3.0.
    testing::addWords(*model.session, {"one", "two", "three", "four"}, 2.0);
  }
  FlowTestModel model;
  EditFlow flow;
};

TEST_F(EditFlowTest, TakeMarksFromTheClockWhileRecording) {
  struct Case {
    double clock;
    double expected;
  };
  model.phase = FlowPhase::recording;
  // One second before the clock: 10 gives 9, while 0.4 would give -0.6 and is held at 0, as is
  // NaN.
  for (const auto& c : {Case{0.4, 0}, Case{10, 9}, Case{std::nan(""), 0}}) {
    // A new session for each case keeps the take count at 1. The flow was built earlier, so this
    // also needs its hooks to look the session up anew.
    model.session = std::make_shared<core::Session>();
    model.clock = c.clock;
    flow.markTake(core::TakeMark::Kind::stop);
    ASSERT_EQ(model.session->takes()->size(), 1u);
    EXPECT_EQ(model.session->takes()->front().time, c.expected) << c.clock;
  }
  EXPECT_EQ(model.saves, 3);
  EXPECT_TRUE(flow.canMarkTake());
}

TEST_F(EditFlowTest, TakeMarksBeforeTheSelectionInAnyPhase) {
  model.phase = FlowPhase::stopped;
  EXPECT_FALSE(flow.canMarkTake());
  flow.markTake(core::TakeMark::Kind::new_);
  EXPECT_TRUE(model.session->takes()->empty());
  EXPECT_EQ(model.saves, 0);

  model.selection = core::WordRange{2, 3};
  EXPECT_TRUE(flow.canMarkTake());
  flow.markTake(core::TakeMark::Kind::new_);
  ASSERT_EQ(model.session->takes()->size(), 1u);
  EXPECT_EQ(model.session->takes()->front().time, 3.0);

  model.viewer = true;
  EXPECT_FALSE(flow.canMarkTake());
}

TEST_F(EditFlowTest, TakeMarksBeforeAWordOutsideTheTranscriptAreIgnored) {
  // With four words the last valid index is 3, so 4 is the first one past the end.
  flow.markTake(core::TakeMark::Kind::stop, 4);
  flow.markTake(core::TakeMark::Kind::stop, -1);
  EXPECT_TRUE(model.session->takes()->empty());
  EXPECT_EQ(model.saves, 0);
}

TEST_F(EditFlowTest, RenamingASpeakerRenamesItsStripWhenSpeakersFollowMicrophones) {
  model.session = std::make_shared<core::Session>();
  model.session->setUsesMics(true);
  const auto speaker = model.session->speakerForStrip(1, "Mic", std::nullopt);
  flow.rename(speaker, "  Ann Lee \n");
  EXPECT_EQ(model.session->speakerName(speaker), "Ann Lee");
  EXPECT_EQ(model.strips[1].label, "Ann Lee");
  EXPECT_EQ(model.stripSaves, 1);

  flow.rename(speaker, "   ");
  EXPECT_EQ(model.strips[1].label, "");
  EXPECT_EQ(model.saves, 2);
}

TEST_F(EditFlowTest, RenamingWithoutMicrophonesLeavesTheStrips) {
  const auto speaker = model.session->speakers()->front().id;
  const auto strips = model.strips;
  flow.rename(speaker, "Bob");
  EXPECT_EQ(model.strips, strips);
  EXPECT_EQ(model.stripSaves, 0);
  EXPECT_EQ(model.saves, 1);
}

TEST_F(EditFlowTest, ChangingTheSpeakerOfALine) {
  const auto other = model.session->addSpeaker(std::string("Other"), std::nullopt);
  flow.changeSpeaker(1, other);
  // Index 1 is already out of range, so the refused edit must not save.
  EXPECT_EQ(model.saves, 0) << "one line only";
  flow.changeSpeaker(0, other);
  for (const auto& word : model.session->words().get()) EXPECT_EQ(word.speakerID, other);
  EXPECT_EQ(model.saves, 1);
}

}  // namespace
}  // namespace corvel::app
