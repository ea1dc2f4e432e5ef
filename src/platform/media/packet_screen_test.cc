/*
 * Runs real encoder output through PacketScreen and then spoils it. Each round draws a generated
 * source and codec settings, has ffmpeg write a short file, and demuxes it back into packets plus
 * the screen built from that stream's own codec parameters. The intact packets must pass before
 * copies of some are zeroed, zeroed from a random point, or filled with noise. One random
 * generator feeds all the draws, so adding or moving a draw changes the ones after it.
 */
#include "src/platform/media/packet_screen.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "src/core/testing/temp_folder.h"
#include "src/core/testing/tool_runner.h"

namespace corvel::platform {
namespace {

// The screen stays empty when the file doesn't open, has neither video nor audio, or has a codec
// that PacketScreen::of declines.
struct Stream {
  std::optional<PacketScreen> screen;
  std::vector<std::vector<std::uint8_t>> packets;
};

// The main stream's packets of `file`, as FFmpeg's demuxer hands them over.
Stream streamOf(const std::filesystem::path& file) {
  Stream out;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(format, nullptr);
  // Audio is taken only when there is no video stream.
  int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index >= 0) {
    out.screen = PacketScreen::of(*format->streams[index]->codecpar);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
      // The bytes are copied because av_packet_unref drops the packet's hold on its buffer before
      // the next read.
      if (packet->stream_index == index) out.packets.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&format);
  return out;
}

// Files of the kinds the studio records, their contents and rates drawn at
// random (seeded): every packet the encoders write passes the screen, so a
// clean recording is decoded only at its ends. A packet of zeros, or one
// whose last bytes a zeroed page took, never passes; nor, but for a few,
// does a packet of noise.
TEST(PacketScreen, PassesWhatTheEncodersWriteAndFailsWhatADamagedPageLeaves) {
  core::testing::TempFolder folder;
  std::mt19937 random(93);
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  int noisePassed = 0, noiseTried = 0;
  for (int round = 0; round < 12; ++round) {
    // Rounds 2, 5, 8 and 11 make movies, the other eight sound.
    const bool movie = round % 3 == 2;
    std::string input, codec;
    if (movie) {
      input = pick({"testsrc2", "mandelbrot", "cellauto", "life"}) + "=size=" + pick({"320x180", "176x144", "640x360"}) +
              ":rate=" + pick({"25", "30"});
      codec = pick({"-c:v libx264 -preset ultrafast -pix_fmt yuv420p",
                    "-c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p",
                    "-c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1"});
    } else {
      const auto rate = pick({"44100", "48000", "32000", "24000"});
      // All four strings are built before one is picked, so three numbers are drawn whichever
      // source wins. The last source alternates a second of tone with a second of silence; its
      // commas are escaped because a bare one would end the filter in lavfi's syntax.
      input = pick({"sine=frequency=" + std::to_string(100 + random() % 2000) + ":sample_rate=" + rate,
                    "anoisesrc=amplitude=0." + std::to_string(1 + random() % 9) + ":sample_rate=" + rate,
                    "anullsrc=sample_rate=" + rate,
                    "aevalsrc=sin(" + std::to_string(200 + random() % 900) + "*2*PI*t)*lt(mod(t\\,2)\\,1):s=" + rate});
      codec = "-c:a aac -ac " + pick({"1", "2"}) + " -b:a " + pick({"32k", "64k", "96k", "128k", "192k"});
    }
    const auto file = folder.path / ("made-" + std::to_string(round) + (movie ? ".mov" : ".m4a"));
    const auto made = core::testing::runTool("ffmpeg -nostdin -v error -y -f lavfi -i " +
                                             core::testing::shellQuote(input) + " -t 6 " + codec +
                                             " -movflags +frag_keyframe+delay_moov+default_base_moof " +
                                             core::testing::shellQuote(file.string()));
    ASSERT_EQ(made.status, 0) << made.output;
    SCOPED_TRACE(input + " " + codec);
    const auto stream = streamOf(file);
    ASSERT_TRUE(stream.screen) << "no screen for the studio's own codec";
    // Six seconds give enough even at the lowest rates: 25 frames a second make about 150 packets,
    // and 24000 Hz at 1024 samples a packet about 140.
    ASSERT_GT(stream.packets.size(), 100u);
    for (std::size_t i = 0; i < stream.packets.size(); ++i) {
      const auto& p = stream.packets[i];
      ASSERT_TRUE(stream.screen->passes(p.data(), p.size())) << "packet " << i << " of " << p.size() << " bytes";
    }
    for (int k = 0; k < 40; ++k) {
      // A copy, since the noise below overwrites it; the two zeroed variants are taken from it
      // first.
      auto p = stream.packets[std::uniform_int_distribution<std::size_t>(0, stream.packets.size() - 1)(random)];
      auto zeroed = p;
      std::fill(zeroed.begin(), zeroed.end(), 0);
      EXPECT_FALSE(stream.screen->passes(zeroed.data(), zeroed.size())) << "a packet of zeros";
      // A page zeroed from somewhere in the packet on, to its end.
      auto tail = p;
      // The start is at most size - 1, so at least the last byte is zeroed. The size is not zero
      // here, because passes() refuses an empty packet and each packet has passed above.
      std::fill(tail.begin() + static_cast<std::ptrdiff_t>(random() % tail.size()), tail.end(), 0);
      EXPECT_FALSE(stream.screen->passes(tail.data(), tail.size())) << "its last bytes zeroed";
      for (auto& byte : p) byte = static_cast<std::uint8_t>(random());
      noisePassed += stream.screen->passes(p.data(), p.size()) ? 1 : 0;
      ++noiseTried;
    }
  }
  // Noise can match the framing by chance, so the bound is on the total: 12 rounds of 40 make 480
  // tries, and 480 / 20 allows at most 23 passes.
  EXPECT_LT(noisePassed, noiseTried / 20) << noisePassed << " of " << noiseTried << " packets of noise passed";
}

}  // namespace
}  // namespace corvel::platform
