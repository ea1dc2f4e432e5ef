// LinkHost's record of one connection and of a passcode line, and its
// timers; private to the host's source files. Everything here belongs to the
// host queue.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <chrono>
#include <deque>

#include "src/capture/link/link_host.h"
#include "src/core/link/link_frame.h"

namespace corvel::capture {

// Seconds on the monotonic clock: the host's own paces (reports, chat, key
// frame requests) run on it, apart from the roster's clock of the passcode rules.
inline double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class LinkHost::Timer : public boost::asio::steady_timer {
 public:
  using boost::asio::steady_timer::steady_timer;
};

struct LinkHost::Peer {
  std::shared_ptr<LinkChannel> channel;
  bool overInternet = false;
  std::optional<InternetHooks> internet;
  std::optional<std::string> address;  // the remote address of a same-network connection
  bool mediaOn = false;
  core::FrameDecoder decoder;
  Phase phase = Phase::hello;
  std::optional<base::Uuid> viewerID;
  std::optional<std::string> watch;
  // Live session delivery.
  std::int64_t seq = 0;
  int pendingUpdates = 0;
  bool fullInFlight = false;
  bool needsFull = false;
  std::optional<core::LiveUpdate> heldUpdate;
  bool heldSessions = false;
  std::vector<std::string> heldComplete;
  // File transfer.
  std::optional<std::pair<std::filesystem::path, FileRequest>> file;
  bool chunkInFlight = false;
  // Live video and sound: one media write at a time; behind it waits at
  // most a few hundred milliseconds of sound (a picture only on an idle line).
  bool mediaBusy = false;
  bool needsKeyframe = true;
  std::deque<std::pair<platform::SharedBytes, double>> media;  // framed packet, seconds of sound in it
  double mediaSound = 0;
  // Messages outside the flow control, handed to the channel and not yet sent.
  std::size_t unread = 0;
  // What this viewer may still send now of chat, and of note changes,
  // counted at the time each message arrived.
  struct Pace {
    double tokens = -1;  // none taken yet: a whole burst
    double at = 0;
    // One more arriving at `when`, at a burst and then `perSecond`; false
    // when it comes too soon.
    bool take(int burst, double perSecond, double when) {
      when = std::max(when, at);
      tokens = tokens < 0 ? burst : std::min<double>(burst, tokens + (when - at) * perSecond);
      at = when;
      if (tokens < 1) return false;
      tokens -= 1;
      return true;
    }
  };
  Pace chat;
  Pace changes;
  // Answers to note changes dropped for their pace: a person who typed a
  // few too fast hears of each, a flood of them of a few a second.
  Pace tooFast;
  // When the host last read from it, and when the message being handled
  // arrived as near as the host can tell (steadySeconds()).
  double readAt = 0;
  double arrivedAt = 0;
  // Where its stream stands: bytes read in all, and what is known of bytes
  // not yet handled, a span at a time: those from `begin` to `end` came
  // between `from` and `to`. A host held up finds more waiting than one
  // read takes; what the next reads find came while it was held up, not
  // as they are read.
  struct Span {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    double from = 0;
    double to = 0;
  };
  std::uint64_t bytesRead = 0;
  std::deque<Span> spans;
  bool behind = false;  // the last read left bytes waiting
  // When the byte before `position` came, as near as the spans tell.
  double arrivalOf(std::uint64_t position) {
    while (spans.size() > 1 && spans.front().end < position) spans.pop_front();
    if (spans.empty()) return readAt;
    const Span& s = spans.front();
    if (position >= s.end) return s.to;
    if (position <= s.begin) return s.from;
    return s.from + (s.to - s.from) * static_cast<double>(position - s.begin) / static_cast<double>(s.end - s.begin);
  }
  // The size of the frame the message being handled came in, as sent.
  std::size_t frameBytes = 0;
  // Liveness: when anything last came from the viewer (steadySeconds()),
  // and the next time it is asked to answer.
  double heardAt = 0;
  WorkItem aliveTimer;
  // How the path looked as the media write in flight began, and the check
  // that the viewer still takes what its path carries.
  MediaLateness::Look mediaBegan;
  WorkItem mediaTimer;
  bool toldPathUnread = false;  // the log said its path cannot be read
  bool toldRetransmitWait = false;  // the log said the kernel keeps doubling its retransmission waits
  // How much its path lost lately, judged a second at a time: no picture
  // goes before `lossyUntil` (steadySeconds()).
  std::optional<MediaLateness::Look> lossLook;
  double lossyUntil = 0;
  // The first look at its path, and whether its transport refused to keep
  // its window over the sound's round trip.
  std::optional<MediaLateness::Look> firstLook;
  bool windowRefused = false;
  // While its window is kept: the look its path's losses are counted from
  // (moved on as each stretch shows none to speak of). Once they showed
  // the path lossy, the window drains as it did, for good.
  std::optional<MediaLateness::Look> windowKeptFrom;
  bool windowDrainsAgain = false;
  bool isClosed = false;
  // Passcode proof.
  std::optional<std::pair<core::PakeStart, std::string>> check;
  struct Expected {
    core::Bytes tag;
    crypto::SessionKey key;
  };
  std::optional<Expected> expected;
  WorkItem checkTimer;
  bool toldInLine = false;
  bool canStreamPast = false;
  // Bounds before admission, and a remembered viewer's key proof.
  std::uint64_t order = 0;  // accepted as the host's n-th connection
  double acceptedAt = 0;    // steadySeconds()
  int messagesRead = 0;
  WorkItem helloTimer;
  WorkItem frameTimer;  // a frame begun must end
  WorkItem codeTimer;   // the viewer asked for its pairing code
  WorkItem lineTimer;   // standing in the pairing line in all
  // A proven hello for an id another admitted connection holds, waiting
  // for that holder to answer (or not) before `contestTimer`.
  std::optional<core::Hello> contested;
  WorkItem contestTimer;
  bool cameForward = false;  // asked because a held wrong code stepped aside for it
  // Called on entering the pairing line, it answered: a viewer's app does
  // within a round trip, a connection that only holds a place does not.
  bool called = false;
  bool answered = false;
  std::optional<std::int64_t> place;      // its place in the pairing line
  std::optional<std::int64_t> toldPlace;  // as last told
  bool placeSending = false;              // a place message not yet taken by the network
  std::optional<core::Hello> challengedHello;
  core::Bytes nonce;
  // An admitted same-network session connection: what its viewer's video
  // hello must present.
  core::Bytes videoToken;
};

struct LinkHost::PasscodeLine {
  bool overInternet = false;
  std::deque<PeerPtr> waiting;
  PeerPtr current;
  WorkItem wake;
};

}  // namespace corvel::capture
