// Whether a media connection whose write has waited is held back by its
// viewer or by its path, judged by what the kernel measures of the path.
//
// A write to a viewer on a lossy path waits on retransmissions and their
// back-off, and one on a long path waits a round trip of seconds for every
// window of data (slow start again after every loss): that is what the path
// allows, and the viewer still takes what comes. A viewer that takes
// nothing (not reading, its process stopped) is seen another way: its
// buffer is full, its window offers less than one segment (the kernel may
// still open a few bytes as it packs what it holds), and the host's sending
// waits on that window. So the host closes a media connection once the
// viewer's window has held a write back for `mediaStuck` seconds and still
// offers less than a segment, however long the
// path made the write wait besides; and where the transport cannot say (no
// TCP), a write that waits `mediaStuck` in all is enough. A path that
// carries nothing at all is not judged here: TCP's retransmissions back off
// for as long as such a path may still come back (a lossy one goes quiet
// for tens of seconds), and a viewer whose path is gone stops answering on
// its session connection, which lets it go with its media connection.
//
// Pure: the caller takes the looks and keeps them; the host queue by use.
#pragma once

#include <cstddef>
#include <optional>

#include "src/capture/link/link_host_budget.h"
#include "src/platform/net/tcp_connection.h"

namespace corvel::capture {

struct MediaLateness {
  // A look at the connection: when (seconds on the monotonic clock) and
  // what its transport said of the path then.
  struct Look {
    double at = 0;
    std::optional<platform::TcpConnection::Path> path;
  };
  enum class Verdict {
    keep,          // look again after `again` seconds
    takesNothing,  // the viewer's window held the write back for `mediaStuck`
  };
  struct Judgement {
    Verdict verdict = Verdict::keep;
    double again = 0;
    friend bool operator==(const Judgement&, const Judgement&) = default;
  };

  // `began`: the look as the write in flight began; `now`: this look.
  static Judgement judge(const Look& began, const Look& now, const LinkHostBudget& budget);

  // The share of the segments sent between two looks at a path that were
  // sent again; 0 where the looks cannot say.
  static double resentShare(const Look& before, const Look& now);
  // The share of them that were lost: sent again, less those the peer said
  // it had already; 0 where the looks cannot say.
  static double lostShare(const Look& before, const Look& now);
  // Whether the segments sent between two looks show that the path loses
  // under `share` of them: their losses, with a margin for chance, stay
  // under it. A count of losses says little until it is several: no loss in
  // n segments says only that the path loses under about 3/n (wrong one
  // time in twenty), so at half a percent it takes 600 segments without
  // one, and two round trips of a 50-packet sound on a 3 s path (300) can
  // never show it. A path that loses twice the share passes only by a
  // chance of a few in a thousand.
  static bool lossShownUnder(const Look& before, const Look& now, double share);
  // Whether they show that it loses more than `share`: more lost than that
  // share of them, or of the segments it takes to show a loss under it,
  // whichever is more (so that a loss or two on a path that keeps under it
  // does not count).
  static bool lossShownOver(const Look& before, const Look& now, double share);
  // The segments it takes to show a loss under `share` where there is none.
  static std::uint32_t segmentsToJudge(double share);

  // The live sound's pace on a media connection: framed bytes and packets a
  // second (each packet is written, and so sent, on its own).
  struct SoundPace {
    double bytesPerSecond = 0;
    double packetsPerSecond = 0;
  };

  // Whether the path takes `bytes` more (a picture) behind what its socket
  // already holds without holding the sound written after them for longer
  // than `seconds`. Sound written after a picture goes once the picture's
  // last segment has gone: at once when the window (the smaller of the
  // congestion window and the viewer's) has room for it, else as the
  // acknowledgements of the segments in flight make room, a window each
  // round trip, and no faster than the kernel paces the connection, where
  // it does. The sound in flight makes room for the sound that follows
  // it as it is acknowledged, so over the round trip the picture goes in the
  // window must carry the picture and that round trip's sound. A path still
  // recovering lost segments takes nothing more in time. True where the
  // transport cannot say.
  static bool takesWithin(const std::optional<platform::TcpConnection::Path>& path, std::size_t bytes,
                          const SoundPace& sound, double seconds);
};

}  // namespace corvel::capture
