/*
 * Checks the cell luma and the line-up capture from outside, with made-up frames and audio blocks
 * whose host times are chosen by hand. What was collected is mostly read back through
 * `saveEvidence`, from the counts in info.json and the rows of luma.csv. The last tests run a real
 * video capture over a file-backed multiview, whose callbacks feed the line-up, and compare the
 * measured delays with the fixture's known ones. In those, `begin` has to come before the capture
 * starts, and `measure` has to run without an `end` before it.
 */
#include "src/capture/line_up_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "src/base/json.h"
#include "src/capture/testing/video_test_support.h"
#include "src/core/testing/tool_runner.h"
#include "src/pop_pattern/pop_signal.h"
#include "voxlet/shared/audio_file.h"

namespace corvel::capture {
namespace {

using core::VideoRegion;
using platform::testing::MultiviewFixture;
using platform::testing::multiviewFixture;
using testing::VideoDevices;

// Pixel i is written at byte i × 4, so the rows must lie packed with no padding between them. The
// fourth byte of each pixel is left as `allocate` gave it.
platform::VideoFrame solid(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  std::uint8_t* p = nullptr;
  auto frame = platform::VideoFrame::allocate(w, h, &p);
  for (int i = 0; i < w * h; ++i) {
    p[i * 4] = b;
    p[i * 4 + 1] = g;
    p[i * 4 + 2] = r;
  }
  return frame;
}

// Quarters as x, y, width and height, in the order top left, top right, bottom left, bottom right.
// The position matters: `begin` pairs region i with strip i.
std::vector<VideoRegion> lineUpCameraRegions() {
  return {{0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}};
}

// ---------------------------------------------------------------- TileLuma

TEST(TileLuma, MeansTheSampledPixels) {
  // Left half white, right half black.
  std::uint8_t* p = nullptr;
  // The right half is never written below, so the exact 0 expected there rests on `allocate`
  // handing out zeroed pixels.
  auto frame = platform::VideoFrame::allocate(64, 48, &p);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 32; ++x) std::fill_n(p + (y * 64 + x) * 4, 3, 255);
  }
  const std::vector<VideoRegion> regions = {
      {0, 0, 0.5, 1}, {0.5, 0, 0.5, 1}, {0, 0, 1, 1}, {1.5, 0, 0.5, 1}, {-1, -1, 0.5, 0.5}, {0.25, 0.25, 0, 0}};
  const auto values = TileLuma::measure(frame, regions, 8);
  ASSERT_EQ(values.size(), regions.size());
  EXPECT_NEAR(values[0], 1.0, 1e-9);
  EXPECT_EQ(values[1], 0.0);
  // A coarse grid may put more sample columns on one half than on the other, so the mean is only
  // near 0.5.
  EXPECT_NEAR(values[2], 0.5, 0.1);
  EXPECT_EQ(values[3], 0.0);  // outside the picture
  EXPECT_EQ(values[4], 0.0);
  EXPECT_EQ(values[5], 0.0);  // no pixel sampled
  // Green weighs most (Rec. 709).
  EXPECT_NEAR(TileLuma::measure(solid(8, 8, 0, 255, 0), std::vector<VideoRegion>{VideoRegion::full}, 8)[0], 0.7152,
              1e-9);
  // An empty frame still gives one value per region, so callers can index the result without
  // checking the frame first.
  EXPECT_EQ(TileLuma::measure(platform::VideoFrame{}, regions, 8), std::vector<double>(regions.size(), 0.0));
}

// ---------------------------------------------------------------- collecting

TEST(LineUpCapture, LinesUpAsManyCamerasAsHaveBothAStripAndARegion) {
  LineUpCapture capture;
  EXPECT_FALSE(capture.isActive());
  // Three strips but two regions: strip 2 has no region and is left out.
  capture.begin({4, 1, 2}, {{0, 0, 0.5, 1}, {0.5, 0, 0.5, 1}});
  EXPECT_TRUE(capture.isActive());
  EXPECT_EQ(capture.strips(), (std::vector<int>{4, 1}));
  capture.addFrame(solid(64, 36, 10, 10, 10), 100.0);
  core::testing::TempFolder folder;
  capture.saveEvidence(folder.path);
  const auto csv = core::testing::readText(folder.path / "luma.csv");
  const auto header = csv.substr(0, csv.find('\n'));
  // Columns follow the order in which the strips were given, 4 before 1, and are not sorted by
  // strip.
  EXPECT_EQ(header.rfind("time,s4c0,s4c1,", 0), 0u);
  EXPECT_NE(header.find(",s1c47"), std::string::npos);
  // Two cameras × 48 cells give 96 columns after "time", each with one comma before it.
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), 96);
  capture.end();
  EXPECT_FALSE(capture.isActive());
  EXPECT_EQ(capture.strips(), (std::vector<int>{4, 1}));
}

