// The media connection's lateness rule on looks at its path, as the kernel
// reports them for a viewer that reads on a poor path, one that reads
// nothing and one that reads slowly, at the studio's own budget.
#include "src/capture/link/media_lateness.h"

#include <gtest/gtest.h>

namespace corvel::capture {
namespace media_lateness_test {

using Verdict = MediaLateness::Verdict;
using Path = platform::TcpConnection::Path;

// The path as the kernel says it: what the viewer took in all, the window it
// offers, and how long its window held sending back in all.
Path path(std::uint64_t taken, std::uint32_t window, double heldByPeer, int retransmits = 0) {
  Path p;
  p.roundTrip = 0.05;
  p.retransmits = retransmits;
  p.bytesTaken = taken;
  p.peerWindow = window;
  p.segment = 1448;
  p.heldByPeer = heldByPeer;
  return p;
}

TEST(MediaLateness, AViewerIsJudgedByWhatItsWindowHeldBackNotByHowLongTheWriteWaited) {
  const LinkHostBudget budget;  // 4 s stuck
  const MediaLateness::Look began{100, path(5'000, 20'000, 1.0)};
  const struct {
    const char* shape;
    MediaLateness::Look now;
    MediaLateness::Judgement expected;
  } cases[] = {
      // Retransmissions backing off on a lossy path: forty seconds of one
      // write with nothing taken, the viewer's window open all along.
      {"lossy path", {140, path(5'000, 20'000, 1.0, 8)}, {Verdict::keep, 4}},
      // A three-second round trip after a loss: the window is full of data in
      // flight, never closed.
      {"long round trip", {106, path(7'000, 14'000, 1.0)}, {Verdict::keep, 4}},
      // The viewer reads nothing: its window closed at once and has held
      // the write back ever since.
      {"reads nothing", {104, path(5'000, 0, 5.0)}, {Verdict::takesNothing, 0}},
      // ... or offers the few bytes its kernel frees as it packs what it holds.
      {"reads nothing, a crack open", {104, path(5'024, 24, 5.0)}, {Verdict::takesNothing, 0}},
      // ... and a second less: looked at again when it could be enough.
      {"reads nothing yet", {103, path(5'000, 0, 4.0)}, {Verdict::keep, 1}},
      // The window closed only after the lossy path had filled it.
      {"reads nothing on a lossy path", {130, path(9'000, 0, 5.5, 2)}, {Verdict::takesNothing, 0}},
      // A slow reader whose window has just opened again: the held time is
      // not the write's verdict while it reads.
      {"slow reader", {104, path(5'500, 1'448, 5.5)}, {Verdict::keep, 0.1}},
  };
  for (const auto& c : cases) {
    const auto judged = MediaLateness::judge(began, c.now, budget);
    EXPECT_EQ(judged.verdict, c.expected.verdict) << c.shape;
    EXPECT_NEAR(judged.again, c.expected.again, 1e-9) << c.shape;
  }
}

// Where the transport cannot say (no TCP under it), the write's own wait
// is all there is.
TEST(MediaLateness, WithoutWordOfThePathAWriteThatWaitsTheBudgetIsEnough) {
  const LinkHostBudget budget;
  const MediaLateness::Look began{10, std::nullopt};
  EXPECT_EQ(MediaLateness::judge(began, {13, std::nullopt}, budget), (MediaLateness::Judgement{Verdict::keep, 1}));
  EXPECT_EQ(MediaLateness::judge(began, {14, std::nullopt}, budget).verdict, Verdict::takesNothing);
}

}  // namespace media_lateness_test
}  // namespace corvel::capture
