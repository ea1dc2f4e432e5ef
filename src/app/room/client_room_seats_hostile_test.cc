// The client room with every seat taken by viewers that write notes at the
// pace a viewer may: notes of the longest a viewer may write, some of text
// that JSON writes escaped, and a seat that keeps coming back as a new
// viewer (as each new pairing brings a new id), through a recording and on
// after it. While it runs the studio keeps the room live for everyone (each
// seat's live session keeps coming, in sequence; the operator's chat reaches
// every seat; a viewer coming back gets the whole session at once; real
// viewers on this network and over the internet get in within their
// bounds), its main loop keeps its turns and its memory stays bounded; and
// the saved session holds every note a viewer sent at its pace until the
// room's notes were full.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "src/app/room/testing/hostile_studio.h"
#include "src/app/room/testing/paced_seats.h"
#include "src/core/link/link_json.h"
#include "src/core/session/session_data.h"
#include "src/core/session/session_store.h"

namespace corvel::app::testing::hostile {
namespace client_room_seats_hostile_test {

// A person notices a chat line later than this; a viewer that comes in sees
// the session within this of its welcome.
constexpr double kChatSeconds = 2;
constexpr double kFirstStateSeconds = 3;
// While the studio records, a following viewer hears of it at least this often.
constexpr double kSilenceSeconds = 3;
// What every seat at its pace may add to the studio's memory.
constexpr std::int64_t kSeatsGrowthKB = 100 * 1024;

// The session.json most recently written under `root`.
std::optional<std::filesystem::path> newestSession(const std::filesystem::path& root) {
  std::optional<std::filesystem::path> best;
  std::filesystem::file_time_type when{};
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != core::SessionStore::sessionFile) continue;
    const auto t = std::filesystem::last_write_time(it->path(), ec);
    if (!best || t > when) {
      best = it->path();
      when = t;
    }
  }
  return best;
}

// What a text takes as JSON writes it, by JSON's own writer.
std::size_t writtenSize(const std::string& text) { return core::Json(text).dump().size() - 2; }

// What the saved session holds of the seats' notes.
struct Kept {
  std::vector<std::size_t> sent;  // by seat
  std::vector<std::size_t> kept;  // by seat
  std::vector<std::size_t> costs; // by seat, as `cost` counts them
  std::map<std::size_t, std::set<core::NoteRefusal>> reasons;  // by seat that stays: why its notes were turned away
  std::size_t notes = 0;          // viewers' notes in all
  std::size_t cost = 0;           // their text and author as JSON writes them, and the rest of each record
};

