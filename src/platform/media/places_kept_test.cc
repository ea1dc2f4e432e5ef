// The rewrite of a recording's fragmented file into its final form, checked
// against FFmpeg's own tools reading the fragmented file: every packet with
// its times, flags and bytes, and the file's length, at lengths and gaps
// drawn by a seeded generator, sound and pictures, small and across the
// large blocks the rewrite moves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "src/core/testing/temp_folder.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/media/media_output.h"
#include "src/platform/media/media_reading.h"
#include "src/platform/media/written_sums.h"

namespace corvel::platform {
namespace {

using core::testing::runTool;
using core::testing::shellQuote;

std::string toolSays(const std::string& command) {
  const auto r = runTool(command);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
  return r.output;
}

// Each packet of the file as ffmpeg copies it out: its times, its length,
// its size and an MD5 of its bytes.
std::string packetsIn(const std::filesystem::path& file) {
  return toolSays("ffmpeg -nostdin -v error -i " + shellQuote(file.string()) + " -map 0 -c copy -f framemd5 -");
}

// Each packet's place in time (its times, for `timed`), size and bytes,
// without its length: a picture before a gap lasts to the next picture in
// one form and a picture's time in the other, as in ffmpeg's own rewrite.
// Sound is compared without its times: where its encoder's priming goes
// is what its writer tells the rewrite.
std::string placedPacketsIn(const std::filesystem::path& file, bool timed) {
  return toolSays("ffmpeg -nostdin -v error -i " + shellQuote(file.string()) +
                  " -map 0 -c copy -f framemd5 - | awk -F, '/^#/ {next} {print " +
                  (timed ? std::string("$2 $3 ") : std::string()) + "$5 $6}'");
}

double lengthOf(const std::filesystem::path& file) {
  return std::stod(toolSays("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuote(file.string())));
}

std::string wholeFileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PlacesKept, TheFinalFormHoldsThePacketsAndTheLengthTheFragmentsHeld) {
  core::testing::TempFolder folder;
  const std::string fragments = " -movflags +frag_keyframe+delay_moov+default_base_moof -frag_duration 1000000 ";
  std::mt19937 random(93);
  struct Made {
    std::string name;
    std::string command;  // makes the fragmented file at {}
  };
  std::vector<Made> made;
  for (int k = 0; k < 3; ++k) {
    // Sound of a few seconds to a few minutes, at a rate of its own.
    const int seconds = std::uniform_int_distribution<int>(3, 200)(random);
    const int rate = std::uniform_int_distribution<int>(0, 1)(random) ? 48000 : 44100;
    made.push_back({"sound-" + std::to_string(k) + ".m4a",
                    "-f lavfi -i sine=frequency=" + std::to_string(180 + 50 * k) + ":sample_rate=" +
                        std::to_string(rate) + ":duration=" + std::to_string(seconds) + " -c:a aac -b:a 128k"});
    // Pictures with a stretch left out, their times kept: a gap.
    const int length = std::uniform_int_distribution<int>(4, 40)(random);
    const double from = std::uniform_real_distribution<double>(0.5, length - 2.0)(random);
    const double to = from + std::uniform_real_distribution<double>(0.3, 1.5)(random);
    // Noise does not compress: some of these pass the rewrite's blocks of megabytes.
    const std::string timed = "size=320x240:rate=30:duration=" + std::to_string(length);
    const std::string picture = k == 2 ? "nullsrc=" + timed + ",geq=random(1)*255:128:128" : "testsrc2=" + timed;
    made.push_back({"movie-" + std::to_string(k) + ".mov",
                    "-f lavfi -i " + shellQuote(picture) +
                        " -vf " + shellQuote("select='not(between(t," + std::to_string(from) + "," +
                                             std::to_string(to) + "))'") +
                        " -fps_mode passthrough -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p" +
                        (k == 2 ? " -qp 0" : "")});
  }
  for (const auto& m : made) {
    SCOPED_TRACE(m.name + ": " + m.command);
    const auto file = folder.path / m.name;
    toolSays("ffmpeg -nostdin -v error -y " + m.command + fragments + shellQuote(file.string()));
    const bool movie = m.name.ends_with(".mov");
    const auto packets = placedPacketsIn(file, movie);
    const double length = lengthOf(file);
    // What ffmpeg's own rewrite into the ordinary form gives.
    const auto plain = folder.path / ("plain-" + m.name);
    toolSays("ffmpeg -nostdin -v error -y -i " + shellQuote(file.string()) + " -c copy " + shellQuote(plain.string()));
    const auto bytes = wholeFileText(file);
    ASSERT_NE(bytes.find("moof"), std::string::npos) << "not fragmented";
    WrittenSums written;
    written.write(0, bytes.data(), bytes.size());

    ASSERT_EQ(media::finishFragmented(file, av_guess_format(nullptr, file.c_str(), nullptr), nullptr, &written), 0);
    EXPECT_EQ(placedPacketsIn(file, movie), packets);
    if (movie) {
      EXPECT_EQ(packetsIn(file), packetsIn(plain));
    }
    // Sound may gain or lose its encoder's priming, one packet of 1024 samples.
    EXPECT_NEAR(lengthOf(file), length, movie ? 1e-3 : 1024.0 / 44100 + 1e-3);
    // The final form: one index, no fragment left to read.
    const auto finished = wholeFileText(file);
    EXPECT_EQ(finished.find("moof"), std::string::npos);
    const auto r = readMedia(file);
    EXPECT_TRUE(r.whole()) << r.problem;
    EXPECT_TRUE(r.summed);
    EXPECT_FALSE(r.fragmented);
  }
}

}  // namespace
}  // namespace corvel::platform