TEST(LineUpCapture, AGapInTheMixStopsTheCollection) {
  struct Case {
    double late;
    bool lost;
  };
  // The limit of 50 ms holds in both directions: 40 ms late passes, 60 ms late and 60 ms early (an
  // overlap) do not.
  for (const Case& c : {Case{0.040, false}, Case{0.060, true}, Case{-0.060, true}}) {
    LineUpCapture capture;
    capture.begin({0}, {VideoRegion::full});
    const std::vector<float> block(4800, 0.1f);
    capture.addAudio(block, 48000, 10.0);
    // The first block ends at 10.0 + 4800 / 48000 = 10.1, so `late` is exactly the distance from
    // the end of the kept audio.
    capture.addAudio(block, 48000, 10.1 + c.late);
    EXPECT_EQ(capture.lostAudio(), c.lost) << c.late;
    EXPECT_EQ(capture.isActive(), !c.lost) << c.late;
    // The start survives a gap, because the audio kept before it is not dropped.
    EXPECT_EQ(capture.startedHost(), 10.0);
    // After a gap nothing more is collected, frames included.
    capture.addFrame(solid(8, 8, 0, 0, 0), 10.2);
    core::testing::TempFolder folder;
    capture.saveEvidence(folder.path);
    const auto info = base::parse(core::testing::readText(folder.path / "info.json"));
    EXPECT_EQ(info["frames"].get<int>(), c.lost ? 0 : 1) << c.late;
    EXPECT_EQ(info["lostAudio"].get<bool>(), c.lost);
    // The block that reveals the gap is not kept, which leaves 0.1 s. A tolerated 40 ms is not
    // filled with silence either: two blocks make 0.2 s, not 0.24 s.
    EXPECT_NEAR(info["audioSeconds"].get<double>(), c.lost ? 0.1 : 0.2, 1e-9);
  }
}

TEST(LineUpCapture, KeepsTwoMinutesTrimmingThirtySecondsAndTheFramesWithThem) {
  LineUpCapture capture;
  capture.begin({0}, {VideoRegion::full});
  // A low rate keeps the evidence quick; the trim is ⌊rate × 30⌋ samples at any rate.
  const double rate = 1000;
  const std::vector<float> second(1000, 0.0f);
  const auto frame = solid(16, 16, 0, 0, 0);
  // The bound is inclusive, so the last pass brings the audio to 121 s. Each second's two frames
  // go in before its sound, so the trim in the last pass finds all 242 frames already there.
  for (int s = 0; s <= 120; ++s) {
    capture.addFrame(frame, 1000.0 + s);
    capture.addFrame(frame, 1000.5 + s);
    capture.addAudio(second, rate, 1000.0 + s);
  }
  // 121 s were given: past 120 s the first 30,000 samples went.
  EXPECT_EQ(capture.startedHost(), 1030.0);
  core::testing::TempFolder folder;
  capture.saveEvidence(folder.path);
  const auto info = base::parse(core::testing::readText(folder.path / "info.json"));
  // 121 s given less the 30 s trimmed.
  EXPECT_NEAR(info["audioSeconds"].get<double>(), 91.0, 1e-9);
  // The trimmed 30 s held two frames each second, at hosts 1000.0 to 1029.5. These 60 go with the
  // sound, and 182 stay.
  EXPECT_EQ(info["frames"].get<int>(), 2 * 121 - 60);
  const auto csv = core::testing::readText(folder.path / "luma.csv");
  // The frame at host 1030.0 lies exactly on the new start and is kept, so it gives the row at
  // time zero.
  EXPECT_NE(csv.find("\n0.0000,"), std::string::npos) << "times count from the kept audio's start";
}

