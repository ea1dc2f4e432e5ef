// Everything a party the room has not admitted can make the link host hold,
// and what an admitted viewer may send, change, leave unread or fall
// silent for: one table, with the values the studio runs with, read by
// every handler of the host.
//
// Strangers reach the host on the same network by connecting to its port,
// so each of their connections costs a descriptor, buffers, a deadline and
// a line in the pairing line. The host bounds each of these the way an SSH
// server bounds logins and a web server a request: a cap on connections in
// all and per address, a deadline for every phase and for a frame in flight,
// a cap on what one of them may make it buffer or read, and main-thread work
// that does not grow with them. Admitted viewers stand outside the
// strangers' budget (their video connection leaves it at its hello), and so
// do internet channels, which the internet host bounds before it hands them
// in. When the budget is full a new connection is still taken: it displaces
// a waiting stranger (below), so strangers never refuse the room to an
// admitted viewer's video or to a viewer that brings the passcode.
//
// Admitted viewers are people: what they send is what a person types or
// clicks, at a person's pace, and each kind is held to that (a longer field,
// or a frame larger than any message, closes the connection with a log
// line); what changes the session comes at a person's pace too, and a
// viewer keeps a bounded number of notes. An admitted viewer that stops
// answering (its network gone without a word, its process stopped) is let
// go, so its seat is free again within half a minute; and a slow viewer's
// live picture and sound stay within about a second of live.
//
// The room as a whole has a budget of its own, because a viewer's does not
// bound it: a viewer chooses its id and every pairing brings a new one, and
// eight seats each within their pace add up. What all viewers together may
// make the session hold is bounded (their notes, by number and by the bytes
// JSON writes of them, whatever ids wrote them); what one change costs to
// send is that change (an update carries the notes that changed, never the
// whole list, and the whole session goes only to a viewer that joins or asks
// again); what the main thread does per change does not grow with the
// session; and the session is saved at most every few seconds, after a
// recording as while it runs. A viewer's pace is counted as its notes
// arrive, not when a busy host gets to reading them.
//
// The passcode line's own times (`lineWait`, `proofTimeout`) and the spacing
// of wrong passcodes and pairing codes come with the host's options: they
// are the room's passcode rules.
//
// Plain values; whoever makes the host may scale the times together (tests do).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvel::capture {

struct LinkHostBudget {
  // ---- Connections on the same network not admitted yet -----------------------------------
  // In all, and from one address. When all are taken, a newcomer from an
  // address under its own cap displaces one waiting stranger: from the
  // address that holds the most, one that has said nothing yet (or only asked
  // for a key check) before one in a line, the oldest first. The stranger
  // asked for its code, the one proving the passcode and one that has proven
  // it are never displaced: their own deadlines end them.
  int connections = 64;
  int connectionsPerAddress = 4;
  // Nor is a connection that has not yet had this long (seconds) to say its
  // first message: a viewer speaks at once, but its words may wait behind a
  // flood of other connections before the host reads them.
  double firstWords = 1;
  // How long (seconds) the connections an address made count against it
  // when a waiting stranger must make room: an address that keeps coming
  // back makes room before one that came once. Each counts less as it ages,
  // by e each this long.
  double arrivalMemory = 600;

  // ---- Time, in seconds -----------------------------------------------------------------------
  // From the connection to its hello or passcode start; from a key
  // challenge to its proof; from a proven passcode to the session hello.
  double hello = 10;
  // A frame begun before admission is complete within this (a byte a second
  // does not keep a connection).
  double frame = 10;
  // The viewer asked for its pairing code sends one. Four digits read off
  // the recording machine's screen take seconds; one that lets its turn pass
  // goes to the end of the line with its code, and the next is asked. Turns
  // go round the sources of the line (an address, its /24 or /64), so a
  // viewer waits about one turn for each source asked less lately than its
  // own, never for every stranger one source puts in the line, and one whose
  // turn passed has its next after one of each other source. Strangers that
  // never answered the host's call on entering the line (a viewer's app
  // answers at once) stand behind all that did, so a machine holding the
  // line from many addresses with silent hellos costs a viewer at most the
  // turn being had when it came.
  double askedCode = 10;
  // Standing in the pairing line in all, queued or waiting for a recording
  // to end; the viewer is then told the line is busy and comes back by
  // itself.
  double pairingLine = 600;

  // ---- Memory and reading --------------------------------------------------------------------
  // The largest frame read before admission.
  std::uint32_t frameBytes = 64 * 1024;
  // The messages read before admission: a viewer needs a handful (hello,
  // the passcode's two, a key proof, its code).
  int messages = 16;

  // ---- Main-thread work -----------------------------------------------------------------------
  // Roster reports (and the join request they carry) reach the application
  // at most once in this interval; one after a quiet spell goes at once.
  double reportInterval = 0.25;

  // ---- What an admitted viewer may leave unread --------------------------------------------------
  // Messages outside the live session's own flow control (chat, lists,
  // notices, a past session) queued on one connection and not yet taken by
  // the network: beyond this the viewer is not reading, and its connection
  // is closed. One message is always let through, however large.
  std::size_t unreadBytes = 8 << 20;
  // Sound queued on one video connection, in seconds; the oldest goes first.
  // Pictures wait for nothing: one not taken at once is dropped.
  double unreadSound = 0.3;
  // Chat lines from one viewer: a burst, then a steady rate; lines beyond
  // it are dropped (no person types faster).
  int chatBurst = 8;
  double chatPerSecond = 2;

