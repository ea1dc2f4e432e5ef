// How the live speaker tracker turns a diarizer update into speaker spans.
#include "src/capture/speaker_tracker.h"

#include <gtest/gtest.h>

namespace corvel::capture {
namespace {

voxlet::DiarizerSegment segment(int64_t slot, int64_t from, int64_t to, bool final) {
  return voxlet::DiarizerSegment(slot, from, to, final, 0.08f);
}

TEST(SpeakerTracker, SpansOfAnUpdate) {
  struct Case {
    const char* name;
    std::vector<voxlet::DiarizerSegment> finalized, tentative;
    std::vector<SpeakerSpan> spans;
  };
  // In the first case the finalized segment starts later (frame 10) than the tentative one (frame
  // 5), so joining the lists without sorting would fail. Frame 5 times 0.08f, widened to double,
  // is 0.3999999761581421 rather than 0.4.
  const std::vector<Case> cases = {
      {"sorted by start, times in single precision",
       {segment(1, 10, 20, true)},
       {segment(0, 5, 12, false)},
       {{0, 0.3999999761581421, 0.9599999785423279},
        {1, static_cast<double>(10.0f * 0.08f), static_cast<double>(20.0f * 0.08f)}}},
      {"the same start keeps finalized before tentative",
       {segment(2, 7, 9, true)},
       {segment(3, 7, 30, false)},
       {{2, static_cast<double>(7 * 0.08f), static_cast<double>(9 * 0.08f)},
        {3, static_cast<double>(7 * 0.08f), static_cast<double>(30 * 0.08f)}}},
      {"nothing", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    voxlet::DiarizerTimelineUpdate update;
    update.finalizedSegments = c.finalized;
    update.tentativeSegments = c.tentative;
    // Equality is exact, with no tolerance, so computing the times in double would fail here.
    EXPECT_EQ(SpeakerTracker::spans(update), c.spans);
  }
}

}  // namespace
}  // namespace corvel::capture
