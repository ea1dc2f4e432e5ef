// Viewers that fill the room's seats and write notes exactly at the pace a
// viewer may, for the client room's hostile-load suites: each is a raw link
// client from an address of its own (127.0.1.x) admitted with the passcode,
// on a thread of its own, that follows the live session as the program's
// viewer does (it answers the studio's questions, checks the numbering of
// the updates and asks for a fresh snapshot on a gap) and records what it
// was sent and when: its notes in the order sent, when each live message
// and each chat line reached it. A seat may come back as a new viewer (a
// new id, as a new pairing brings) every few seconds.
//
// Threads: each seat runs on its own thread; Seat's record is read under its
// lock, or after the thread has ended.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/app/room/testing/hostile_studio.h"
#include "src/core/link/link_frame.h"
#include "src/link_crypto/passcode_exchange.h"

namespace corvel::app::testing::hostile {

// What one seat did and saw (seconds since the test's epoch).
struct SeatRecord {
  std::vector<std::string> sent;            // note texts, in the order sent
  std::map<std::string, double> chatAt;     // chat text → when it reached the seat
  std::vector<double> admittedAt;           // each admission (one per id)
  std::vector<double> fullAfterWelcome;     // seconds from each welcome to its first full
  std::vector<double> liveAt;               // when each full, and each update in sequence, arrived
  int resyncs = 0;                          // updates out of sequence
  std::size_t bytes = 0;
  std::map<std::string, core::NoteRefusal> notesRefused;  // note text → the studio's answer
  bool refused = false;                     // the studio turned it away or closed it
  std::string why;
};

struct SeatOptions {
  int machine = 0;           // its address: machine(machine)
  std::string tag;           // begins each of its notes' texts
  std::size_t noteBytes = 8 * 1024;
  bool escaped = false;      // its notes are text that JSON writes escaped
  double notesPerSecond = 2;
  double rejoinEvery = 0;    // > 0: leaves and comes back with a new id this often (seconds)
};

// A note's text: the tag, its number, and filler to the full size.
inline std::string seatNote(const SeatOptions& o, int n) {
  std::string text = o.tag + " " + std::to_string(n) + " ";
  // Characters JSON writes as six ("\u0001"), or plain letters.
  text.resize(o.noteBytes, o.escaped ? '\x01' : 'n');
  text.back() = '.';
  return text;
}

class Seat {
 public:
  // Times are seconds since `epoch`, which the test shares with its own.
  Seat(SeatOptions options, std::uint16_t port, std::string room, std::string passcode, Clock::time_point epoch)
      : options_(std::move(options)),
        port_(port),
        room_(std::move(room)),
        passcode_(std::move(passcode)),
        start_(epoch) {}

  // Runs until `stop`; notes go out at the pace from the first admission on.
  void run(const std::atomic<bool>& stop) {
    int id = 0;
    int note = 0;
    double nextNote = -1;
    double leaveAt = 0;
    while (!stop) {
      if (!join(++id, stop)) {
        std::this_thread::sleep_for(200ms);
        continue;
      }
      if (nextNote < 0) nextNote = now();
      leaveAt = options_.rejoinEvery > 0 ? now() + options_.rejoinEvery : 1e18;
      while (!stop && fd_ >= 0 && now() < leaveAt) {
        if (now() >= nextNote) {
          const std::string text = seatNote(options_, ++note);
          const auto noteID = base::Uuid::random();
          {
            std::lock_guard guard(lock);
            record.sent.push_back(text);
            texts_[noteID] = text;
          }
          {
            std::lock_guard guard(lock);
            waiting_.insert(noteID);
          }
          send(M{M::AddNote{core::NoteRequest(noteID, text, 1)}});
          // Exactly at the pace: the next is due a period after this one was.
          nextNote += 1 / options_.notesPerSecond;
        }
        read(std::min(nextNote, leaveAt) - now());
      }
      // A viewer that leaves hears first what became of the notes it sent:
      // an answer to a connection already closed reaches nobody, so a note
      // still on its way would look lost. The studio answers in well under
      // a second on a busy machine; one that keeps a note unanswered for
      // ten seconds is caught by the count of what was kept or answered.
      const double lingerUntil = now() + 10;
      while (!stop && fd_ >= 0 && now() < lingerUntil && unanswered() > 0) read(lingerUntil - now());
      closeConnection();
    }
  }

  SeatRecord snapshot() {
    std::lock_guard guard(lock);
    return record;
  }

  std::mutex lock;
  SeatRecord record;

