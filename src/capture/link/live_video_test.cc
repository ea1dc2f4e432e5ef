/*
 * Checks the encoder's size and rate arithmetic, the decoder's parsing of key frame samples, and
 * the two together through the real codecs. The parsing cases are built by hand from
 * length-prefixed units, while the round trip collects the encoder's packets first and then feeds
 * them to a fresh decoder.
 */
#include <gtest/gtest.h>

#include <condition_variable>

#include "src/capture/link/live_video_decoder.h"
#include "src/capture/link/live_video_encoder.h"

namespace corvel::capture {
namespace {

using Codec = LiveVideoEncoder::Codec;

TEST(LiveVideoEncoder, SizesRatesAndKeyFrameSpacing) {
  EXPECT_EQ(LiveVideoEncoder::cropSize(1920, 1080, core::VideoRegion{0.25, 0, 0.5, 1}),
            (LiveVideoEncoder::Size{960, 1080}));
  // The crop is 480 x 270, so the height is raised to 540 and the width doubles with it.
  EXPECT_EQ(LiveVideoEncoder::cropSize(1920, 1080, core::VideoRegion{0, 0, 0.25, 0.25}),
            (LiveVideoEncoder::Size{960, 540}));
  // A crop without width falls back to the default size.
  EXPECT_EQ(LiveVideoEncoder::cropSize(1920, 1080, core::VideoRegion{0, 0, 0, 1}), (LiveVideoEncoder::Size{1280, 720}));
  EXPECT_EQ(LiveVideoEncoder::bitRate(1280, 720), 4'000'000);
  EXPECT_EQ(LiveVideoEncoder::bitRate(960, 540), 2'250'000);
  EXPECT_EQ(LiveVideoEncoder::bitRate(640, 360), 2'000'000);
  EXPECT_EQ(LiveVideoEncoder::keyframeInterval(30), 60);
  // 29.97 * 2 is 59.94, which rounds to 60.
  EXPECT_EQ(LiveVideoEncoder::keyframeInterval(29.97), 60);
  EXPECT_EQ(LiveVideoEncoder::keyframeInterval(0), 60);
}

TEST(LiveVideoDecoder, KeyFramesThatDoNotParseAreDropped) {
  const auto unit = [](std::initializer_list<std::uint8_t> bytes) {
    // The length sits in the last of four big-endian bytes, so a unit here must stay under 256
    // bytes.
    core::Bytes out{0, 0, 0, static_cast<std::uint8_t>(bytes.size())};
    out.insert(out.end(), bytes);
    return out;
  };
  const auto cat = [](std::initializer_list<core::Bytes> parts) {
    core::Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The low five bits of an H.264 unit's first byte give its type: 0x67 is 7 (SPS), 0x68 is 8
  // (PPS) and 0x65 is 5 (IDR picture).
  const core::Bytes sps = unit({0x67, 1, 2});
  const core::Bytes pps = unit({0x68, 3});
  const core::Bytes idr = unit({0x65, 9, 9});
  EXPECT_TRUE(LiveVideoDecoder::parseKeyframe(cat({{1}, sps, pps, idr})));
  EXPECT_FALSE(LiveVideoDecoder::parseKeyframe(cat({{2}, sps, pps, idr})));   // no such codec
  EXPECT_FALSE(LiveVideoDecoder::parseKeyframe(cat({{1}, sps, idr})));        // only an SPS
  EXPECT_FALSE(LiveVideoDecoder::parseKeyframe(cat({{1}, sps, pps})));        // no picture
  EXPECT_FALSE(LiveVideoDecoder::parseKeyframe(cat({{1}, sps, pps, {0, 0, 0, 9, 1}})));  // runs past the end
  EXPECT_FALSE(LiveVideoDecoder::parseKeyframe(core::Bytes{}));
  // HEVC keeps the type one bit up: 0x40 is 32 (VPS) and 0x42 is 33 (SPS), so the PPS is absent.
  EXPECT_FALSE(LiveVideoDecoder::parseKeyframe(cat({{0}, unit({0x40, 1}), unit({0x42, 1}), idr})));  // HEVC needs three
}

// Frames through the real codecs: every codec's key frame starts a fresh
// decoder, and a delta frame before any key frame shows nothing.
TEST(LiveVideo, EncodedFramesDecodeFromAnyKeyFrame) {
  for (const Codec codec : {Codec::h264, Codec::hevc}) {
    std::vector<core::VideoPacket> packets;
    LiveVideoEncoder encoder(30, {codec}, [&](core::VideoPacket p) { packets.push_back(std::move(p)); });
    // The constructor already opens the codec, so this stops the test early where FFmpeg has no
    // such encoder.
    ASSERT_EQ(encoder.codec(), codec);
    for (int i = 0; i < 8; ++i) {
      auto frame = PixelBuffer::make(PixelBuffer::Format::bgra, 1920, 1080);
      // Writes one byte of each four-byte pixel, a ramp that shifts by one with each frame so that
      // successive pictures differ.
      for (std::size_t k = 0; k < frame->planes[0].size(); k += 4) frame->planes[0][k] = static_cast<std::uint8_t>(k + i);
      encoder.encode(*frame, i * 33'333, std::nullopt);
    }
    // Drains the codec, so packets is complete before it is counted.
    encoder.invalidate();
    ASSERT_GE(packets.size(), 8u);
    ASSERT_TRUE(packets[0].isKeyframe);
    EXPECT_EQ(packets[0].sample[0], static_cast<std::uint8_t>(codec));
    // Key frames are 60 frames apart at this rate, so the second of eight is a delta frame.
    EXPECT_FALSE(packets[1].isKeyframe);

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int, int>> sizes;
    {
      LiveVideoDecoder decoder([&](SharedPixelBuffer f) {
        std::lock_guard lock(m);
        sizes.emplace_back(f->width, f->height);
        cv.notify_all();
      });
      decoder.decode(packets[1]);  // no key frame yet: dropped
      for (const auto& p : packets) decoder.decode(p);
      // The decoder is shut down and destroyed before sizes is read below without the lock.
      decoder.invalidate();
    }
    ASSERT_FALSE(sizes.empty());
    EXPECT_LE(sizes.size(), packets.size());
    // The 16:9 source is encoded whole at the default size, not at its own 1920 x 1080.
    EXPECT_EQ(sizes[0], std::make_pair(1280, 720));
  }
}

}  // namespace
}  // namespace corvel::capture
