// The media connection's lateness rule on looks at its path, as the kernel
// reports them for a viewer that reads on a poor path, one that reads
// nothing and one that reads slowly, at the studio's own budget.
#include "src/capture/link/media_lateness.h"

#include <gtest/gtest.h>

#include <optional>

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

// Whether a picture may go before the sound that follows it: only where the
// path carries it at once, leaving room for that sound.
TEST(MediaLateness, APictureGoesOnlyWhereThePathCarriesItWithoutHoldingTheSound) {
  const auto shaped = [](double roundTrip, std::uint32_t congestion, std::uint32_t inFlight, std::uint32_t unsent,
                         int retransmits, std::uint32_t lost) {
    Path p;
    p.roundTrip = roundTrip;
    p.segment = 1448;
    p.congestionWindow = congestion;
    p.peerWindow = 6u << 20;
    p.inFlight = inFlight;
    p.unsent = unsent;
    p.retransmits = retransmits;
    p.lost = lost;
    return p;
  };
  constexpr std::size_t kPicture = 34'000;  // a busy camera's picture
  constexpr double kSound = 200'000;        // 48 kHz of float samples, framed, a second
  const struct {
    const char* shape;
    std::optional<Path> path;
    std::size_t bytes;
    bool takes;
  } cases[] = {
      {"a kernel that cannot say", std::nullopt, 842'000, true},
      {"an idle LAN path", shaped(0.001, 100, 0, 0, 0, 0), kPicture, true},
      {"the same path with its window in flight", shaped(0.001, 100, 95, 0, 0, 0), kPicture, false},
      {"the same path holding unsent bytes", shaped(0.001, 100, 0, 120'000, 0, 0), kPicture, false},
      {"a lossy path timing out", shaped(0.001, 100, 0, 0, 2, 0), kPicture, false},
      {"a lossy path recovering segments", shaped(0.001, 100, 3, 0, 0, 3), kPicture, false},
      {"a 3 s round trip, window free", shaped(3, 1500, 0, 0, 0, 0), kPicture, true},
      {"a 3 s round trip, a big key picture", shaped(3, 1500, 0, 0, 0, 0), 842'000, false},
      // Room for the picture, none left for the sound of the round trip.
      {"a 3 s round trip, window four fifths in flight", shaped(3, 1500, 1200, 0, 0, 0), kPicture, false},
      {"a 3 s round trip, a window the sound alone fills", shaped(3, 420, 0, 0, 0, 0), kPicture, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MediaLateness::takesWithin(c.path, c.bytes, kSound, 0.2), c.takes) << c.shape;
  }
}

// What a path sent again of what it sent between two looks, the kernel's
// counters wrapping included.
TEST(MediaLateness, TheShareSentAgainBetweenTwoLooks) {
  const auto counted = [](std::uint32_t sent, std::uint32_t resent) {
    Path p;
    p.segmentsSent = sent;
    p.segmentsResent = resent;
    return MediaLateness::Look{0, p};
  };
  const struct {
    const char* what;
    MediaLateness::Look before, now;
    double share;
  } cases[] = {
      {"nothing sent again", counted(100, 0), counted(200, 0), 0},
      {"three in ten", counted(1000, 10), counted(2000, 310), 0.3},
      {"across the counters' wrap", counted(0xFFFFFF00u, 0xFFFFFFC0u), counted(0x100u, 0x40u), 0.25},
      {"nothing sent at all", counted(500, 5), counted(500, 5), 0},
      {"a kernel that cannot say", {0, std::nullopt}, counted(500, 5), 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(MediaLateness::resentShare(c.before, c.now), c.share) << c.what;
}

}  // namespace media_lateness_test
}  // namespace corvel::capture