  // ---- What an admitted viewer may send --------------------------------------------------------
  // Everything a viewer sends is what a person typed or clicked: the largest
  // frame read from it is the strangers' `frameBytes` (a note at its longest,
  // escaped, fits), begun frames end within `frame`, and each kind's fields
  // are held to what a person writes. Anything larger closes the connection
  // with a log line: no honest viewer sends it.
  std::size_t textBytes = 8 * 1024;  // a note's text, a chat line
  std::size_t nameBytes = 1024;      // a viewer's name (the roster shows forty characters)
  std::size_t folderBytes = 1024;    // a session folder or file name it asks for
  // Notes added, edited and deleted: a burst, then a person's pace, like
  // chat; each changes the session the studio records. Beyond it they are
  // dropped with a log line, and the viewer is told.
  int changeBurst = 8;
  double changesPerSecond = 2;

  // ---- The room as a whole -----------------------------------------------------------------------
  // Viewers' notes one session may hold, whoever wrote them and under
  // whatever ids: this many, and this many bytes of them as their viewers
  // sent them (room_notes.h: the frame as it came, escapes and all, and at
  // least what the note takes in the session). With them the session's
  // whole state stays far below the largest frame (64 MiB), so a viewer that
  // joins can always be sent it, in well under a second on the same network.
  // Each viewer may hold one seat's part of each: a thousand notes (one who
  // wrote a note a minute through a three-hour show would have 180) and
  // half a megabyte; and what the viewers in the room have not used of their
  // parts is kept for them, so a few viewers, or one under many ids, take
  // from nobody who is there. A note past a bound, or an edit that would
  // take a note past one, is not taken, and its viewer is told why (the
  // operator too when the room's notes are full). Notes held are never
  // dropped to make room.
  int roomNotes = 8000;
  std::size_t roomNoteBytes = 4 << 20;
  int seats = 8;  // the roster's seats
  std::size_t shareBytes() const { return roomNoteBytes / static_cast<std::size_t>(seats); }
  int shareNotes() const { return roomNotes / seats; }
  // The session with viewers' notes in it is saved at most this often
  // (seconds), after a recording as during one.
  double notesSaveEvery = 5;
  // What else the room holds for viewers as a whole is bounded where it is
  // kept: the room's list keeps the viewers that left, the newest
  // `Roster::keptDisconnected`, not every id seen; the chat keeps its newest
  // lines. An update carries what changed in half a second (at most every
  // seat's burst of notes); the whole session, bounded by the above, goes
  // to a viewer that joins or asks again, encoded once for all of them.

  // ---- Liveness --------------------------------------------------------------------------------
  // An admitted viewer is asked to answer every `keepAlive` seconds, and one
  // not heard from for `silence` seconds (its network gone without a word,
  // its process stopped) is let go and its seat freed. A connection that
  // proved the passcode (not a key of the id) for an id an admitted
  // connection holds waits while the holder is asked by the same rule: one
  // heard from after it was asked keeps its id; one silent for `silence`
  // gives it up to the newcomer.
  double keepAlive = 5;
  double silence = 25;

  // ---- Live picture and sound ---------------------------------------------------------------------
  // Bytes a media connection's socket may hold that the network has not
  // taken yet: a quarter second of a slow viewer's path (32 kB a second).
  // With the host's own short line this keeps its picture and sound within
  // about a second of live; a fast path drains it many times a second.
  int mediaUnsentBytes = 8 * 1024;
  // A media connection whose viewer has taken nothing, not even its sound,
  // for this long (seconds) while its path could carry it is closed. What
  // the path holds back is the path's (a write waiting on retransmissions
  // or on a round trip of seconds, as the kernel measures them): only the
  // time the viewer's own window held the host back counts.
  double mediaStuck = 4;
  // Sound first: a picture goes onto a media connection only when its path,
  // at the pace it is allowed now (TCP's window and the viewer's, the room
  // acknowledgements make, and the kernel's pacing, as the kernel has them),
  // takes it and what its socket holds within this long (seconds). Sound written after a picture waits behind
  // it, so no longer than this, well inside what the host's sound line
  // holds (`unreadSound`). On a path too slow or too lossy for a picture,
  // the viewer hears the sound and sees the next picture that fits, from a
  // key picture on.
  double pictureHold = 0.2;
  // Nor while the path loses much: where more than this share of the
  // segments of a second had to be sent again, retransmissions are lost in
  // turn and the stream waits on timeouts, so a picture's segments would
  // hold the sound behind them for seconds. Pictures wait until the path
  // has lost less for `pictureLossMemory` seconds.
  double pictureLoss = 0.05;
  double pictureLossMemory = 5;
  // A media connection's window is kept over the round trip of sound it
  // carries (no draining to four segments to measure a long path, which
  // stops the sound for a round trip or two) once, over two round trips, no
  // more than this share of its segments had to be sent again; it drains
  // again for good once a stretch of segments long enough to say so shows
  // it loses more: a window that is kept only shrinks for a loss, so on a path
  // that loses more it would carry less than the draining one. 0: never kept.
  double windowLoss = 0.005;

  friend bool operator==(const LinkHostBudget&, const LinkHostBudget&) = default;
};

// What a viewer's note takes in the session: its text and author as JSON
// writes them (a character it must escape takes two bytes or six), and the
// rest of the note's record. What it costs the room is room_notes.h's.
inline std::size_t writtenBytes(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') n += 2;
    else if (u < 0x20) n += 6;
    else n += 1;
  }
  return n;
}
inline std::size_t noteBytes(std::string_view text, std::string_view author) {
  return writtenBytes(text) + writtenBytes(author) + 256;
}

}  // namespace corvel::capture
