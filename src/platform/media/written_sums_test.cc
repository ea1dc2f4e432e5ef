#include "src/platform/media/written_sums.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "src/core/testing/temp_folder.h"
#include "src/platform/media/file_bytes.h"

namespace corvel::platform {
namespace {

using Stretches = std::vector<std::pair<std::int64_t, std::int64_t>>;

std::vector<char> randomBytes(std::size_t n, std::mt19937& random) {
  std::vector<char> out(n);
  for (auto& b : out) b = static_cast<char>(random());
  return out;
}

// Hands `bytes` over in pieces of random sizes, as a muxer does.
void handOver(WrittenSums& sums, const std::vector<char>& bytes, std::mt19937& random) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto n = std::min<std::size_t>(bytes.size() - at, 1 + random() % 70000);
    sums.write(static_cast<std::int64_t>(at), bytes.data() + at, n);
    at += n;
  }
}

void save(const std::filesystem::path& file, const std::vector<char>& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Whatever the disk did to a file after its bytes were handed over is found,
// to the block; the file as handed over has no difference.
TEST(WrittenSums, TheDisksChangesAreFoundToTheBlock) {
  core::testing::TempFolder folder;
  const auto file = folder.path / "file";
  constexpr std::int64_t B = WrittenSums::kBlock;
  std::mt19937 random(17);
  const auto written = randomBytes(static_cast<std::size_t>(B * 40 + 1234), random);
  const auto length = static_cast<std::int64_t>(written.size());
  struct Case {
    const char* name;
    std::function<std::vector<char>()> disk;  // what the disk holds
    Stretches expected;
  };
  const auto at = [&](std::int64_t pos) { return pos + static_cast<std::int64_t>(random() % 1000); };
  const std::int64_t flipped = at(B * 7);
  const std::int64_t zeroed = at(B * 20);
  const std::int64_t cut = at(B * 33);
  const std::vector<Case> cases = {
      {"as written", [&] { return written; }, {}},
      {"one bit flipped",
       [&] {
         auto b = written;
         b[static_cast<std::size_t>(flipped)] ^= 0x01;
         return b;
       },
       {{7 * B, 8 * B}}},
      {"a stretch across two blocks zeroed",
       [&] {
         auto b = written;
         std::fill_n(b.begin() + zeroed + B - 1500, 3000, 0);
         return b;
       },
       {{20 * B, 22 * B}}},
      {"cut short", [&] { return std::vector<char>(written.begin(), written.begin() + cut); }, {{33 * B, length}}},
      {"longer than written",
       [&] {
         auto b = written;
         b.insert(b.end(), 100, 'x');
         return b;
       },
       {{length, length + 100}}},
      {"the last byte changed",
       [&] {
         auto b = written;
         b.back() ^= 0x40;
         return b;
       },
       {{40 * B, length}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WrittenSums sums;
    handOver(sums, written, random);
    EXPECT_EQ(sums.length(), length);
    const auto disk = c.disk();
    save(file, disk);
    EXPECT_EQ(sums.differences(file), c.expected);
    // The same found from bytes read for a copy: pieces of any size and
    // place, some read twice, some never given (finish reads those).
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    for (std::size_t at = 0; at < disk.size();) {
      const std::size_t n = std::min<std::size_t>(disk.size() - at, 1 + random() % (3 * B));
      if (random() % 4 != 0) pieces.emplace_back(at, n);
      at = random() % 5 == 0 ? at + n / 2 : at + n;
    }
    const auto compared = [&](const std::function<Stretches(WrittenSums::Comparison&)>& finish) {
      WrittenSums::Comparison comparison(sums);
      for (const auto& [at, n] : pieces) comparison.take(static_cast<std::int64_t>(at), disk.data() + at, n);
      return finish(comparison);
    };
    EXPECT_EQ(compared([&](WrittenSums::Comparison& comparison) { return comparison.finish(file); }), c.expected);
    // And through a reader opened before the file's name was removed (its
    // folder deleted while it was copied at Stop): its bytes are still
    // those, and nothing of it is told different for the name alone.
    FileBytes opened(file);
    std::filesystem::remove(file);
    EXPECT_EQ(compared([&](WrittenSums::Comparison& comparison) { return comparison.finish(opened); }), c.expected);
  }
  WrittenSums sums;
  handOver(sums, written, random);
  EXPECT_EQ(sums.differences(folder.path / "gone"), (Stretches{{0, length}}));
}

// A writer that cuts its file back (to its last whole fragment) and goes on
// writing is vouched for as it ends; bytes written twice are not vouched
// for, and the rest still are.
TEST(WrittenSums, CutsAndBytesWrittenAgainAreFollowed) {
  core::testing::TempFolder folder;
  const auto file = folder.path / "file";
  constexpr std::int64_t B = WrittenSums::kBlock;
  std::mt19937 random(19);
  auto bytes = randomBytes(static_cast<std::size_t>(B * 10), random);
  WrittenSums sums;
  handOver(sums, bytes, random);
  const std::int64_t whole = B * 6 + 77;
  sums.cut(whole);
  bytes.resize(static_cast<std::size_t>(whole));
  const auto more = randomBytes(static_cast<std::size_t>(B * 3), random);
  sums.write(whole, more.data(), more.size());
  bytes.insert(bytes.end(), more.begin(), more.end());
  save(file, bytes);
  EXPECT_EQ(sums.differences(file), Stretches{});

  // A size patched at the start, after a seek back.
  const char size[4] = {1, 2, 3, 4};
  sums.write(10, size, 4);
  std::copy_n(size, 4, bytes.begin() + 10);
  bytes[20] ^= 0x08;  // in the same block: not vouched for
  bytes[static_cast<std::size_t>(B * 2 + 5)] ^= 0x08;
  save(file, bytes);
  EXPECT_EQ(sums.differences(file), (Stretches{{2 * B, 3 * B}}));
}

// Kept as bytes and read back, the sums find what the first ones find; any
// bytes that are not a whole, unchanged copy of them give none, never sums
// that vouch for the wrong bytes.
TEST(WrittenSums, AsBytesTheyVouchAsTheyDidAndDamagedTheyVouchForNothing) {
  core::testing::TempFolder folder;
  const auto file = folder.path / "file";
  constexpr std::int64_t B = WrittenSums::kBlock;
  std::mt19937 random(23);
  auto bytes = randomBytes(static_cast<std::size_t>(B * 12 + 4321), random);
  WrittenSums sums;
  handOver(sums, bytes, random);
  // A box's size patched after a seek, and a cut back and written on.
  const char size[4] = {9, 8, 7, 6};
  sums.write(B * 3 + 12, size, 4);
  std::copy_n(size, 4, bytes.begin() + B * 3 + 12);
  sums.cut(B * 9 + 5);
  bytes.resize(static_cast<std::size_t>(B * 9 + 5));
  const auto more = randomBytes(static_cast<std::size_t>(B * 2 + 3), random);
  sums.write(static_cast<std::int64_t>(bytes.size()), more.data(), more.size());
  bytes.insert(bytes.end(), more.begin(), more.end());

  const auto kept = sums.bytes();
  const auto back = WrittenSums::fromBytes(kept);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->length(), sums.length());
  EXPECT_EQ(back->bytes(), kept);
  // On the disk as written, changed in a vouched block, in the patched one,
  // and cut short: the same stretches from both.
  const std::vector<std::function<void(std::vector<char>&)>> disks = {
      [](std::vector<char>&) {},
      [](std::vector<char>& b) { b[static_cast<std::size_t>(B * 6 + 100)] ^= 0x10; },
      [](std::vector<char>& b) { b[static_cast<std::size_t>(B * 3 + 40)] ^= 0x10; },
      [](std::vector<char>& b) { b.resize(b.size() - static_cast<std::size_t>(B + 7)); },
  };
  for (std::size_t i = 0; i < disks.size(); ++i) {
    SCOPED_TRACE(i);
    auto disk = bytes;
    disks[i](disk);
    save(file, disk);
    EXPECT_EQ(back->differences(file), sums.differences(file));
  }

  // Cut short anywhere, or any byte changed, or more after: none.
  for (std::size_t n = 0; n < kept.size(); ++n) {
    ASSERT_FALSE(WrittenSums::fromBytes(std::string_view(kept).substr(0, n))) << "cut to " << n;
  }
  for (int trial = 0; trial < 2000; ++trial) {
    auto damaged = kept;
    const auto at = random() % damaged.size();
    damaged[at] = static_cast<char>(damaged[at] ^ (1 + random() % 255));
    ASSERT_FALSE(WrittenSums::fromBytes(damaged)) << "byte " << at << " changed";
  }
  EXPECT_FALSE(WrittenSums::fromBytes(kept + "x"));
  EXPECT_FALSE(WrittenSums::fromBytes(""));
  // Sums of nothing written are sums still.
  EXPECT_TRUE(WrittenSums::fromBytes(WrittenSums().bytes()));
}

}  // namespace
}  // namespace corvel::platform
