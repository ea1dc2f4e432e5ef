// Viewers that write notes into the client room over the wire as an
// attacker would: each admitted with the room's passcode from an address of
// its own, sending "addNote" frames the test writes itself (its own JSON,
// its own escapes), at the pace a viewer may, and keeping what it sent, in
// bytes as they left it, and what the studio answered. The room's bounds
// are the user's numbers, written here, not read from the product.
//
// Test thread only; the studio's main thread is pumped between sends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "src/base/main_thread.h"
#include "src/capture/link/testing/source_client.h"
#include "src/core/link/channel_binding.h"
#include "src/core/link/room_link.h"
#include "src/core/session/session_data.h"
#include "src/link_crypto/passcode_exchange.h"

namespace corvel::app::testing::notes {

using M = core::LinkMessage;

// The room as its user was promised it: four megabytes of viewers' notes
// for its eight seats, half a megabyte a viewer; a note at most 8 KiB of text.
constexpr std::size_t kRoomBytes = 4 << 20;
constexpr std::size_t kSeats = 8;
constexpr std::size_t kShareBytes = kRoomBytes / kSeats;
constexpr std::size_t kLongestText = 8 * 1024;

// The address of the writers' machine `i`: 127.0.2.2, 127.0.2.3, … (the
// real viewers connect from 127.0.0.1).
inline std::string machine(int i) { return "127.0.2." + std::to_string(2 + i % 200); }

// A viewer id of machine `m`, the `n`-th it makes up.
inline base::Uuid writerID(int m, int n) {
  char id[40];
  std::snprintf(id, sizeof id, "EEEEEEEE-%04d-4000-8000-%012d", m % 10000, n);
  return *base::Uuid::parse(id);
}

// A session connection from `source` admitted with the room's passcode as
// `id`; none when the studio did not let it in.
inline std::unique_ptr<capture::testing::SourceClient> admitted(const std::string& source, std::uint16_t port,
                                                                const core::RoomAccess& access, const base::Uuid& id) {
  auto session = std::make_unique<capture::testing::SourceClient>(source, port);
  crypto::ViewerExchange exchange(*access.passcode, access.room, core::ChannelBinding::lan());
  session->send(M{exchange.start()});
  auto reply = session->next({M::Kind::pakeReply}, std::chrono::seconds(10));
  if (!reply) return nullptr;
  auto finished = exchange.finish(std::get<core::PakeReply>(reply->value));
  if (!finished) return nullptr;
  session->send(M{M::PakeConfirm{finished->confirm}});
  session->send(M{core::Hello{id, "Mallory", "Mallory's Mac", core::Channel::session, M::protocolVersion, access.room}});
  // An id another connection holds is let go only once that one has been
  // silent for a viewer's whole allowance (25 s).
  const auto answer = session->next({M::Kind::welcome, M::Kind::refused}, std::chrono::seconds(40));
  if (!answer || answer->kind() != M::Kind::welcome) return nullptr;
  return session;
}

// A JSON string by the grammar: the quote, the backslash and every control
// character escaped (the short forms where JSON has them), the rest as is.
inline std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// One link frame around `json`: its length in four bytes, big-endian.
inline core::Bytes frameOf(const std::string& json) {
  const auto n = static_cast<std::uint32_t>(json.size());
  core::Bytes out(4 + json.size());
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  std::copy(json.begin(), json.end(), out.begin() + 4);
  return out;
}

inline core::Bytes addNoteFrame(const base::Uuid& id, const std::string& text) {
  return frameOf("{\"anchorTime\":1,\"id\":\"" + id.string() + "\",\"text\":" + jsonString(text) + ",\"type\":\"addNote\"}");
}

// Note texts of the longest a viewer may write, drawn from a seed: of
// characters JSON must escape (the quote, the backslash, control characters,
// most of them six bytes on the wire), or of plain letters. A visible
// character at each end, since the studio trims white space.
inline std::string drawnText(std::mt19937& rng, bool escaped, std::size_t size = kLongestText) {
  std::string text(size, 'x');
  for (std::size_t i = 1; i + 1 < size; ++i) {
    if (escaped) {
      const int pick = static_cast<int>(rng() % 34);
      text[i] = pick == 32 ? '"' : pick == 33 ? '\\' : static_cast<char>(pick == 0 ? 1 : pick);
    } else {
      text[i] = static_cast<char>('a' + rng() % 26);
    }
  }
  return text;
}

// One viewer's connection (ids may change as it comes back).
struct Writer {
  int machine = 0;
  std::unique_ptr<capture::testing::SourceClient> link;
  base::Uuid id;
  // Every note it sent: its frame's size as sent, and its text; and the
  // studio's answers of notes it did not take.
  std::map<base::Uuid, std::size_t> sentBytes;
  std::map<base::Uuid, std::string> texts;
  std::map<base::Uuid, core::NoteRefusal> refused;
  std::vector<base::Uuid> order;
  std::optional<std::chrono::steady_clock::time_point> nextAt;
  int sentOnThisLink = 0;

  // Admitted with the passcode as `id`; false when the studio did not let it in.
  bool join(std::uint16_t port, const core::RoomAccess& access, const base::Uuid& as) {
    link.reset();
    link = admitted(notes::machine(machine), port, access, as);
    if (!link) return false;
    id = as;
    sentOnThisLink = 0;
    nextAt.reset();
    return true;
  }

  // Sends one note now if the pace lets it (a burst of eight, then one
  // every 0.55 s, within the two a second a viewer may).
  bool sendIfDue(std::mt19937& rng, bool escaped, std::size_t size = kLongestText) {
    const auto now = std::chrono::steady_clock::now();
    if (!link || (nextAt && now < *nextAt)) return false;
    const auto note = base::Uuid::random();
    const auto text = drawnText(rng, escaped, size);
    const auto frame = addNoteFrame(note, text);
    link->send(frame);
    sentBytes[note] = frame.size();
    texts[note] = text;
    order.push_back(note);
    ++sentOnThisLink;
    nextAt = now + (sentOnThisLink < 8 ? std::chrono::milliseconds(0) : std::chrono::milliseconds(550));
    return true;
  }

  // Takes the studio's answers that have come.
  void read() {
    if (!link) return;
    while (auto m = link->next({M::Kind::noteRefused}, std::chrono::milliseconds(0))) {
      const auto& r = std::get<M::NoteRefused>(m->value);
      refused[r.id] = r.reason;
    }
  }
  bool wasRefused() const { return !refused.empty(); }
};

// Pumps the studio's main thread for a moment.
inline void pump(double seconds) {
  base::MainThread::runUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

// The notes of `viewer` (an author id) in `notes`.
inline std::map<base::Uuid, std::string> notesOf(const std::vector<core::Note>& notes, const base::Uuid& viewer) {
  std::map<base::Uuid, std::string> out;
  for (const auto& n : notes) {
    if (n.authorID == viewer) out[n.id] = n.text;
  }
  return out;
}

}  // namespace corvel::app::testing::notes