TEST(LineUpCapture, RaggedOrLateChannelsStopOnlyThePerChannelCollection) {
  LineUpCapture capture;
  capture.begin({0}, {VideoRegion::full});
  const std::vector<float> a(4800, 0.1f), b(4800, 0.2f), shortBlock(100, 0.0f);
  std::vector<std::span<const float>> two = {a, b};
  capture.addChannels(two, 48000, 5.0);
  std::vector<std::span<const float>> three = {a, b, a};
  // This buffer also comes 1.9 s after the end of the first one, but the new channel count makes
  // it a fresh start rather than a gap.
  capture.addChannels(three, 48000, 7.0);  // a different channel count starts over here
  capture.addChannels(three, 48000, 7.1);
  std::vector<std::span<const float>> ragged = {a, shortBlock, a};
  // Its host time fits, since 7.1 + 0.1 = 7.2, so the unequal lengths alone are what stops the
  // channels.
  capture.addChannels(ragged, 48000, 7.2);  // stops the channels
  capture.addChannels(three, 48000, 7.2);
  // The mix keeps its own start and end, apart from the channels: 7.0 and then 7.1 follow on
  // without a gap, so the collection stays active.
  capture.addAudio(a, 48000, 7.0);
  capture.addAudio(a, 48000, 7.1);
  EXPECT_TRUE(capture.isActive());
  EXPECT_FALSE(capture.lostAudio());
  EXPECT_FALSE(capture.measure());  // silence reads no pattern anywhere
}

TEST(LineUpMeasure, CompleteOnlyWithEveryCameraMeasured) {
  LineUpMeasure::Result r;
  // No cameras at all counts as incomplete, which a bare check that every camera has a delay would
  // let through.
  EXPECT_FALSE(LineUpMeasure::isComplete(r));
  r.cameras = {{0, 0.04, 10, 9}, {1, std::nullopt, 0, 0}};
  EXPECT_FALSE(LineUpMeasure::isComplete(r));
  // The delay alone decides: this camera still has 0 flashes and 0 matches when the result becomes
  // complete.
  r.cameras[1].delay = 0.1;
  EXPECT_TRUE(LineUpMeasure::isComplete(r));
}

// ---------------------------------------------------------------- evidence

