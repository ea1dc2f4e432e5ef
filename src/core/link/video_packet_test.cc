/*
 * Checks the packet layout byte by byte, then the decoder's handling of split, odd and invalid
 * input. Helpers build raw headers and join fragments, so a test can feed bytes that encode()
 * would refuse to produce. The failure tests also look at the decoder's buffer, which shows how
 * much input was kept when feed threw.
 */
#include "src/core/link/video_packet.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace video_packet_test {

// Built by hand, so that lengths encode() never writes, such as 3 or 0xFFFFFFFF, can be tested.
Bytes header(std::uint32_t length) {
  return Bytes{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
               static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Takes the decoder by reference so the caller can inspect its buffer or feed it again after the
// failure.
FramingError::Kind failureOf(VideoPacketDecoder& d, const Bytes& bytes) {
  try {
    d.feed(bytes);
  } catch (const FramingError& e) {
    return e.kind();
  }
  // Reached only if feed returned normally. The failure recorded here fails the test even when the
  // caller expects malformed, the value returned just to satisfy the signature.
  ADD_FAILURE() << "feed did not fail";
  return FramingError::Kind::malformed;
}

TEST(VideoPacketTest, EncodesTheHeaderFields) {
  // A pts of -2 shows that the sign survives as two's complement, ending in 0xFE. The length is
  // 11: 9 plus two sample bytes.
  const VideoPacket p{-2, true, Bytes{0xAA, 0xBB}, false};
  EXPECT_EQ(p.encode(), (Bytes{0, 0, 0, 11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0xAA, 0xBB}));
  EXPECT_EQ((VideoPacket{0x0102030405060708, false, {}, true}.encode()),
            (Bytes{0, 0, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 0x02}));
}

TEST(VideoPacketTest, SampleSizeLimit) {
  // With the 9 counted header bytes this sample makes a length of exactly maxFrame, the largest
  // accepted; one more byte must throw.
  VideoPacket p{1, false, Bytes(Framing::maxFrame - 9), true};
  const Bytes encoded = p.encode();
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), header(Framing::maxFrame));
  p.sample.push_back(0);
  try {
    p.encode();
    FAIL();
  } catch (const FramingError& e) {
    EXPECT_EQ(e.kind(), FramingError::Kind::tooLarge);
  }
}

TEST(VideoPacketTest, RoundTripsAcrossAnyChunking) {
  std::vector<VideoPacket> packets;
  Bytes stream;
  for (int i = 0; i < 20; ++i) {
    // The mix covers a negative pts and an empty sample (both at i = 0) and all four flag
    // combinations, with samples growing to 133 bytes.
    packets.push_back(VideoPacket{i * 1000 - 5, i % 3 == 0, Bytes(static_cast<std::size_t>(i * 7), static_cast<std::uint8_t>(i)), i % 2 == 0});
    const Bytes e = packets.back().encode();
    stream.insert(stream.end(), e.begin(), e.end());
  }
  // Size 1 splits every header, 13 matches the header exactly, and the last size delivers the
  // whole stream in one call.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{13}, std::size_t{64}, stream.size()}) {
    VideoPacketDecoder d;
    std::vector<VideoPacket> got;
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
      auto part = d.feed(ByteView(stream).subspan(i, std::min(chunk, stream.size() - i)));
      got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, packets) << chunk;
    EXPECT_TRUE(d.buffer().empty()) << chunk;
  }
}

TEST(VideoPacketTest, FlagsIgnoreUnknownBits) {
  struct Case {
    std::uint8_t flags;
    bool key;
    bool audio;
  };
  // 0x04 sets only an unknown bit and must read as no flags; 0xFF must still give both known ones.
  for (const Case& c : {Case{0xFF, true, true}, Case{0x04, false, false}, Case{0x02, false, true}, Case{0x01, true, false}}) {
    VideoPacketDecoder d;
    auto out = d.feed(join({header(9), Bytes(8, 0), Bytes{c.flags}}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].isKeyframe, c.key) << int(c.flags);
    EXPECT_EQ(out[0].isAudio, c.audio) << int(c.flags);
    EXPECT_TRUE(out[0].sample.empty());
  }
}

TEST(VideoPacketTest, HeaderChecksFailBeforeTheBodyArrives) {
  // Lengths 0 to 8 cannot hold the pts and flags. Only the four length bytes are fed, so the
  // decoder must reject them without waiting for a body.
  for (std::uint32_t length = 0; length < 9; ++length) {
    VideoPacketDecoder d;
    EXPECT_EQ(failureOf(d, header(length)), FramingError::Kind::malformed) << length;
  }
  VideoPacketDecoder d;
  EXPECT_EQ(failureOf(d, header(Framing::maxFrame + 1)), FramingError::Kind::tooLarge);
  // Only the rejected header is kept, and the decoder stays failed.
  EXPECT_EQ(d.buffer().size(), 4u);
  EXPECT_EQ(failureOf(d, Bytes{1, 2, 3}), FramingError::Kind::tooLarge);
}

TEST(VideoPacketTest, OversizeHeaderSplitAcrossChunksFailsOnItsFourthByte) {
  VideoPacketDecoder d;
  const Bytes h = header(0xFFFFFFFF);
  // Three bytes do not settle the length, so nothing fails yet.
  EXPECT_TRUE(d.feed(Bytes(h.begin(), h.begin() + 3)).empty());
  EXPECT_EQ(failureOf(d, join({Bytes{h[3]}, Bytes(60000, 0)})), FramingError::Kind::tooLarge);
  EXPECT_EQ(d.buffer().size(), 4u);  // none of the body was kept
}

TEST(VideoPacketTest, FailingFeedDeliversNothingOfThatCall) {
  const Bytes good = VideoPacket{5, false, Bytes{1}, true}.encode();
  VideoPacketDecoder d;
  // The two good packets are decoded before the bad header is met, but the throw discards them.
  // The buffer then holds only the bad header, so they cannot be read again.
  EXPECT_EQ(failureOf(d, join({good, good, header(3)})), FramingError::Kind::malformed);
  EXPECT_EQ(Bytes(d.buffer().begin(), d.buffer().end()), header(3));
}

}  // namespace video_packet_test
}  // namespace corvel::core
