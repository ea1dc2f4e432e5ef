// The media connection's lateness rule on looks at its path, as the kernel
// reports them for a viewer that reads on a poor path, one that reads
// nothing and one that reads slowly, at the studio's own budget.
#include "src/capture/link/media_lateness.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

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
// path carries it, and the sound written behind it, within the budget's
// hold: at once into the window's room, or as the acknowledgements of what
// is in flight make room.
Path shaped(double roundTrip, std::uint32_t congestion, std::uint32_t inFlight, std::uint32_t unsent = 0,
            int retransmits = 0, std::uint32_t lost = 0) {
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
}

Path paced(Path p, std::uint64_t bytesPerSecond) {
  p.pacingRate = bytesPerSecond;
  return p;
}

TEST(MediaLateness, APictureGoesOnlyWhereThePathCarriesItWithoutHoldingTheSound) {
  constexpr std::size_t kPicture = 34'000;  // a busy camera's picture: 24 segments
  // Sound in packets of 4,000 bytes, three segments each: 150 segments a second.
  constexpr MediaLateness::SoundPace kSound{200'000, 50};
  const struct {
    const char* shape;
    std::optional<Path> path;
    std::size_t bytes;
    bool takes;
  } cases[] = {
      {"a kernel that cannot say", std::nullopt, 842'000, true},
      {"an idle LAN path", shaped(0.001, 100, 0), kPicture, true},
      // Its acknowledgements make room within a millisecond.
      {"the same path with its window in flight", shaped(0.001, 100, 95), kPicture, true},
      {"a lossy path timing out", shaped(0.001, 100, 0, 0, 2, 0), kPicture, false},
      {"a lossy path recovering segments", shaped(0.001, 100, 3, 0, 0, 3), kPicture, false},
      // 160 segments a second: a larger picture alone takes a quarter of a second.
      {"a slow path, a larger picture", shaped(0.05, 8, 8), 60'000, false},
      {"a slow path", shaped(0.05, 8, 8), kPicture, true},
      {"a 3 s round trip, window free", shaped(3, 1500, 0), kPicture, true},
      // Acknowledgements of the round trip's sound in flight make room for
      // the sound that follows the picture.
      {"a 3 s round trip, window four fifths in flight", shaped(3, 1500, 1200), kPicture, true},
      {"a 3 s round trip, a key picture larger than the window", shaped(3, 300, 0), 842'000, false},
      {"a 3 s round trip, a window less than the round trip's sound", shaped(3, 420, 0), kPicture, false},
      // The window full of the sound in flight: its acknowledgements, 150
      // segments a second, carry the picture in 0.16 s, but not what the
      // socket still holds before it, nor a larger picture.
      {"a 3 s round trip, a window the sound in flight fills", shaped(3, 450, 450), kPicture, true},
      {"a 3 s round trip, the same window with bytes not sent yet", shaped(3, 450, 450, 20'000), kPicture, false},
      {"a 3 s round trip, nearly the same window, a larger picture", shaped(3, 460, 450), 60'000, false},
      // TCP keeps a window of half as much again as the sound uses: room
      // for the picture now and for the sound as its own acknowledgements come.
      {"a 3 s round trip, a window half as much again as the sound in flight", shaped(3, 675, 450), kPicture, true},
      {"a path too slow for the sound alone", shaped(0.5, 60, 0), kPicture, false},
      // Paced by the kernel at 140 kB a second: the picture takes a quarter
      // of a second however large the window; at 250 kB a second, 0.14 s.
      {"a 3 s round trip, window free, paced", paced(shaped(3, 1500, 0), 140'000), kPicture, false},
      {"a 3 s round trip, window free, paced faster", paced(shaped(3, 1500, 0), 250'000), kPicture, true},
      {"the same behind bytes not sent yet", paced(shaped(3, 1500, 0, 20'000), 250'000), kPicture, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MediaLateness::takesWithin(c.path, c.bytes, kSound, 0.2), c.takes) << c.shape;
  }
}

// Where the sound comes in small packets each takes a segment of its own,
// so the window it fills is counted in packets, not bytes: the studio's
// 20 ms test blocks (973 bytes) against the same bytes in full segments.
TEST(MediaLateness, SoundInSmallPacketsFillsTheWindowPacketByPacket) {
  const MediaLateness::SoundPace small{48'650, 50};  // 50 segments a second
  const MediaLateness::SoundPace full{48'650, 0};    // as if in full segments: 34
  // Behind a 3 s round trip the round trip's sound and the picture overflow
  // the window when the sound is counted packet by packet.
  const auto path = shaped(3, 160, 100);
  EXPECT_FALSE(MediaLateness::takesWithin(path, 34'000, small, 0.2));
  EXPECT_TRUE(MediaLateness::takesWithin(path, 34'000, full, 0.2));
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

// Of what was sent again, what was lost: a segment the peer says it had
// already (a retransmission timeout shorter than a long path's first round
// trips) was not, whatever the counters' wrap.
TEST(MediaLateness, TheShareLostBetweenTwoLooks) {
  const auto counted = [](std::uint32_t sent, std::uint32_t resent, std::uint32_t inVain) {
    Path p;
    p.segmentsSent = sent;
    p.segmentsResent = resent;
    p.segmentsResentInVain = inVain;
    return MediaLateness::Look{0, p};
  };
  const struct {
    const char* what;
    MediaLateness::Look before, now;
    double share;
  } cases[] = {
      {"all sent again in vain", counted(100, 0, 0), counted(400, 3, 3), 0},
      {"one in a hundred lost beside those in vain", counted(0, 0, 0), counted(1000, 14, 4), 0.01},
      {"across the counters' wrap", counted(0xFFFFFF00u, 0xFFFFFFC0u, 0xFFFFFFF0u), counted(0x100u, 0x40u, 0x10u),
       0.1875},
      {"duplicates the path made, not the sender", counted(0, 0, 0), counted(300, 1, 5), 0},
      {"nothing sent at all", counted(500, 5, 0), counted(500, 5, 0), 0},
      {"a kernel that cannot say", {0, std::nullopt}, counted(500, 5, 0), 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(MediaLateness::lostShare(c.before, c.now), c.share) << c.what;
}

// A path's losses drawn segment by segment (seeded), looked at every 50
// segments (a second of sound), as the host looks: from the first look, a
// path losing nothing shows a loss under half a percent once it has sent
// 600 segments and not before, and one losing 1 % or 3 % almost never shows
// it, however long it is watched. Over a stretch of the 600 segments it
// takes to judge, a path losing 1 % mostly shows a loss over half a
// percent, one losing 3 % always, one losing nothing never.
TEST(MediaLateness, ALossIsShownUnderOrOverAShareOnlyOnceEnoughSegmentsSayIt) {
  constexpr double kShare = 0.005;
  constexpr int kSeeds = 400, kLooks = 120, kEach = 50;
  ASSERT_EQ(MediaLateness::segmentsToJudge(kShare), 600u);
  const auto look = [](std::uint32_t sent, std::uint32_t lost) {
    Path p;
    p.segmentsSent = sent;
    p.segmentsResent = lost;
    return MediaLateness::Look{0, p};
  };
  struct Watched {
    int firstUnder = -1;  // the look at which the path was first shown under the share; -1: never
    int over = 0;         // stretches of 600 segments shown over it
  };
  const auto watch = [&](double loss, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::bernoulli_distribution lose(loss);
    Watched got;
    std::uint32_t lost = 0;
    auto stretch = look(0, 0);
    for (int i = 1; i <= kLooks; ++i) {
      for (int s = 0; s < kEach; ++s) lost += lose(random) ? 1 : 0;
      const auto now = look(static_cast<std::uint32_t>(i * kEach), lost);
      if (got.firstUnder < 0 && MediaLateness::lossShownUnder(look(0, 0), now, kShare)) got.firstUnder = i;
      if (i % (600 / kEach) == 0) {
        got.over += MediaLateness::lossShownOver(stretch, now, kShare) ? 1 : 0;
        stretch = now;
      }
    }
    return got;
  };
  constexpr int kStretches = kSeeds * kLooks * kEach / 600;
  const struct {
    double loss;
    int shownUnderAtMost;  // of the seeds
    int shownOverAtLeast;  // of the stretches
    int shownOverAtMost;
  } cases[] = {{0, kSeeds, 0, 0}, {0.01, 2, kStretches * 3 / 4, kStretches}, {0.03, 0, kStretches, kStretches}};
  for (const auto& c : cases) {
    int shownUnder = 0;
    int shownOver = 0;
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
      const auto got = watch(c.loss, seed);
      if (c.loss == 0) {
        EXPECT_EQ(got.firstUnder, 600 / kEach) << "a clean path, seed " << seed;
      }
      shownUnder += got.firstUnder >= 0 ? 1 : 0;
      shownOver += got.over;
    }
    const double percent = 100 * c.loss;
    EXPECT_LE(shownUnder, c.shownUnderAtMost) << "of " << kSeeds << " paths losing " << percent << " %";
    EXPECT_GE(shownOver, c.shownOverAtLeast) << "of " << kStretches << " stretches losing " << percent << " %";
    EXPECT_LE(shownOver, c.shownOverAtMost) << "of " << kStretches << " stretches losing " << percent << " %";
  }
  // Losses the peer says were sent in vain do not count; nor can looks that
  // cannot say show anything.
  auto inVain = look(1000, 40);
  inVain.path->segmentsResentInVain = 40;
  EXPECT_TRUE(MediaLateness::lossShownUnder(look(0, 0), inVain, kShare));
  EXPECT_FALSE(MediaLateness::lossShownOver(look(0, 0), inVain, kShare));
  EXPECT_FALSE(MediaLateness::lossShownUnder({0, std::nullopt}, look(5000, 0), kShare));
  EXPECT_FALSE(MediaLateness::lossShownOver({0, std::nullopt}, look(100, 50), kShare));
}

}  // namespace media_lateness_test
}  // namespace corvel::capture
