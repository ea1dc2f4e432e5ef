#include "src/platform/media/packet_sums.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace corvel::platform {
namespace {

// The standard check value of CRC-32C, and the same sum however the bytes
// are split.
TEST(PacketSums, TheSumIsCrc32cWhateverTheSplit) {
  const std::string digits = "123456789";
  EXPECT_EQ(crc32c(0, digits.data(), digits.size()), 0xe3069283u);
  std::mt19937 random(3);
  std::vector<unsigned char> bytes(10000);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  const auto whole = crc32c(0, bytes.data(), bytes.size());
  for (std::size_t split : {1u, 7u, 8u, 9u, 4096u, 9999u}) {
    EXPECT_EQ(crc32c(crc32c(0, bytes.data(), split), bytes.data() + split, bytes.size() - split), whole) << split;
  }
  // Long runs (summed in stretches side by side) agree with short pieces
  // summed one after another, wherever they are cut.
  std::vector<unsigned char> many(300000);
  for (auto& b : many) b = static_cast<unsigned char>(random());
  for (int round = 0; round < 8; ++round) {
    std::uint32_t pieces = 0;
    for (std::size_t at = 0; at < many.size();) {
      const std::size_t n = std::min<std::size_t>(many.size() - at, 1 + random() % 13);
      pieces = crc32c(pieces, many.data() + at, n);
      at += n;
    }
    const std::size_t cut = random() % many.size();
    EXPECT_EQ(crc32c(crc32c(0, many.data(), cut), many.data() + cut, many.size() - cut), pieces) << cut;
  }
}

// What a file carries reads back as it was written; text that is not that
// form (another writer's, or damaged metadata) reads as no sums at all.
TEST(PacketSums, OnlyTheWrittenFormReadsBack) {
  PacketSums sums;
  std::mt19937 random(5);
  for (int i = 0; i < 600; ++i) {
    std::vector<unsigned char> packet(1 + random() % 400);
    for (auto& b : packet) b = static_cast<unsigned char>(random());
    sums.add(packet.data(), packet.size());
  }
  const auto text = sums.text();
  const auto stored = PacketSums::parse(text);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->packets, 600);
  EXPECT_EQ(stored->chunks, sums.chunks());
  EXPECT_EQ(stored->chunks.size(), 3u);  // 256, 256 and 88 packets
  for (const std::string& bad : std::vector<std::string>{"", "crc32c 256", "crc32 256 600 " + text.substr(15),
                                 "crc32c 128 600 " + text.substr(15), text.substr(0, text.size() - 1),
                                 text + "0", std::string("crc32c 256 -1 "), "crc32c 256 769 " + text.substr(15),
                                 text.substr(0, text.size() - 8) + "0000000g"}) {
    EXPECT_FALSE(PacketSums::parse(bad)) << bad.substr(0, 40);
  }
  EXPECT_TRUE(PacketSums::parse("crc32c 256 0 "));
}

}  // namespace
}  // namespace corvel::platform
