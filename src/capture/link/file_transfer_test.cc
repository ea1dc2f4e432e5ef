/*
 * Exercises both ends of session file exchange: the recording machine's serving, listing, chunked
 * reading and note merging, and the viewer's cache of downloaded files. Tests that read or write
 * files build a small folder tree of their own in a temporary folder, so they share no state and
 * can run in any order. Most expectations sit right at a boundary: the last byte of a file, the
 * last note of a budget, a link that leads just outside the root.
 */
#include "src/capture/link/file_transfer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "src/capture/link/session_cache.h"
#include "src/core/testing/temp_folder.h"

namespace corvel::capture {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, since a stream does not create them. An existing file is
// replaced, and the stream is gone at the end of the statement, so the bytes are on disk before
// the caller goes on.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(FileTransfer, ServedFilesNeverLeaveTheirSessionFolder) {
  core::testing::TempFolder t;
  const fs::path root = t.path / "root";
  write(root / "s1" / "audio.m4a", "abc");
  write(root / "s1" / "mic-1.m4a", "mic");
  write(t.path / "outside" / "session.json", "{}");
  // The folder name "escape" is harmless as text and the file behind it exists, so only following
  // the link shows that it leaves the root. The next link does the same one level down, inside a
  // genuine session folder.
  fs::create_directory_symlink(t.path / "outside", root / "escape");
  fs::create_symlink(t.path / "outside" / "session.json", root / "s1" / "session.json");
  fs::create_directories(root / "s1" / "video.mov");  // a folder, not a file
  // The name with a zero byte is built with its length: from a plain literal it would end at "s1",
  // which is a valid folder, and the case would test nothing.
  const struct {
    std::string folder, name;
    bool served;
  } cases[] = {
      {"s1", "audio.m4a", true},     {"s1", "mic-1.m4a", false},  {"", "audio.m4a", false},
      {".", "audio.m4a", false},     {"..", "audio.m4a", false},  {"s1/..", "audio.m4a", false},
      {std::string("s1\0x", 4), "audio.m4a", false},              {"escape", "session.json", false},
      {"s1", "session.json", false},  // a link out of the root
      {"s1", "video.mov", false},    {"s2", "audio.m4a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileTransfer::servedFile(root, c.folder, c.name).has_value(), c.served) << c.folder << "/" << c.name;
  }
}

TEST(FileTransfer, ChunksCoverTheFileAndStopAtItsEnd) {
  core::testing::TempFolder t;
  const fs::path file = t.path / "a.bin";
  // The file has 1,048,586 bytes, so a full chunk is followed by one of 10.
  write(file, std::string(FileTransfer::chunkSize + 10, 'x'));
  const auto first = FileTransfer::readChunk(file, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes.size(), static_cast<std::size_t>(FileTransfer::chunkSize));
  EXPECT_EQ(first->total, FileTransfer::chunkSize + 10);
  EXPECT_EQ(FileTransfer::readChunk(file, FileTransfer::chunkSize)->bytes.size(), 10u);
  // An offset equal to the size is still a valid read with no bytes, which tells a reader at the
  // end of the file apart from one whose read failed. One byte further gives none.
  const auto end = FileTransfer::readChunk(file, FileTransfer::chunkSize + 10);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->bytes.empty());
  EXPECT_FALSE(FileTransfer::readChunk(file, FileTransfer::chunkSize + 11));
  EXPECT_FALSE(FileTransfer::readChunk(file, -1));
  EXPECT_FALSE(FileTransfer::readChunk(t.path / "missing", 0));
}

TEST(FileTransfer, TheListingHoldsOnlyServedFilesAndMarksTheRecording) {
  core::testing::TempFolder t;
  core::SessionStore store(t.path);
  core::SessionData data;
  data.title = "One";
  data.createdAt = base::Date::now();
  const fs::path folder = t.path / "2026-01-02 1030";
  fs::create_directories(folder);
  // Saving also puts markers.json and session.json into the folder; the expected names below count
  // on both.
  store.save(data, folder);
  write(folder / "audio.m4a", "12345");
  write(folder / "mic-1.m4a", "x");
  const auto entries = FileTransfer::entries(store, std::nullopt, folder);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].folder, "2026-01-02 1030");
  EXPECT_TRUE(entries[0].isRecording);
  std::vector<std::string> names;
  for (const auto& f : entries[0].files) names.push_back(f.name);
  // The names come in ascending order, so the first entry is audio.m4a and its size is the 5 bytes
  // written above. The mic file is in the folder but not in the list.
  EXPECT_EQ(names, (std::vector<std::string>{"audio.m4a", "markers.json", "session.json"}));
  EXPECT_EQ(entries[0].files[0].size, 5);
  // The day asked for lies in January 1970, while the session was created now, so the day filter
  // leaves nothing.
  EXPECT_TRUE(FileTransfer::entries(store, base::Date::fromUnixSeconds(86400 * 3), std::nullopt).empty());
}

