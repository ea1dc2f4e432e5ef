/*
 * Drives ViewerStream with hand-picked times and checks both the Step returned and the state
 * recorded, with no real clock or link involved. Many tests begin with openStream(), whose open
 * went out at time 0, so a reopen from 1 s onwards goes at once and an earlier one would have to
 * wait. Whole streams are compared where a call must change nothing.
 */
#include "src/core/link/viewer_stream.h"

#include <gtest/gtest.h>

#include <limits>

#include "src/core/link/room_lines.h"

namespace corvel::core {
namespace viewer_stream_test {

using Step = ViewerStream::Step;
using Control = ViewerStream::Control;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The id is 1 and the stream not ended; a test that needs otherwise changes the result.
PlayState state(std::string folder, double position, bool playing, double duration = 60, double rate = 1.0) {
  return PlayState{std::move(folder), 1, position, playing, rate, duration, false, PicturePace::full};
}

// An open, paused stream of a 60-second session at position 0.
ViewerStream openStream() {
  ViewerStream s("F", 1.0, 0, std::nullopt);
  s.start(0);
  s.setDuration(60);
  return s;
}

TEST(ViewerStreamTest, OpensStayASecondApart) {
  ViewerStream s("F", 1.0, 12, 10.0);
  // The last open was at 10, so the next may go at 11, which is 0.75 s after 10.25.
  EXPECT_EQ(s.start(10.25), Step(ViewerStream::OpenAfter{0.75}));
  EXPECT_TRUE(s.isOpen());
  EXPECT_TRUE(s.openPending());
  EXPECT_EQ(s.openDue(11.0), Step(ViewerStream::Open{"F", Control{12.0, false, 1.0}}));
  EXPECT_EQ(s.lastOpen(), 11.0);
  // The pending open was used up at 11, so a second timer call does not open twice.
  EXPECT_EQ(s.openDue(11.5), std::nullopt);

  ViewerStream later("F", 2.0, -3, 10.0);
  // Exactly one second after the last open is late enough. The start position of -3 is raised to
  // 0.
  EXPECT_EQ(later.start(11.0), Step(ViewerStream::Open{"F", Control{0.0, false, 2.0}}));
}

TEST(ViewerStreamTest, ToggleWhileWaitingReturnsNothingButTheOpenPlays) {
  ViewerStream s("F", 1.0, 5, 0.0);
  EXPECT_EQ(s.start(0.25), Step(ViewerStream::OpenAfter{0.75}));
  EXPECT_EQ(s.toggle(0.5), std::nullopt);
  EXPECT_TRUE(s.playing());
  // Playback counts while the open waits: 0.5 s from the toggle to the open moves 5 to 5.5.
  EXPECT_EQ(s.openDue(1.0), Step(ViewerStream::Open{"F", Control{5.5, true, 1.0}}));
}

TEST(ViewerStreamTest, ToggleNearTheEndPlaysFromTheStart) {
  ViewerStream s = openStream();
  // The end zone begins at 60 - 0.25 = 59.75, so 59.8 restarts from 0, while 59.7 below plays on.
  s.seek(59.8, 1);
  EXPECT_EQ(s.toggle(2), Step(ViewerStream::SendControl{Control{0.0, true, 1.0}}));
  EXPECT_EQ(s.position(3), 1);

  ViewerStream t = openStream();
  t.seek(59.7, 1);
  EXPECT_EQ(t.toggle(2), Step(ViewerStream::SendControl{Control{std::nullopt, true, 1.0}}));
  EXPECT_DOUBLE_EQ(t.position(2.2), 59.9);
  EXPECT_EQ(t.position(100), 60);  // never past the end
  // position() stores nothing, so the reading at 100 does not disturb this pause at 2.1, which
  // anchors at 59.7 + 0.1.
  EXPECT_EQ(t.toggle(2.1), Step(ViewerStream::SendControl{Control{std::nullopt, false, 1.0}}));
  EXPECT_DOUBLE_EQ(t.anchor(), 59.8);
}

TEST(ViewerStreamTest, SeekClampsAndIgnoresNonFinitePositions) {
  ViewerStream s = openStream();
  EXPECT_EQ(s.seek(90, 1), Step(ViewerStream::SendControl{Control{60.0, false, 1.0}}));
  EXPECT_EQ(s.seek(-5, 1), Step(ViewerStream::SendControl{Control{0.0, false, 1.0}}));
  s.seek(20, 1);
  // Infinity is refused like NaN rather than clamped to the end, and the stream must stay equal to
  // its copy.
  for (double bad : {kNaN, kInf, -kInf}) {
    const ViewerStream before = s;
    EXPECT_EQ(s.seek(bad, 2), std::nullopt);
    EXPECT_EQ(s, before);
  }
  // Later controls still carry a real position.
  s.toggle(3);
  EXPECT_EQ(s.seek(30, 4), Step(ViewerStream::SendControl{Control{30.0, true, 1.0}}));
  EXPECT_EQ(s.position(5), 31);
}

TEST(ViewerStreamTest, RatesGoToTheNearestOfferedOne) {
  ViewerStream s = openStream();
  const struct {
    // 1.25 and 1.75 lie halfway between two offered rates and go to the slower one; NaN falls back
    // to 1.
    double asked, rate;
  } cases[] = {{1.25, 1.0}, {1.75, 1.5}, {1.8, 2.0}, {kNaN, 1.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(s.setRate(c.asked, 1), Step(ViewerStream::SendControl{Control{std::nullopt, false, c.rate}}));
    EXPECT_EQ(s.rate(), c.rate);
  }
  // A rate change while playing keeps the position reached at the old rate.
  s.setRate(1.0, 10);
  s.toggle(10);
  s.setRate(2.0, 14);
  // Four seconds at rate 1 give 4; the next second at rate 2 gives 6.
  EXPECT_EQ(s.position(14), 4);
  EXPECT_EQ(s.position(15), 6);
}

TEST(ViewerStreamTest, HostReportsAreTakenOnlyForThisOpenStream) {
  ViewerStream closed("F", 1.0, 3, std::nullopt);
  const ViewerStream before = closed;
  closed.received(state("F", 10, true), 1);
  EXPECT_EQ(closed, before);

  ViewerStream s = openStream();
  const ViewerStream open = s;
  s.received(state("G", 10, true), 1);
  EXPECT_EQ(s, open);

  // Reported as playing and ended at once: ended wins, so the stream counts as stopped.
  PlayState ended = state("F", 30, true, 45, 1.5);
  ended.ended = true;
  ended.picture = PicturePace::held;
  s.received(ended, 2);
  EXPECT_FALSE(s.playing());
  EXPECT_EQ(s.duration(), 45);
  EXPECT_EQ(s.anchor(), 30);
  EXPECT_EQ(s.anchorRate(), 1.5);
  // The host's 1.5 moves only the anchor rate; the viewer's own choice stays.
  EXPECT_EQ(s.rate(), 1.0);
  EXPECT_EQ(s.picture(), PicturePace::held);
  EXPECT_EQ(s.receivedAt(), 2);

  s.received(state("F", 20, true, 0, 2.0), 3);
  EXPECT_TRUE(s.playing());
  EXPECT_EQ(s.duration(), 45);  // a zero duration is no news
  // One second at the host's rate of 2 takes 20 to 22.
  EXPECT_EQ(s.position(4), 22);
}

TEST(ViewerStreamTest, LostLinkReopensWherePlaybackWas) {
  ViewerStream s = openStream();
  s.toggle(1);
  s.connectionLost(6);
  EXPECT_FALSE(s.isOpen());
  EXPECT_TRUE(s.reopensOnConnect());
  // Played from 1 to 6, then stands still while the link is down.
  EXPECT_EQ(s.position(100), 5);
  EXPECT_EQ(s.toggle(7), Step(ViewerStream::Open{"F", Control{5.0, true, 1.0}}));  // from lost, play reopens too
  s.connectionLost(7.25);
  // The toggle opened at 7, so the next open may go at 8, 0.5 s from now.
  EXPECT_EQ(s.reconnected(7.5), Step(ViewerStream::OpenAfter{0.5}));
  // 0.25 s played before the loss and 0.5 s while waiting take 5 to 5.75.
  EXPECT_EQ(s.openDue(8), Step(ViewerStream::Open{"F", Control{5.75, true, 1.0}}));
  // The reopen at 7.5 already cleared the wish to reopen, so another reconnect does nothing.
  EXPECT_EQ(s.reconnected(20), std::nullopt);
}

TEST(ViewerStreamTest, ReconnectAfterASecondOpensAtOnceAndResumes) {
  ViewerStream s = openStream();
  s.toggle(1);
  s.connectionLost(4);
  EXPECT_EQ(s.reconnected(10), Step(ViewerStream::Open{"F", Control{3.0, true, 1.0}}));
  EXPECT_TRUE(s.playing());
  EXPECT_FALSE(s.resumes());
}

TEST(ViewerStreamTest, FailedOpenRestoresTheSpacingAndWaitsForTheLink) {
  ViewerStream s("F", 1.0, 0, 2.0);
  s.start(5);
  EXPECT_EQ(s.lastOpen(), 5);
  s.openFailed(5.1);
  EXPECT_EQ(s.lastOpen(), 2);
  EXPECT_TRUE(s.reopensOnConnect());
  // Only 0.2 s after the failed attempt, yet it opens at once, because the spacing counts from the
  // restored 2.
  EXPECT_EQ(s.reconnected(5.2), Step(ViewerStream::Open{"F", Control{0.0, false, 1.0}}));
}

TEST(ViewerStreamTest, StopsReturnToLiveWithTheirNotice) {
  const struct {
    PlayStop reason;
    std::optional<Step> step;
  } cases[] = {
      {PlayStop::busy, ViewerStream::ReturnToLive{std::string(RoomLines::pastBusyText)}},
      {PlayStop::notFound, ViewerStream::ReturnToLive{"That session isn't on the recording computer anymore."}},
      {PlayStop::unavailable, ViewerStream::ReturnToLive{"That session can't be played: its recording isn't there."}},
      {PlayStop::idle, std::nullopt},
  };
  for (const auto& c : cases) {
    ViewerStream s = openStream();
    s.toggle(1);
    // An idle stop has no notice and gives no step, so the viewer is not sent back to live.
    EXPECT_EQ(s.stopped(c.reason, 3), c.step);
    EXPECT_FALSE(s.isOpen() || s.playing() || s.reopensOnConnect() || s.openPending() || s.resumes());
    // Two seconds played before the stop are kept, and the place no longer moves.
    EXPECT_EQ(s.position(50), 2);
  }
  // After an idle stop the next toggle reopens, playing.
  ViewerStream s = openStream();
  s.stopped(PlayStop::idle, 3);
  EXPECT_EQ(s.toggle(4), Step(ViewerStream::Open{"F", Control{0.0, true, 1.0}}));
}

TEST(ViewerStreamTest, ControlsWhileClosedAreRecordedNotSent) {
  ViewerStream s("F", 1.0, 0, std::nullopt);
  EXPECT_EQ(s.seek(12, 0), std::nullopt);
  EXPECT_EQ(s.setRate(2, 0), std::nullopt);
  // The seek and the rate set before the start reach the host inside the Open.
  EXPECT_EQ(s.start(1), Step(ViewerStream::Open{"F", Control{12.0, false, 2.0}}));
}

TEST(ViewerStreamTest, DurationTakesOnlyFiniteNonNegativeValues) {
  ViewerStream s("F", 1.0, 0, std::nullopt);
  for (double bad : {kNaN, kInf, -1.0}) s.setDuration(bad);
  EXPECT_EQ(s.duration(), 0);
  // Zero is taken here, unlike a zero duration in a play state, which received() skips.
  s.setDuration(0);
  s.setDuration(12.5);
  EXPECT_EQ(s.duration(), 12.5);
}

}  // namespace viewer_stream_test
}  // namespace corvel::core