 private:
  double now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  // Admission with the passcode and a fresh id; false when the studio turned it away.
  bool join(int n, const std::atomic<bool>& stop) {
    fd_ = capture::testing::connectFrom(machine(options_.machine), port_);
    if (fd_ < 0) return false;
    decoder_ = core::FrameDecoder();
    crypto::ViewerExchange exchange(passcode_, room_, core::ChannelBinding::lan());
    send(M{exchange.start()});
    std::optional<crypto::ViewerExchange::Finish> finished;
    const base::Uuid id = strangerID(options_.machine, n);
    welcomedAt_.reset();
    following_ = false;
    {
      std::lock_guard guard(lock);
      waiting_.clear();
    }
    const double deadline = now() + 20;
    while (!stop && fd_ >= 0 && now() < deadline && !welcomedAt_) {
      for (auto& message : read(deadline - now())) {
        if (const auto* reply = std::get_if<core::PakeReply>(&message.value)) {
          finished = exchange.finish(*reply);
          if (!finished) break;
          send(M{M::PakeConfirm{finished->confirm}});
          send(M{core::Hello{id, "Seat " + options_.tag, "Seat", core::Channel::session, core::LinkMessage::protocolVersion, room_}});
        }
      }
    }
    if (!welcomedAt_) {
      closeConnection();
      return false;
    }
    return true;
  }

  void send(const M& message) {
    const auto bytes = core::Framing::encode(message);
    std::size_t at = 0;
    while (fd_ >= 0 && at < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) {
        lost("its connection broke while sending");
        return;
      }
      at += static_cast<std::size_t>(n);
    }
  }

  // Reads and handles what comes within `seconds`, returning once some
  // messages came; returns them.
  std::vector<M> read(double seconds) {
    std::vector<M> out;
    const auto end = Clock::now() + std::chrono::duration<double>(std::max(0.0, seconds));
    do {
      if (fd_ < 0) return out;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left))) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) {
        lost("the studio closed its connection");
        return out;
      }
      std::vector<M> messages;
      try {
        messages = decoder_.feed(core::ByteView(buffer_.data(), static_cast<std::size_t>(n)));
      } catch (const std::exception& e) {
        lost(std::string("it was sent a frame it cannot read: ") + e.what());
        return out;
      }
      std::lock_guard guard(lock);
      record.bytes += static_cast<std::size_t>(n);
      for (auto& m : messages) {
        handle(m);
        out.push_back(std::move(m));
      }
    } while (out.empty() && Clock::now() < end);
    return out;
  }

  // Under the lock.
  void handle(const M& message) {
    const double t = now();
    switch (message.kind()) {
      case M::Kind::welcome:
        welcomedAt_ = t;
        record.admittedAt.push_back(t);
        break;
      case M::Kind::challenge:
        sendLocked(M{M::Proof{}});
        break;
      case M::Kind::full:
        for (const auto& n : std::get<M::LiveFull>(message.value).full.data.notes) waiting_.erase(n.id);
        if (welcomedAt_ && !following_) record.fullAfterWelcome.push_back(t - *welcomedAt_);
        following_ = true;
        expected_ = 1;
        live(t);
        break;
      case M::Kind::update: {
        if (!following_) break;
        const auto& u = std::get<M::Update>(message.value).update;
        for (const auto& n : u.noteChanges) waiting_.erase(n.id);
        if (u.notes) {
          for (const auto& n : *u.notes) waiting_.erase(n.id);
        }
        if (u.seq != expected_) {
          ++record.resyncs;
          following_ = false;
          sendLocked(M{M::Resync{}});
          break;
        }
        ++expected_;
        live(t);
        break;
      }
      case M::Kind::chat:
        record.chatAt.emplace(std::get<M::Chat>(message.value).message.text, t);
        break;
      case M::Kind::noteRefused: {
        const auto& r = std::get<M::NoteRefused>(message.value);
        if (const auto it = texts_.find(r.id); it != texts_.end()) record.notesRefused[it->second] = r.reason;
        waiting_.erase(r.id);
        break;
      }
      default:
        break;
    }
  }

  void live(double t) { record.liveAt.push_back(t); }

  std::size_t unanswered() {
    std::lock_guard guard(lock);
    return waiting_.size();
  }

  void sendLocked(const M& message) {
    const auto bytes = core::Framing::encode(message);
    if (fd_ >= 0) ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void lost(const std::string& why) {
    {
      std::lock_guard guard(lock);
      record.refused = true;
      if (record.why.empty()) record.why = why;
    }
    closeConnection();
  }

  void closeConnection() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  SeatOptions options_;
  std::uint16_t port_;
  std::string room_;
  std::string passcode_;
  Clock::time_point start_;
  int fd_ = -1;
  core::FrameDecoder decoder_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(256 * 1024);
  std::optional<double> welcomedAt_;
  std::map<base::Uuid, std::string> texts_;  // under the lock
  // Notes sent on this connection that are neither seen kept nor answered; under the lock.
  std::set<base::Uuid> waiting_;
  bool following_ = false;
  std::int64_t expected_ = 1;
};

}  // namespace corvel::app::testing::hostile