// A viewer's notes in a stored session stop at its budget; its edits and
// deletions, and another viewer's notes, are still written.
TEST(FileTransfer, AViewersNotesInAStoredSessionStopAtItsBudget) {
  core::testing::TempFolder folder;
  const fs::path session = folder.path / "2026-01-02 1030";
  fs::create_directories(session);
  core::SessionStore(folder.path).save(core::SessionData{}, session);
  core::Viewer ada;
  ada.id = base::Uuid::random();
  ada.name = "Ada";
  core::Viewer bo;
  bo.id = base::Uuid::random();
  bo.name = "Bo";
  // Five notes a viewer, in a room of eight seats.
  LinkHostBudget budget;
  budget.roomNotes = 5 * 8;
  const auto apply = [&](const NoteAction& action, const core::Viewer& v) {
    return FileTransfer::applyNote(action, v, session, {}, budget);
  };
  std::vector<base::Uuid> ids;
  // Adds 0 to 4 are saved, 5 and 6 are refused for the viewer's share. The refused ids are kept
  // too, as one of them is tried again later.
  for (int i = 0; i < 7; ++i) {
    ids.push_back(base::Uuid::random());
    const auto outcome = apply(NoteAction::add(core::NoteRequest(ids.back(), "n" + std::to_string(i), 1)), ada);
    EXPECT_EQ(outcome.saved, i < 5) << i;
    EXPECT_EQ(outcome.refusal, i < 5 ? std::nullopt : std::optional(core::NoteRefusal::share)) << i;
  }
  EXPECT_TRUE(apply(NoteAction::add(core::NoteRequest(base::Uuid::random(), "b", 1)), bo).saved);
  // An edit adds no note, so it passes with the budget full. The removal after it brings the count
  // from 5 to 4, which makes room for the id refused before.
  EXPECT_TRUE(apply(NoteAction::edit(core::NoteRequest(ids[0], "edited", 1)), ada).saved);
  EXPECT_TRUE(apply(NoteAction::remove(ids[1], std::nullopt), ada).saved);
  EXPECT_TRUE(apply(NoteAction::add(core::NoteRequest(ids[6], "again", 1)), ada).saved);
  // Loaded afresh from disk, so the counts test what was stored and not just what the outcomes
  // said.
  const auto data = core::SessionStore(folder.path).load(session);
  const auto count = [&](const core::Viewer& v) {
    return std::count_if(data.notes.begin(), data.notes.end(), [&](const core::Note& n) { return n.authorID == v.id; });
  };
  EXPECT_EQ(count(ada), 5);
  EXPECT_EQ(count(bo), 1);
  EXPECT_EQ(data.notes[0].text, "edited");
}

// A slash, a colon and a zero byte each become an underscore, and a name that is empty or starts
// with a dot gets one in front. Dots further in stay, as in "x__..".
TEST(SessionCache, NamesFromTheHostAreMadeSafe) {
  const struct {
    std::string in, out;
  } cases[] = {{"", "_"}, {".", "_."}, {"..", "_.."}, {"a/b:c", "a_b_c"}, {std::string("x\0/..", 5), "x__.."},
               {"Shoot 1", "Shoot 1"}};
  for (const auto& c : cases) EXPECT_EQ(SessionCache::safe(c.in), c.out);
  SessionCache cache("/tmp/root");
  // The second name turns from "../../etc" into ".._.._etc" and then gains its leading underscore,
  // so both parts remain plain folder names under the root.
  EXPECT_EQ(cache.folder("..", "../../etc"), fs::path("/tmp/root/_../.._.._etc"));
  EXPECT_TRUE(SessionCache::isCacheable("audio.m4a"));
  EXPECT_FALSE(SessionCache::isCacheable("../audio.m4a"));
  EXPECT_FALSE(SessionCache::isCacheable("mic-1.m4a"));
}

// The number prepare returns is the offset to go on from: 0 with nothing stored, 300 once 300
// bytes of the same version are there.
TEST(SessionCache, PreparedDownloadsResumeOnlyTheSameVersion) {
  core::testing::TempFolder t;
  SessionCache cache(t.path);
  const fs::path folder = cache.folder("A", "s1");
  const core::FileInfo file{"audio.m4a", 1000, base::Date{500}};
  EXPECT_EQ(cache.prepare(file, folder), 0);
  write(SessionCache::partialPath(file, folder), std::string(300, 'p'));
  EXPECT_EQ(cache.prepare(file, folder), 300);
  // A version one millisecond or more away starts over.
  const core::FileInfo changed{"audio.m4a", 1000, base::Date{500.002}};
  EXPECT_EQ(cache.prepare(changed, folder), 0);
  // With 1200 bytes stored for a file of 1000 the partial cannot belong to it, so the download
  // starts at 0.
  write(SessionCache::partialPath(changed, folder), std::string(1200, 'p'));  // longer than the file
  EXPECT_EQ(cache.prepare(changed, folder), 0);
  EXPECT_FALSE(cache.isCurrent(changed, folder));
  // Even a partial of the full length becomes the current file only through complete().
  write(SessionCache::partialPath(changed, folder), std::string(1000, 'p'));
  cache.complete(changed, folder);
  EXPECT_TRUE(cache.isCurrent(changed, folder));
  cache.discard(changed, folder);
  EXPECT_FALSE(cache.isCurrent(changed, folder));

  write(t.path / "stray.txt", "x");
  // Changing to another shoot clears what does not belong to it, loose files in the cache's root
  // included.
  cache.use(std::string("B"));
  EXPECT_FALSE(fs::exists(t.path / "A"));
  EXPECT_FALSE(fs::exists(t.path / "stray.txt"));
  EXPECT_EQ(cache.shootName(), "B");
}

}  // namespace
}  // namespace corvel::capture