TEST(LineUpCapture, EvidenceWithoutAudioHasNoSoundFile) {
  LineUpCapture capture;
  capture.begin({2}, {{0.25, 0.25, 0.5, 0.5}});
  capture.addFrame(solid(64, 36, 200, 200, 200), 50.0);
  core::testing::TempFolder root;
  // Neither of the two folder levels exists yet, so `saveEvidence` has to create the parent as
  // well.
  const auto folder = root.path / "Line Up" / "one";
  capture.saveEvidence(folder);
  EXPECT_TRUE(std::filesystem::exists(folder / "picture.png"));
  EXPECT_FALSE(std::filesystem::exists(folder / "audio.wav"));
  const auto info = base::parse(core::testing::readText(folder / "info.json"));
  EXPECT_EQ(info["audioSeconds"].get<double>(), 0);
  EXPECT_EQ(info["onsets"].get<int>(), 0);
  EXPECT_EQ(info["peak"].get<double>(), 0);
  EXPECT_FALSE(info["cookRead"].get<bool>());
  EXPECT_EQ(info["strips"], base::Json::array({2}));
  EXPECT_EQ(info["frames"].get<int>(), 1);
  // The picture has the camera framed in red, as a PNG that ffprobe reads.
  const auto size = core::testing::runTool("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                                           core::testing::shellQuote((folder / "picture.png").string()));
  EXPECT_EQ(size.output, "png,64,36\n");
  // Read back as RGB: the region's edge (x 16, y 9 to 27) is red, its inside the grey picture.
  const auto rgb = folder / "picture.rgb";
  ASSERT_EQ(core::testing::runTool("ffmpeg -nostdin -v error -i " + core::testing::shellQuote((folder / "picture.png").string()) +
                                   " -f rawvideo -pix_fmt rgb24 " + core::testing::shellQuote(rgb.string()))
                .status,
            0);
  const auto pixels = core::testing::readText(rgb);
  ASSERT_EQ(pixels.size(), 64u * 36 * 3);
  auto at = [&](int x, int y) {
    // Read as unsigned bytes, because plain char may be signed and 200 would then come out
    // negative.
    const auto* p = reinterpret_cast<const std::uint8_t*>(pixels.data()) + (y * 64 + x) * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The left edge lies at 0.25 × 64 = 16 and the top edge at 0.25 × 36 = 9. The other two points
  // lie well inside and well outside the frame line.
  EXPECT_EQ(at(16, 18), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(at(32, 9), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(at(32, 18), (std::array<int, 3>{200, 200, 200}));
  EXPECT_EQ(at(2, 2), (std::array<int, 3>{200, 200, 200}));

  // One column per cell of each lined-up camera, named by strip and cell.
  const auto csv = core::testing::readText(folder / "luma.csv");
  std::string header = "time";
  for (int c = 0; c < 48; ++c) header += ",s2c" + std::to_string(c);
  EXPECT_EQ(csv.substr(0, csv.find('\n')), header);
  // With no audio to count from, the only frame, at host 50.0, still gets time zero.
  EXPECT_EQ(csv.substr(csv.find('\n') + 1, 7), "0.0000,");
  // 48 commas in the header and 48 in the single row.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), ','), 2 * 48);
  EXPECT_EQ(csv.back(), '\n');
}

// ---------------------------------------------------------------- the file-backed multiview

// Every frame and the reference audio of the multiview, fed as the studio feeds a line-up.
void lineUpFromTheMultiview(LineUpCapture& lineUp, bool soundInTheMix) {
  VideoDevices devices;
  VideoCapture capture;
  capture.onFrame = [&](const platform::VideoFrame& frame, double host) { lineUp.addFrame(frame, host); };
  capture.onReferenceAudio = [&](std::span<const float> samples, double rate, double host) {
    if (soundInTheMix) {
      lineUp.addAudio(samples, rate, host);
    } else {
      // A silent mix, the pops on the second channel.
      const std::vector<float> silence(samples.size(), 0.0f);
      // As long as the real block and with the same host time, so the silent mix runs on without a
      // gap.
      lineUp.addAudio(silence, rate, host);
      std::vector<std::span<const float>> channels = {silence, samples};
      lineUp.addChannels(channels, rate, host);
    }
  };
  // Has to come before the capture starts, as nothing is collected while the line-up is inactive.
  lineUp.begin({0, 1, 2, 3}, lineUpCameraRegions());
  capture.start(devices.device());
  // A fatal assertion returns without a value, so a helper that uses one must return void.
  ASSERT_TRUE(devices.waitForWholeFile());
  // Only the capture is stopped. Ending the line-up here would drop the audio and frames that
  // `measure` reads afterwards.
  capture.stop();
}

void expectKnownDelays(const std::vector<CookSync::Camera>& cameras, const std::vector<int>& strips) {
  ASSERT_EQ(cameras.size(), strips.size());
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    EXPECT_EQ(cameras[i].strip, strips[i]);
    ASSERT_TRUE(cameras[i].delay) << "camera " << i;
    // Looked up by strip number, not by position in the result.
    const double want = MultiviewFixture::delays[static_cast<std::size_t>(cameras[i].strip)];
    // A flash shows up only in whole frames, so the delay is held to one frame period.
    EXPECT_NEAR(*cameras[i].delay, want, 1.0 / MultiviewFixture::frameRate) << "camera " << i;
    EXPECT_GE(cameras[i].matched, 6);
  }
}

TEST(LineUpCapture, FindsEveryCamerasDelayInTheMultiview) {
  LineUpCapture lineUp;
  lineUpFromTheMultiview(lineUp, true);
  const auto result = lineUp.measure();
  ASSERT_TRUE(result) << "no pattern heard";
  EXPECT_EQ(result->cook.upsi, multiviewFixture().upsi);
  expectKnownDelays(result->cameras, {0, 1, 2, 3});
  EXPECT_TRUE(LineUpMeasure::isComplete(*result));
  ASSERT_TRUE(lineUp.startedHost());
  // The fixture's sound starts with the file: its first pop lies 1 s in.
  EXPECT_NEAR(result->cook.pop0, MultiviewFixture::pop0, 0.005);
  // `pop0` counts from the start of the kept audio and the pop times from the first pop, so adding
  // both to the start's host time gives the last pop's.
  EXPECT_NEAR(result->lastPopHost - *lineUp.startedHost(), result->cook.pop0 + result->cook.upsi.popTimes()->back(),
              1e-9);

  core::testing::TempFolder folder;
  lineUp.saveEvidence(folder.path);
  const auto info = base::parse(core::testing::readText(folder.path / "info.json"));
  EXPECT_TRUE(info["cookRead"].get<bool>());
  EXPECT_EQ(info["onsets"].get<std::size_t>(), multiviewFixture().pops.size());
  EXPECT_GT(info["peak"].get<double>(), 0.4);
  voxlet::AudioFile wav(folder.path / "audio.wav");
  EXPECT_EQ(wav.processingFormat().sampleRate, 48000);
  EXPECT_NEAR(static_cast<double>(wav.length()) / 48000, info["audioSeconds"].get<double>(), 1e-6);
}

// The mix and the first channel are silent, so `measure` has to go past both to the second channel
// before a pattern reads.
TEST(LineUpCapture, ReadsThePatternFromAChannelWhenTheMixHasNone) {
  LineUpCapture lineUp;
  lineUpFromTheMultiview(lineUp, false);
  const auto result = lineUp.measure();
  ASSERT_TRUE(result);
  expectKnownDelays(result->cameras, {0, 1, 2, 3});
}

}  // namespace
}  // namespace corvel::capture
