/*
 * Drives the record control and the camera line-up control through a scripted model and checks
 * what they show, which commands reach the model and how often. A test sets the model's
 * observables, calls testing::settle() and then reads the buttons, help texts and clock again. The
 * model keeps a start or stop open until finishStart() or finishStop() is called, so a test can
 * send clicks and keys into that gap. Buttons are looked up by position after a phase change,
 * because each phase may show a different row.
 */
#include "src/app/ui/controls/record_control.h"

#include <QPushButton>
#include <gtest/gtest.h>

#include "src/app/ui/controls/level_meter.h"
#include "src/app/ui/controls/line_up_control.h"
#include "src/app/ui/controls/mini_switch.h"
#include "src/app/ui/controls/pill_button.h"
#include "src/app/ui/controls/testing/controls_fixture.h"
#include "src/app/ui/shortcut_keys.h"

namespace corvel::ui {
namespace {

using testing::ScriptedControlsModel;
using testing::Shown;

// Comparing the whole list checks the number and order of the buttons as well as their labels, so
// one button too many fails too.
std::vector<std::string> titles(const RecordControl& control) {
  std::vector<std::string> out;
  for (PillButton* b : control.buttons()) out.push_back(b->title());
  return out;
}

// The model is declared before the shown control, which holds a reference to it: members are built
// in this order and destroyed in reverse, so the control goes first. The burst callback captures
// this, so a Recorder must stay where it was built. A fresh one per table case starts the call and
// burst counts at zero.
struct Recorder {
  ScriptedControlsModel model;
  Shown<RecordControl> shown{QSize(420, 38), model};
  int bursts = 0;
  Recorder() { shown.view->onBurst = [this] { ++bursts; }; }
  RecordControl& control() { return *shown.view; }
  // at() throws for a position past the shown buttons, so a missing button fails the test instead
  // of reading outside the vector.
  PillButton* button(int i) { return control().buttons().at(static_cast<std::size_t>(i)); }
};

// One recording from ready to stopped and on into the next, through the
// buttons and the keys, including the clicks and keys that come while a
// start or stop is still under way.
TEST(RecordControlTest, FollowsAWholeRecordingAndNeverStartsTwice) {
  Recorder r;
  auto& model = r.model;
  EXPECT_EQ(titles(r.control()), std::vector<std::string>{"Record"});
  EXPECT_EQ(r.button(0)->toolTip(), "Start recording (Ctrl+Shift+R)");
  EXPECT_FALSE(r.control().recordingLook());
  EXPECT_TRUE(r.control().meter()->isHidden());

  // A double click and the key right after: one start, one burst.
  QTest::mouseDClick(r.button(0), Qt::LeftButton);
  // The start stays open until finishStart() below, so this click and the key press arrive while
  // it is under way and must not reach the model.
  QTest::mouseClick(r.button(0), Qt::LeftButton);
  r.shown.press(Keys::record);
  EXPECT_EQ(model.count("startRecording"), 1u);
  EXPECT_EQ(r.bursts, 1);
  EXPECT_FALSE(r.button(0)->isEnabled()) << "held still while the start is under way";

  model.finishStart();
  testing::settle();
  EXPECT_EQ(titles(r.control()), std::vector<std::string>{"Stop"});
  EXPECT_EQ(r.button(0)->toolTip(), "Stop recording (Ctrl+.)");
  EXPECT_TRUE(r.control().recordingLook());
  EXPECT_FALSE(r.control().meter()->isHidden());
  EXPECT_TRUE(r.control().meter()->onRed());
  EXPECT_EQ(r.control().clockText(), "0:00");
  // Part seconds are cut off, not rounded: 3599.9 rounded would already read as a full hour. The
  // label is read without settling, so it has to follow the clock value at once.
  model.clockValue.set(3599.9);
  EXPECT_EQ(r.control().clockText(), "59:59");
  model.clockValue.set(3600.0);
  EXPECT_EQ(r.control().clockText(), "+1:00:00");

  // Record's key does nothing while recording; Stop's key stops once.
  r.shown.press(Keys::record);
  r.shown.press(Keys::stopRecording);
  // finishStop() has not run yet, so this second press meets a stop still under way and must add
  // neither a call nor a burst.
  r.shown.press(Keys::stopRecording);
  EXPECT_EQ(model.count("startRecording"), 1u);
  EXPECT_EQ(model.count("stopRecording"), 1u);
  EXPECT_EQ(r.bursts, 2);

  model.finishStop();
  // 3725 seconds are 1 × 3600 + 2 × 60 + 5, hence 1:02:05 below.
  model.clockValue.set(3725);
  testing::settle();
  EXPECT_EQ(titles(r.control()), std::vector<std::string>{"Record"});
  EXPECT_EQ(r.button(0)->toolTip(), "Start a new session and record (Ctrl+Shift+R)");
  EXPECT_EQ(r.control().clockText(), "1:02:05");
  EXPECT_TRUE(r.control().meter()->isHidden());

  // Record from stopped: a fresh session, then the start.
  QTest::mouseClick(r.button(0), Qt::LeftButton);
  // The start being the last call, with one newSession counted, proves the order: the session is
  // replaced before recording begins. The 3725 seconds of the finished recording must be gone from
  // the clock as well.
  EXPECT_EQ(model.calls.back(), "startRecording");
  EXPECT_EQ(model.count("newSession"), 1u);
  EXPECT_EQ(r.bursts, 3);
  EXPECT_EQ(model.clockValue.get(), 0);
  model.finishStart();
  testing::settle();
  EXPECT_EQ(titles(r.control()), std::vector<std::string>{"Stop"});
}

// Neither phase may react to the two keys, for different reasons: after a failure the only button
// is disabled, while interrupted shows an enabled Resume and Stop that carry no key. The empty
// help texts match this, since no key is offered there.
TEST(RecordControlTest, PhasesWithoutRecordOrStopKeys) {
  struct Case {
    Phase phase;
    std::vector<std::string> titles;
    bool enabled;
  };
  for (const Case& c : {Case{Phase::failed("The transcription models could not be prepared."), {"Record"}, false},
                        Case{Phase::of(PhaseKind::interrupted), {"Resume", "Stop"}, true}}) {
    // The cases have no name of their own, so a failure is labelled from its first button, as in
    // "Resume enabled".
    SCOPED_TRACE(c.titles.front() + (c.enabled ? " enabled" : " disabled"));
    Recorder r;
    r.model.phaseValue.set(c.phase);
    testing::settle();
    EXPECT_EQ(titles(r.control()), c.titles);
    for (PillButton* b : r.control().buttons()) {
      EXPECT_EQ(b->isEnabled(), c.enabled);
      EXPECT_TRUE(b->toolTip().isEmpty());
    }
    if (!c.enabled) {
      EXPECT_EQ(r.button(0)->shownFill(), Theme::color(ThemeColor::sage));
    }
    r.shown.press(Keys::record);
    r.shown.press(Keys::stopRecording);
    EXPECT_FALSE(r.model.called("startRecording"));
    EXPECT_FALSE(r.model.called("stopRecording"));
    EXPECT_EQ(r.bursts, 0);
  }
}

// Record needs an input, not the models: while they are still being
// prepared it records as from ready; without a microphone it is off in
// every phase that offers it, button and key alike, and says why; an input
// plugged in turns it on again.
TEST(RecordControlTest, RecordGoesWhileModelsPrepareAndWaitsOnlyForAMicrophone) {
  // The flag records decides three results together: whether the button is enabled, whether one
  // start is sent and whether one burst fires. The help is either the key hint or the model's
  // reason, word for word.
  struct Case {
    const char* name;
    Phase phase;
    std::optional<std::string> unavailable;
    bool records;
    const char* help;
  };
  for (const Case& c :
       {Case{"preparing", Phase::preparing("Loading speaker model…", 0.5), std::nullopt, true,
             "Start recording (Ctrl+Shift+R)"},
        Case{"preparing, no microphone", Phase::preparing("Loading speaker model…", 0.5), "No microphone found", false,
             "No microphone found"},
        Case{"ready, no microphone", Phase::of(PhaseKind::ready), "No microphone found", false, "No microphone found"},
        Case{"stopped, no microphone", Phase::of(PhaseKind::stopped), "No microphone found", false,
             "No microphone found"}}) {
    SCOPED_TRACE(c.name);
    Recorder r;
    r.model.recordUnavailableValue.set(c.unavailable);
    r.model.phaseValue.set(c.phase);
    testing::settle();
    EXPECT_EQ(titles(r.control()), std::vector<std::string>{"Record"});
    EXPECT_EQ(r.button(0)->isEnabled(), c.records);
    EXPECT_EQ(r.button(0)->toolTip().toStdString(), c.help);
    r.shown.press(Keys::record);
    // Where recording is possible the key has already begun a start, so this click comes on top of
    // it and the count must stay at one.
    QTest::mouseClick(r.button(0), Qt::LeftButton);
    EXPECT_EQ(r.model.count("startRecording"), c.records ? 1u : 0u);
    EXPECT_EQ(r.bursts, c.records ? 1 : 0);
    if (c.records) continue;
    // This matters most for the stopped case, where Record first opens a new session: a blocked
    // press must leave the finished one in place.
    EXPECT_FALSE(r.model.called("newSession"));

    // The microphone comes: Record is on at once, key and all.
    r.model.recordUnavailableValue.set(std::nullopt);
    testing::settle();
    EXPECT_TRUE(r.button(0)->isEnabled());
    // Only the absence of the reason is checked, because the help that returns differs: stopped
    // speaks of a new session, preparing and ready do not.
    EXPECT_NE(r.button(0)->toolTip().toStdString(), "No microphone found");
    r.shown.press(Keys::record);
    EXPECT_EQ(r.model.count("startRecording"), 1u);
  }
}

TEST(RecordControlTest, ResumeRestartsCaptureOnTheSelectedDeviceOrSaysWhyNot) {
  // The field captured tells whether an attempt reached the model, not whether it succeeded: it is
  // true for the failing capture too. An error of nullopt means that no message may be left.
  struct Case {
    const char* name;
    std::optional<std::uint32_t> selected;
    std::optional<std::string> failure;
    PhaseKind after;
    std::optional<std::string> error;
    bool captured;
  };
  for (const Case& c : {Case{"device present", 2, std::nullopt, PhaseKind::recording, std::nullopt, true},
                        Case{"capture fails", 2, "The input device isn't available.", PhaseKind::interrupted,
                             "The input device isn't available.", true},
                        Case{"device unplugged", 7, std::nullopt, PhaseKind::interrupted,
                             "Choose an audio input to resume the recording.", false},
                        Case{"nothing selected", std::nullopt, std::nullopt, PhaseKind::interrupted,
                             "Choose an audio input to resume the recording.", false}}) {
    SCOPED_TRACE(c.name);
    Recorder r;
    // The selected id is looked up in this list: 2 must arrive as "mixer", which also shows that
    // the first device isn't simply taken, and 7 matches no entry, like a device pulled out after
    // it was chosen.
    r.model.devicesValue.set({{1, "desk", "Desk"}, {2, "mixer", "Mixer"}});
    r.model.selectedDeviceIDValue.set(c.selected);
    r.model.startCaptureFailure = c.failure;
    r.model.phaseValue.set(Phase::of(PhaseKind::interrupted));
    testing::settle();
    QTest::mouseClick(r.button(0), Qt::LeftButton);
    testing::settle();
    EXPECT_EQ(r.model.phaseValue.get().kind, c.after);
    EXPECT_EQ(r.model.errorMessageValue.get(), c.error);
    EXPECT_EQ(r.model.called("resumeRecording(mixer)"), c.captured);
    EXPECT_EQ(r.bursts, 0) << "resuming fires no burst";
  }
  // Stop from interrupted bursts and stops.
  Recorder r;
  r.model.phaseValue.set(Phase::of(PhaseKind::interrupted));
  testing::settle();
  // Position 1 is Stop, since Resume stands to its left in this phase.
  QTest::mouseClick(r.button(1), Qt::LeftButton);
  EXPECT_TRUE(r.model.called("stopRecording"));
  EXPECT_EQ(r.bursts, 1);
}

// The forms are visited in order of precedence: nothing without a camera region, the status once a
// strip has one, and listening above both.
TEST(LineUpControlTest, ShowsOneOfThreeFormsAndSendsItsCommands) {
  ScriptedControlsModel model;
  Shown<LineUpControl> shown(QSize(400, 30), model);
  LineUpControl& control = *shown.view;
  EXPECT_EQ(control.form(), LineUpControl::Form::nothing);
  model.lineUpValue.set(core::LineUp{});  // an earlier result shows nothing without a camera
  EXPECT_EQ(control.form(), LineUpControl::Form::nothing);
  EXPECT_TRUE(control.isHidden());

  model.lineUpValue.set(std::nullopt);
  // This answer is a plain member, so it is set before the strip edit that makes the control look
  // again.
  model.canLineUpAnswer = false;
  model.editStrip(1, [](core::ChannelStrip& s) { s.videoRegion = core::VideoRegion::full; });
  testing::settle();
  EXPECT_EQ(control.form(), LineUpControl::Form::status);
  auto* status = testing::byName<QPushButton>(&control, "Not lined up");
  ASSERT_NE(status, nullptr);
  EXPECT_FALSE(status->isEnabled());
  auto* toggle = testing::find<MiniSwitch>(&control);
  EXPECT_TRUE(toggle->isHidden());

  model.canLineUpAnswer = true;
  model.lineUpStatusAnswer = "Lined up 14:02";
  model.lineUpValue.set(core::LineUp{});
  testing::settle();
  // The button is searched for again because its name is the status text, which has changed. The
  // toggle found earlier is still used, so it must survive the change.
  status = testing::byName<QPushButton>(&control, "Lined up 14:02");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->isEnabled());
  QTest::mouseClick(status, Qt::LeftButton);
  EXPECT_TRUE(model.called("lineUpCameras"));
  EXPECT_FALSE(toggle->isHidden());
  EXPECT_TRUE(toggle->isChecked());
  // The switch starts on, so one click turns live line-up off, and the help then describes what
  // the next click would do.
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_FALSE(model.liveLineUpValue.get());
  EXPECT_EQ(toggle->toolTip(), "The live screen shows everything at once. Click to line it up with the cameras.");

  // Listening, even after every camera region went away; the label follows the model's clock.
  model.lineUpElapsedAnswer = "0:07";
  model.isLiningUpValue.set(true);
  // Without a region the form would fall back to nothing, as at the start of this test. Listening
  // must win over that, or the button that stops it would disappear.
  model.editStrip(1, [](core::ChannelStrip& s) { s.videoRegion.reset(); });
  testing::settle();
  EXPECT_EQ(control.form(), LineUpControl::Form::listening);
  auto* listening = testing::byName<QPushButton>(&control, "Listening for the cook… 0:07 · Stop");
  ASSERT_NE(listening, nullptr);
  model.lineUpElapsedAnswer = "0:08";
  control.refresh();  // what the one-second timeline does
  // The pointer found before the refresh is read again, so the label has to change in place on the
  // same button.
  EXPECT_EQ(listening->text(), "Listening for the cook… 0:08 · Stop");
  QTest::mouseClick(listening, Qt::LeftButton);
  EXPECT_TRUE(model.called("stopLineUp"));
}

}  // namespace
}  // namespace corvel::ui