// Seats that write notes at their pace through a recording of `during`
// seconds and `after` seconds on, with the operator chatting and real
// viewers coming in, during and after it: the studio's health, what each
// seat heard, and each seat's notes in the saved session (a run of the
// first it sent, none left out in between). The saved session, or none.
std::optional<Kept> seatsThroughARecording(const std::vector<SeatOptions>& options, double during, double after) {
  // The microphones at real time: what a recording itself keeps grows with
  // its length, and is in the baseline (a recording was made before).
  Studio studio(1);
  if (!studio.ok || !studio.recordedSession()) {
    ADD_FAILURE() << "the studio did not start";
    return std::nullopt;
  }
  auto& host = studio.host;
  const auto start = Clock::now();

  // The studio's health over a stretch: its main loop keeps its turns and
  // its memory stays within what the seats may cost.
  const auto healthy = [&](const std::string& when) {
    if (!host.freshHealth()) ADD_FAILURE() << "the studio stopped reporting";
    const auto& health = host.health;
    const auto grew = static_cast<long long>(health.mostRssKB - studio.baseline.rssKB);
    std::fprintf(stderr,
                 "seats at their pace %s: worst stall %.0f ms beyond the control (%.0f ms read: jobs %.0f ms, "
                 "processor %.0f ms, a waiting control %.0f ms), longest pass %.1f ms of processor, memory +%lld kB\n",
                 when.c_str(), health.worstStall, health.worstWallStall, health.worstWork, health.worstCpu,
                 health.worstControl, health.worstBusy, grew);
    ::testing::Test::RecordProperty("seatsWorstStallMs " + when, std::to_string(health.worstStall));
    ::testing::Test::RecordProperty("seatsRssGrowthKB " + when, std::to_string(grew));
    EXPECT_LT(health.worstStall, kStallMs) << when << ": the main loop went that long without a turn (ms)";
    EXPECT_LT(health.worstBusy, kStallMs) << when << ": one pass of the main loop's jobs took that long (ms)";
    EXPECT_LT(grew, kSeatsGrowthKB) << when << ": memory grew that much (kB)";
  };

  std::vector<std::unique_ptr<Seat>> seats;
  for (const auto& o : options) seats.push_back(std::make_unique<Seat>(o, host.port, host.room, *host.passcode, start));

  host.process.write("record");
  if (!host.until([&] { return host["phase"] == "recording"; }, 30)) {
    ADD_FAILURE() << "the studio did not record";
    return std::nullopt;
  }
  const double recording = secondsSince(start);
  Attackers attackers;
  for (auto& seat : seats) attackers.add([s = seat.get()](const std::atomic<bool>& stop) { s->run(stop); });
  EXPECT_TRUE(host.until([&] { return host["admitted"] == std::to_string(seats.size()); }, 30))
      << host["admitted"] << " admitted";

  // The operator chats every five seconds; each line must reach every seat.
  std::vector<std::pair<std::string, double>> pings;  // text, when written (seconds since start)
  const auto chatFor = [&](double seconds) {
    const auto until = secondsSince(start) + seconds;
    host.until(
        [&] {
          if (secondsSince(start) >= 5.0 * static_cast<double>(pings.size() + 1)) {
            pings.emplace_back("ping " + std::to_string(pings.size() + 1), secondsSince(start));
            host.process.write("chat " + pings.back().first);
          }
          return secondsSince(start) >= until;
        },
        seconds + 5);
  };

  // During the recording, from when every seat is in; and after it, from
  // when the stop is done (the stop's own work is not the seats').
  studio.attackStarts();
  chatFor(during);
  studio.viewersGetIn("while every seat writes notes during the recording");
  healthy("during the recording");
  const double stopping = secondsSince(start);
  host.process.write("stop");
  EXPECT_TRUE(host.until([&] { return host["phase"] == "stopped"; }, 30));
  chatFor(3);
  studio.attackStarts();
  chatFor(after);
  studio.viewersGetIn("while every seat writes notes after the recording");
  chatFor(5);
  healthy("after the recording");
  attackers.end();

  // Every seat followed the live session throughout, in sequence, and heard
  // the operator in time; a seat that came back saw the session at once.
  std::vector<SeatRecord> records;
  for (auto& seat : seats) records.push_back(seat->snapshot());
  double worstChat = 0;
  double worstFirst = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    const auto& o = options[i];
    EXPECT_FALSE(r.refused) << o.tag << ": " << r.why;
    EXPECT_EQ(r.resyncs, 0) << o.tag << " was sent updates out of sequence";
    if (o.rejoinEvery == 0) {
      // The recording's words come all along: the longest wait for them
      // while it ran, from when the seat first followed it.
      double silence = 0;
      double last = -1;
      for (const double t : r.liveAt) {
        if (t > stopping) break;
        if (last >= std::max(recording, r.admittedAt.empty() ? 0 : r.admittedAt.front())) silence = std::max(silence, t - last);
        last = t;
      }
      if (last >= 0) silence = std::max(silence, stopping - last);
      EXPECT_LT(silence, kSilenceSeconds) << o.tag << " heard nothing of the recording that long (s)";
    }
    for (const double s : r.fullAfterWelcome) worstFirst = std::max(worstFirst, s);
    // Its last admission may have come just before the end.
    EXPECT_GE(r.fullAfterWelcome.size() + 1, r.admittedAt.size()) << o.tag << " was let in without the session";
    if (o.rejoinEvery > 0) continue;  // out of the room between its ids
    for (const auto& [text, at] : pings) {
      const auto it = r.chatAt.find(text);
      if (it == r.chatAt.end()) {
        ADD_FAILURE() << o.tag << " never heard \"" << text << "\"";
        continue;
      }
      worstChat = std::max(worstChat, it->second - at);
    }
  }
  std::fprintf(stderr, "seats at their pace: chat reached every seat within %.2f s, a viewer that came back saw the "
                       "session within %.2f s of its welcome\n",
               worstChat, worstFirst);
  ::testing::Test::RecordProperty("seatsWorstChatSeconds", std::to_string(worstChat));
  ::testing::Test::RecordProperty("seatsWorstFirstStateSeconds", std::to_string(worstFirst));
  EXPECT_LT(worstChat, kChatSeconds);
  EXPECT_LT(worstFirst, kFirstStateSeconds);
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].rejoinEvery > 0) {
      EXPECT_GE(records[i].admittedAt.size(), 3u) << options[i].tag << " came back as a new viewer too seldom";
    }
  }

  // The saved session, read back once the studio has written every note it
  // holds (it saves them together, a few seconds apart).
  std::optional<core::SessionData> saved;
  std::string holds;
  host.until(
      [&] {
        if (host["notes"] != holds) {
          holds = host["notes"];
          return false;
        }
        const auto file = newestSession(studio.folder.path / "host" / "root");
        if (!file) return false;
        std::ifstream in(*file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        try {
          saved = core::decodeSessionDocument(text.str());
          return std::to_string(saved->notes.size()) == holds;
        } catch (const std::exception&) {
          return false;
        }
      },
      30);
  if (!saved) {
    ADD_FAILURE() << "no session was saved";
    return std::nullopt;
  }
  Kept kept;
  std::map<std::string, std::vector<std::string>> byTag;
  std::map<std::string, std::size_t> costByTag;
  for (const auto& note : saved->notes) {
    if (!note.authorID) continue;
    const auto tag = note.text.substr(0, note.text.find(' '));
    byTag[tag].push_back(note.text);
    const auto cost = writtenSize(note.text) + writtenSize(note.author.value_or("")) + 256;
    costByTag[tag] += cost;
    kept.cost += cost;
    ++kept.notes;
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& sent = records[i].sent;
    const auto& mine = byTag[options[i].tag];
    const auto& refused = records[i].notesRefused;
    EXPECT_LE(mine.size(), sent.size()) << options[i].tag;
    // Kept in the order sent, and every note before the last one kept or
    // answered is one or the other: none lost without a word. (The last
    // few may still have been on their way when the seat stopped.)
    std::size_t at = 0;
    std::size_t accountedTo = 0;
    for (std::size_t k = 0; k < sent.size(); ++k) {
      const bool isKept = at < mine.size() && mine[at] == sent[k];
      if (isKept) ++at;
      if (isKept || refused.contains(sent[k])) accountedTo = k + 1;
    }
    EXPECT_EQ(at, mine.size()) << options[i].tag << "'s notes were kept out of the order sent";
    at = 0;
    for (std::size_t k = 0; k < accountedTo; ++k) {
      if (at < mine.size() && mine[at] == sent[k]) {
        ++at;
      } else if (!refused.contains(sent[k])) {
        // Their texts are long: the first words tell them apart.
        ADD_FAILURE() << options[i].tag << "'s note " << k + 1 << " of " << sent.size()
                      << " was neither kept nor answered, and later ones were (\"" << sent[k].substr(0, 12) << "…\")";
        break;
      }
    }
    for (const auto& [text, reason] : refused) {
      EXPECT_NE(reason, core::NoteRefusal::tooFast) << options[i].tag << " wrote at its pace and was told it was too fast";
      if (options[i].rejoinEvery == 0) kept.reasons[i].insert(reason);
    }
    kept.sent.push_back(sent.size());
    kept.kept.push_back(mine.size());
    kept.costs.push_back(costByTag[options[i].tag]);
    std::fprintf(stderr, "%s: %zu notes sent, %zu kept\n", options[i].tag.c_str(), sent.size(), mine.size());
  }
  std::fprintf(stderr, "the saved session holds %zu viewers' notes, %zu bytes as the room counts them\n", kept.notes,
               kept.cost);
  return kept;
}

// Seven seats with notes of the longest a viewer may write (three plain,
// three of text JSON escapes, one coming back as a new viewer every fifteen
// seconds): each seat's notes stop at its seat's part of the room's notes
// (the room's four megabytes over its eight seats) within seconds and hold
// there, while the room stays live for all. A seat whose notes stopped
// being kept stopped because its next did not fit in its part, or in the
// room.
TEST(ClientRoomHostile, SeatsWritingTheLongestNotesAtTheirPaceFillTheirPartsAndTheRoomStaysLive) {
  constexpr std::size_t kRoomBytes = 4 << 20;
  constexpr std::size_t kShareBytes = kRoomBytes / 8;
  std::vector<SeatOptions> options;
  for (int i = 0; i < 6; ++i) options.push_back(SeatOptions{i, "S" + std::to_string(i), 8 * 1024, i % 2 == 1});
  options.push_back(SeatOptions{6, "R6", 8 * 1024, true, 2, 15});
  const auto kept = seatsThroughARecording(options, 40, 27);
  ASSERT_TRUE(kept);
  EXPECT_LE(kept->cost, kRoomBytes);
  for (std::size_t i = 0; i < options.size(); ++i) {
    const auto next = writtenSize(seatNote(options[i], 1)) + writtenSize("Seat " + options[i].tag) + 256;
    if (options[i].rejoinEvery == 0) {
      EXPECT_LE(kept->costs[i], kShareBytes) << options[i].tag << " holds more than its seat's part";
    }
    // A seat that stays and was told its part is used holds its part (by
    // the test's own count), or the room is full.
    if (kept->reasons.contains(i) && kept->reasons.at(i).contains(core::NoteRefusal::share)) {
      EXPECT_TRUE(kept->cost + next > kRoomBytes || kept->costs[i] + next > kShareBytes)
          << options[i].tag << "'s notes sent at the pace were turned away before its part or the room was full";
    }
  }
}

// Seven seats writing ordinary notes at their pace, plain and escaped, one
// coming back as a new viewer every ten seconds, through a recording and
// after it: the room's notes never fill, and the saved session holds every
// note each sent.
TEST(ClientRoomHostile, SeatsWritingAtTheirPaceLoseNoNote) {
  std::vector<SeatOptions> options;
  for (int i = 0; i < 6; ++i) options.push_back(SeatOptions{i, "P" + std::to_string(i), 600, i % 2 == 1});
  options.push_back(SeatOptions{6, "Q6", 600, true, 2, 10});
  const auto kept = seatsThroughARecording(options, 25, 15);
  ASSERT_TRUE(kept);
  for (std::size_t i = 0; i < options.size(); ++i) {
    EXPECT_GE(kept->kept[i] + 1, kept->sent[i]) << options[i].tag << ": notes sent at the pace were turned away";
  }
}

}  // namespace client_room_seats_hostile_test
}  // namespace corvel::app::testing::hostile
