/*
 * Checks VideoCapture on two levels. The pure steps run through tables of inputs and expected
 * values, while the other tests drive a capture object, fed either by a file-backed multiview with
 * known camera colours or by frames handed straight to receive(). Finished movies are examined
 * through ffprobe, ffmpeg or a file reader, so a recording has to be ended, by a stop, a vanished
 * device or a kill, before its file is opened. Frame and sound callbacks run on the capture queue,
 * so several tests guard what they share with them by a lock. Two wrapping backends alter what the
 * input layer reports.
 */
#include "src/capture/video_capture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "src/base/main_thread.h"
#include "src/capture/capture_health.h"
#include "src/capture/testing/capture_test_support.h"
#include "src/capture/testing/video_test_support.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/video/video_file_reader.h"
#include "build_paths.h"

namespace corvel::capture {
namespace {

using core::VideoRegion;
using core::VideoFrameRate;
using core::testing::runTool;
using core::testing::shellQuote;
using platform::FrameRateRange;
using platform::VideoFormat;
using platform::testing::MultiviewFixture;
using testing::VideoDevices;
using Mode = VideoCapture::RecordingMode;

// The four cameras of the multiview, as regions of the picture.
std::vector<VideoRegion> captureCameraRegions() {
  // Each region is x, y, width and height as fractions of the picture, row by row from the top
  // left. The order matters: a region's index is both its tile's position and the camera number
  // that expectColour() looks up.
  return {{0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}};
}

// The colours at `points` in the first frame of a movie where none of them
// shows a flash: under load a recording may begin anywhere in the
// multiview's pattern, so no fixed movie time is sure to be steady. R, G, B
// bytes per point; none when no such frame exists.
struct SteadyFrame {
  int width = 0, height = 0;
  std::vector<std::array<int, 3>> colours;
};

// Reads the movie from its start and returns the first picture that passes. The result can hold
// fewer colours than `points`, so callers compare the two sizes before they index into it.
SteadyFrame steadyFrame(const std::filesystem::path& movie, const std::vector<std::pair<int, int>>& points) {
  platform::VideoFileReader reader(movie);
  while (auto item = reader.next()) {
    const auto& f = item->frame;
    if (!item->isVideo || f.empty()) continue;
    SteadyFrame out{f.width, f.height, {}};
    bool flash = false;
    for (const auto& [x, y] : points) {
      // A point outside the picture ends the search at once with the colours gathered so far; the
      // size is still filled in, so a test can report a wrong picture size.
      if (x >= f.width || y >= f.height) return out;
      const std::uint8_t* p = f.pixel(x, y);
      // The pixel bytes lie in the order B, G, R and are turned round here to match the R, G, B
      // order of the expected colours.
      out.colours.push_back({p[2], p[1], p[0]});
      // A flash is near white, so even its darkest channel is above 200: (250, 240, 230) counts as
      // one, while (230, 40, 40) does not, because its minimum is 40.
      flash = flash || std::min({p[0], p[1], p[2]}) > 200;
    }
    if (!flash) return out;
  }
  // Records the failure without leaving the test; the empty result then fails the caller's size
  // check, which does stop it.
  ADD_FAILURE() << movie << " has no frame without a flash at the points";
  return {};
}

// Compares channel by channel with a tolerance of 12, since lossy H.264 coding does not return the
// exact colour drawn.
void expectColour(const std::array<int, 3>& got, int camera, const std::string& where) {
  const auto& want = MultiviewFixture::colours[static_cast<std::size_t>(camera)];
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 12) << where << " should show camera " << camera;
}

// Returns the requested values of the first video stream as bare comma-separated text. A failed
// run comes back as text starting with "error: ", so an exact comparison fails and shows the
// tool's message, and std::atoi makes 0 of it.
std::string probe(const std::filesystem::path& file, const std::string& entries) {
  const auto r = runTool("ffprobe -v error -select_streams v:0 -show_entries " + entries + " -of csv=p=0 " +
                         shellQuote(file.string()));
  // The trailing newline and commas have to go because callers compare the whole text, for example
  // with "2".
  std::string text = r.output;
  while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
  return r.status == 0 ? text : "error: " + text;
}

// ---------------------------------------------------------------- pure steps

TEST(VideoCaptureFormat, ChoosesTheFormatAndFrameDurationForTheRate) {
  // A range is its lowest rate, its highest rate and the frame duration at the highest one, as a
  // fraction of a second: 1/30 s for `upTo30`.
  const FrameRateRange upTo30{1, 30, {1, 30}};
  const FrameRateRange only60{60, 60, {1, 60}};
  const FrameRateRange highSpeed{100, 120, {1, 120}};
  struct Case {
    std::string name;
    std::vector<VideoFormat> formats;
    VideoFrameRate rate;
    std::optional<VideoCapture::FormatChoice> want;
  };
  // Where no format runs the wanted rate, the expected rate is the format's top rate but no more
  // than 60: 30 for the range 1 to 30, 60 for 100 to 120. A frame duration is expected only if
  // some range contains the applied rate; 60 lies outside 100 to 120, so that case has none, while
  // 40 to 120 contains it and gives 1/60 s.
  const std::vector<Case> cases = {
      {"29.97 inside a range ending at 30", {{1920, 1080, {upTo30}}}, VideoFrameRate::r29_97,
       VideoCapture::FormatChoice{0, platform::FrameDuration{1001, 30000}, 30000.0 / 1001}},
      {"the largest format that runs the rate wins over a larger one that does not",
       {{3840, 2160, {only60}}, {1280, 720, {upTo30}}, {1920, 1080, {upTo30}}}, VideoFrameRate::r24,
       VideoCapture::FormatChoice{2, platform::FrameDuration{1, 24}, 24}},
      {"59.94 on a device that only reaches 30 runs at 30", {{1920, 1080, {upTo30}}}, VideoFrameRate::r59_94,
       VideoCapture::FormatChoice{0, platform::FrameDuration{1, 30}, 30}},
      {"a format reaching 120 without the rate runs at 60, no range holding it", {{1920, 1080, {highSpeed}}},
       VideoFrameRate::r23_976, VideoCapture::FormatChoice{0, std::nullopt, 60}},
      {"a range that holds 60 inside it gets 1/60 s", {{1920, 1080, {{40, 120, {1, 120}}}}}, VideoFrameRate::r23_976,
       VideoCapture::FormatChoice{0, platform::FrameDuration{1, 60}, 60}},
      {"a format without rates runs at the default", {{640, 480, {}}}, VideoFrameRate::r24,
       VideoCapture::FormatChoice{0, std::nullopt, 30}},
      {"no formats: no choice", {}, VideoFrameRate::r24, std::nullopt},
  };
  // The whole choice is compared, with exact equality on the rate, so 29.97 has to be computed as
  // 30000.0 / 1001 and not written as a rounded decimal.
  for (const auto& c : cases) EXPECT_EQ(VideoCapture::chooseFormat(c.formats, c.rate), c.want) << c.name;
}

TEST(VideoCaptureRecording, PictureSizeAndBitRateFollowTheMode) {
  struct Case {
    Mode mode;
    double rate;
    int width, height;
    std::int64_t bitRate;
    int expectedRate;
  };
  // A tile is 16:9, so 540 lines give 960 columns and three tiles 2880. The bit rate grows with
  // the square of the height: (720 / 540)² × 2,500,000 is 4,444,444 after the fraction is cut.
  // Only the number of regions counts here, so empty ones still take a tile each. The expected
  // rate is rounded to a whole number, 23.976 becoming 24.
  const std::vector<Case> cases = {
      {Mode::tiles({{0, 0, 1, 1}}, 540), 30000.0 / 1001, 960, 540, 2'500'000, 30},
      {Mode::tiles({{}, {}, {}}, 540), 24000.0 / 1001, 2880, 540, 7'500'000, 24},
      {Mode::tiles({{0, 0, 1, 1}}, 720), 60000.0 / 1001, 1280, 720, 4'444'444, 60},
      {Mode::tiles({}, 540), 24, 960, 540, 2'500'000, 24},
      {Mode::portraitCrop(), 30, 720, 1280, 2'500'000, 30},
  };
  for (const auto& c : cases) {
    const auto s = VideoCapture::recordingSettings(c.mode, c.rate);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.bitRate, c.bitRate);
    EXPECT_EQ(s.expectedFrameRate, c.expectedRate);
  }
}

// A 9:16 strip of a 1080-line picture is 1080 × 720 / 1280 = 607.5 columns wide, so the expected
// numbers depend on how the edges are rounded. In the narrow case below, 500 columns scale by 1280
// / 1080 to 592.6, rounded to 593, and the remaining 127 columns of the output get no placement.
TEST(VideoCaptureRecording, PortraitCropTakesTheStripAtTheCropCentre) {
  using P = VideoCapture::Placement;
  // The strip is kept inside the picture, so centre 0 means its left edge is at 0; its right edge,
  // 607.5, rounds to 608.
  EXPECT_EQ(VideoCapture::layout(Mode::portraitCrop(), 1920, 1080, 0),
            (std::vector<P>{{{0, 0, 608, 1080}, {0, 0, 720, 1280}}}));
  // The left edge is 1920 − 607.5 = 1312.5, rounded to 1313. The width is what remains up to 1920,
  // 607, one less than at the left, so the strip never reaches past the picture.
  EXPECT_EQ(VideoCapture::layout(Mode::portraitCrop(), 1920, 1080, 1),
            (std::vector<P>{{{1313, 0, 607, 1080}, {0, 0, 720, 1280}}}));
  // Narrower than 9:16: the whole width, drawn from the left.
  EXPECT_EQ(VideoCapture::layout(Mode::portraitCrop(), 500, 1080, 0.5),
            (std::vector<P>{{{0, 0, 500, 1080}, {0, 0, 593, 1280}}}));
  // An input without width gives no placements at all, so there is no division by a zero size to
  // carry into a rectangle.
  EXPECT_TRUE(VideoCapture::layout(Mode::portraitCrop(), 0, 1080, 0.5).empty());

  VideoCapture capture;
  for (const auto& [given, kept] : std::vector<std::pair<double, double>>{{-0.3, 0}, {1.7, 1}, {0.25, 0.25}}) {
    capture.setCrop(given);
    EXPECT_EQ(capture.crop(), kept);
  }
}

TEST(VideoCaptureRecording, TilesStretchEachRegionAndLeaveBadOnesBlack) {
  using P = VideoCapture::Placement;
  // Every ordered comparison with NaN is false, so a check that only asks whether a region lies
  // outside the picture would let it through; it needs a case of its own.
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  const auto placements = VideoCapture::layout(
      Mode::tiles({{0, 0, 0.5, 0.5},        // a quarter, stretched to its tile
                   {0, 0, 0, 0.5},          // empty: black
                   {1.2, 0, 0.5, 0.5},      // outside the picture: black
                   {0.75, 0.5, 0.5, 0.5},   // half outside: the inside half, in the tile's left half
                   {nan, 0, 0.5, 0.5}},     // not a number: black
                  540),
      1920, 1080, 0.5);
  // The bad regions yield no placement but keep their place in the row: the fourth region is still
  // drawn from 3 × 960 = 2880. It starts at 0.75 × 1920 = 1440 and only 480 of its 960 columns
  // exist, so it fills 480 columns of its tile instead of being stretched over all of it.
  EXPECT_EQ(placements, (std::vector<P>{{{0, 0, 960, 540}, {0, 0, 960, 540}},
                                        {{1440, 540, 480, 540}, {2880, 0, 480, 540}}}));
}

// ---------------------------------------------------------------- recording the file-backed multiview

TEST(VideoCaptureRecording, TilesShowEachCameraSideBySide) {
  VideoDevices devices;
  core::testing::TempFolder session;
  // Tiles 180 lines high are 320 columns wide, so four of them make the 1280 × 180 picture
  // expected below.
  const auto recorded = testing::recordMultiview(devices, session.path, Mode::tiles(captureCameraRegions(), 180));
  ASSERT_TRUE(recorded.firstFrameHost);
  const auto movie = session.path / "video.mov";
  const auto stream = probe(movie, "stream=codec_name,width,height,nb_frames");
  // "h264,1280,180" is 13 characters long and a comma follows it, so the frame count read on the
  // next line starts at index 14.
  EXPECT_EQ(stream.substr(0, 13), "h264,1280,180") << stream;
  EXPECT_GT(std::stoi(stream.substr(14)), 150) << stream;
  // Out of the flashes every tile is its camera's colour.
  std::vector<std::pair<int, int>> points;
  // Three points per tile, each moved right by 320 columns per camera: the centre of camera 2's
  // tile is (800, 90). They are stored camera by camera, so dividing an index by 3 below gives the
  // camera back, points 6 to 8 belonging to camera 2.
  for (int camera = 0; camera < 4; ++camera) {
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{60, 40}, {160, 90}, {260, 150}}) {
      points.emplace_back(camera * 320 + x, y);
    }
  }
  const auto frame = steadyFrame(movie, points);
  // Has to stop the test on a mismatch, because the loop below indexes the colours by the points'
  // count.
  ASSERT_EQ(frame.colours.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    expectColour(frame.colours[i], static_cast<int>(i / 3),
                 "tile " + std::to_string(i / 3) + " at " + std::to_string(points[i].first) + "," +
                     std::to_string(points[i].second));
  }
}

TEST(VideoCaptureRecording, PortraitCropFollowsTheCropCentre) {
  // Crop 0 shows the left column of the multiview, cameras 0 over 2, and crop 1 the right one,
  // cameras 1 over 3. The strip is narrower than half the input, so neither extreme touches the
  // other column.
  for (const auto& [crop, top, bottom] : std::vector<std::tuple<double, int, int>>{{0, 0, 2}, {1, 1, 3}}) {
    VideoDevices devices;
    core::testing::TempFolder session;
    VideoCapture capture;
    capture.setCrop(crop);
    // The recording is opened before the device starts, so all of the 15 frames waited for below
    // come while there is a movie to write them to.
    capture.startRecording(session.path / "video.mov", Mode::portraitCrop());
    capture.start(devices.device());
    ASSERT_TRUE(devices.backend->waitForFrames(testing::kMultiview, 15, std::chrono::seconds(30)));
    ASSERT_TRUE(capture.stopRecording());
    capture.stop();
    const auto movie = session.path / "video.mov";
    // The middle of the upper and of the lower half of the 1280 lines, well away from the border
    // between the two cameras.
    const auto frame = steadyFrame(movie, {{360, 320}, {360, 960}});
    EXPECT_EQ(std::make_pair(frame.width, frame.height), std::make_pair(720, 1280)) << "a 720 × 1280 picture";
    ASSERT_EQ(frame.colours.size(), 2u);
    expectColour(frame.colours[0], top, "upper half at crop " + std::to_string(crop));
    expectColour(frame.colours[1], bottom, "lower half at crop " + std::to_string(crop));
  }
}

TEST(VideoCaptureRecording, AStopBeforeAnyFrameLeavesNoMovie) {
  core::testing::TempFolder session;
  VideoCapture capture;  // never started: no frames
  capture.startRecording(session.path / "video.mov", Mode::portraitCrop());
  // The file exists from startRecording() on, not from the first frame, so a stop without frames
  // has something to remove.
  EXPECT_TRUE(std::filesystem::exists(session.path / "video.mov"));
  EXPECT_EQ(capture.stopRecording(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(session.path / "video.mov"));
  // With no recording left, a further stop returns none as well and does not fail.
  EXPECT_EQ(capture.stopRecording(), std::nullopt);
}

TEST(VideoCaptureRecording, AFileThatCannotBeWrittenIsCannotRecord) {
  core::testing::TempFolder session;
  VideoCapture capture;
  // Two separate causes: a folder that does not exist, and a writable place with a tile height of
  // 0, for which no picture can be encoded.
  for (const auto& [url, mode] : std::vector<std::pair<std::filesystem::path, Mode>>{
           {session.path / "missing" / "video.mov", Mode::portraitCrop()},
           {session.path / "video.mov", Mode::tiles({{0, 0, 1, 1}}, 0)}}) {
    try {
      capture.startRecording(url, mode);
      ADD_FAILURE() << url << " started";
    } catch (const VideoError& e) {
      EXPECT_EQ(e.kind(), VideoError::Kind::cannotRecord);
      EXPECT_STREQ(e.what(), "Video couldn't be recorded.");
    }
  }
  // A failed start leaves no recording behind, so there is nothing to finish.
  EXPECT_EQ(capture.stopRecording(), std::nullopt);
}

TEST(VideoCaptureRecording, LateFramesWhileRecordingAreCountedNotLost) {
  core::testing::TempFolder session;
  VideoCapture capture;
  std::mutex lock;
  std::condition_variable changed;
  bool inside = false, release = false;
  int seen = 0;
  // Holds the capture queue inside the first frame until `release` is set. Waiting gives up the
  // lock, so the test can see `inside` and later set `release`; once it is set, later frames pass
  // straight through.
  capture.onFrame = [&](const platform::VideoFrame&, double) {
    std::unique_lock guard(lock);
    ++seen;
    inside = true;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
  };
  capture.startRecording(session.path / "video.mov", Mode::portraitCrop());
  // The count is shared by the whole process and other tests add to it, so only the difference is
  // checked.
  const long before = CaptureHealth::skips();
  std::uint8_t* pixels = nullptr;
  const auto frame = platform::VideoFrame::allocate(64, 36, &pixels);
  capture.receive(frame, 100.0);
  {
    // The queue is busy with the first frame: of the next four, only the last waits.
    std::unique_lock guard(lock);
    // Without this wait the first frame could still be pending when the next ones arrive and be
    // replaced itself, giving four skips and one frame seen.
    changed.wait(guard, [&] { return inside; });
  }
  // Frame 1 takes the waiting place, then 2, 3 and 4 each replace the one before: three skips. The
  // movie holds the frames at 100.0 and 100 + 4/30.
  for (int i = 1; i <= 4; ++i) capture.receive(frame, 100.0 + i / 30.0);
  {
    std::lock_guard guard(lock);
    // Has to come before stopRecording(), which waits for the frames already handed over and could
    // not get past a callback that still holds the queue.
    release = true;
  }
  changed.notify_all();
  const auto first = capture.stopRecording();  // after every frame handed over
  EXPECT_EQ(first, 100.0);
  EXPECT_EQ(CaptureHealth::skips() - before, 3);
  EXPECT_EQ(CaptureHealth::skipsThisRecording(), 3);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(probe(session.path / "video.mov", "stream=nb_frames"), "2");
}

// The movie ends where the recording's sound ended, however late the stop
// comes and however late the last frames before that moment arrive: frames
// taken after it still reach the live picture but not the file, and the
// next recording starts with no end of its own.
TEST(VideoCaptureRecording, TheMovieEndsWhereTheSoundEnded) {
  core::testing::TempFolder session;
  VideoCapture capture;
  std::mutex lock;
  std::condition_variable changed;
  int seen = 0;
  // Counts every frame that reaches the live picture, including those after the end of the
  // recording, so feed() can wait for each of the ten in every case.
  capture.onFrame = [&](const platform::VideoFrame&, double) {
    std::lock_guard guard(lock);
    ++seen;
    changed.notify_all();
  };
  std::uint8_t* pixels = nullptr;
  const auto frame = platform::VideoFrame::allocate(64, 36, &pixels);
  // Ten frames from 100 s, at a camera's pace, each taken before the next
  // comes, so none is dropped as late (fed faster than the encoder's pace,
  // the writer rightly leaves some out); `arrived` holds when each reached
  // the capture queue.
  std::vector<std::chrono::steady_clock::time_point> arrived;
  const auto feed = [&] {
    arrived.clear();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
      // Each wake-up is reckoned from the common start, so a slow frame does not push back all
      // later ones; the step is 33,333 µs.
      std::this_thread::sleep_until(start + i * std::chrono::microseconds(1'000'000 / 30));
      // The lock is held over receive(), so `before` is read before the callback can count this
      // frame. The callback, on the capture queue, gets the lock once wait_for() lets go of it; if
      // receive() called it on this thread, the test would block itself.
      std::unique_lock guard(lock);
      const int before = seen;
      capture.receive(frame, 100.0 + i / 30.0);
      ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return seen > before; }));
      arrived.push_back(std::chrono::steady_clock::now());
    }
  };
  struct Case {
    const char* name;
    std::optional<double> end;
    bool stopBeforeFrames;  // the frames come from a slow device after Stop
    const char* frames;
  };
  // An end of 100 + 4.5/30 keeps frames 0 to 4, five in all. An end of 100 + 3/30 keeps frames 0
  // to 3, four, because a frame taken exactly at the end belongs to the movie; both sides compute
  // the same expression, so the times are equal to the last bit.
  for (const auto& c : {Case{"ended between two frames", 100 + 4.5 / 30.0, false, "5"},
                        Case{"ended on a frame's own time", 100 + 3 / 30.0, false, "4"},
                        Case{"ended, frames still on their way", 100 + 4.5 / 30.0, true, "5"},
                        Case{"not ended", std::nullopt, false, "10"}}) {
    SCOPED_TRACE(c.name);
    const auto movie = session.path / (std::string(c.name) + ".mov");
    capture.startRecording(movie, Mode::portraitCrop());
    // Set before any frame is fed, so it must be the frames' own host times that decide what is
    // kept, not the order of the calls.
    if (c.end) capture.endRecordingAt(*c.end);
    std::optional<double> first;
    if (c.stopBeforeFrames) {
      const auto stopped = std::chrono::steady_clock::now();
      // stopRecording() blocks until a frame past the end arrives, so it needs its own thread
      // while this one feeds. Frame 5 is the first such frame, due about 50 + 5 × 33 = 217 ms
      // after the stop, inside the 500 ms allowed.
      std::thread stopping([&] { first = capture.stopRecording(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      feed();
      stopping.join();
      // Stop waits for late frames only so long. A machine too busy to hand
      // this test's frames on within that wait cannot show that all of them
      // are kept: then the movie holds at least those that came within it
      // and still none from after the end.
      const auto waitEnded = stopped + VideoCapture::lateFrames;
      const auto inTime = std::count_if(arrived.begin(), arrived.begin() + 5, [&](auto t) { return t < waitEnded; });
      // Frame 5 is what ends the wait. If it came in time, the five before it did too and the
      // exact checks below apply; if not, only the bounds here can be demanded.
      if (arrived.size() > 5 && arrived[5] >= waitEnded) {
        if (inTime > 0) {
          EXPECT_EQ(first, 100.0);
        }
        // If no frame was written the file is gone, the probe returns its error text and std::atoi
        // gives 0, which satisfies both bounds when `inTime` is 0.
        const int frames = std::atoi(probe(movie, "stream=nb_frames").c_str());
        EXPECT_GE(frames, inTime) << "frames that came within the wait were left out";
        EXPECT_LE(frames, 5) << "a frame from after the end was recorded";
        continue;
      }
    } else {
      feed();
      first = capture.stopRecording();
    }
    EXPECT_EQ(first, 100.0);
    EXPECT_EQ(probe(movie, "stream=nb_frames"), c.frames);
  }
}

TEST(VideoCaptureRecording, AVanishedDeviceFinishesTheMovieAndIsReported) {
  // `onInterrupted` is delivered on the main thread, so this thread takes that part and runs the
  // waiting work in runUntil(). The counter therefore needs no lock.
  base::MainThread::markCurrentThreadAsMain();
  VideoDevices devices({.speed = 2, .atEnd = platform::FileVideoOptions::AtEnd::loop});
  core::testing::TempFolder session;
  VideoCapture capture;
  int interruptions = 0;
  capture.onInterrupted = [&] { ++interruptions; };
  capture.start(devices.device());
  capture.startRecording(session.path / "video.mov", Mode::tiles(captureCameraRegions(), 180));
  // Counted from the moment the recording is open: on a busy machine opening
  // the encoder can take longer than the device needs for many frames.
  const auto recordedFrom = devices.backend->deliveredFrames(testing::kMultiview);
  ASSERT_TRUE(devices.backend->waitForFrames(testing::kMultiview, recordedFrom + 45, std::chrono::seconds(30)));
  devices.backend->vanish(testing::kMultiview);
  ASSERT_TRUE(base::MainThread::runUntil([&] { return interruptions == 1; }, std::chrono::seconds(30)));
  // Whole and in the ordinary form before anyone stops the recording.
  const auto movie = session.path / "video.mov";
  // "moof" is the box that opens a movie fragment. A finished movie no longer has any, while one
  // left as it was during recording still would.
  EXPECT_EQ(core::testing::readText(movie).find("moof"), std::string::npos);
  // Far fewer than the 45 delivered, since a busy machine may skip frames.
  EXPECT_GE(std::atoi(probe(movie, "stream=nb_frames").c_str()), 10);
  // Decodes the whole file and throws the pictures away; at this log level ffmpeg prints errors
  // only, so empty output means that everything decoded.
  EXPECT_EQ(runTool("ffmpeg -nostdin -v error -i " + shellQuote(movie.string()) + " -f null -").output, "");
  const auto first = capture.stopRecording();
  EXPECT_TRUE(first.has_value());
  // The first frame's time of a recording ended by the device is handed out once; the stop before
  // this one took it.
  EXPECT_EQ(capture.stopRecording(), std::nullopt);
  // Capture starts again once the device is back.
  devices.backend->restore(testing::kMultiview);
  capture.start(devices.device());
  EXPECT_TRUE(devices.backend->waitForFrames(testing::kMultiview, 60, std::chrono::seconds(30)));
  capture.stop();
  EXPECT_EQ(interruptions, 1);
}

// ---------------------------------------------------------------- devices and sound

TEST(VideoCaptureDevices, ListsTheLayersDevicesAndHandsOnTheSoundWithTheirHostTimes) {
  VideoDevices devices;
  const auto list = VideoCapture::devices();
  ASSERT_EQ(list.size(), 2u);
  VideoCapture capture;
  // Has to come before start(), which is when the choice takes effect.
  capture.setFrameRateChoice(VideoFrameRate::r29_97);
  std::mutex lock;
  std::vector<std::pair<double, std::size_t>> blocks;
  std::vector<double> frames;
  capture.onReferenceAudio = [&](std::span<const float> samples, double rate, double host) {
    EXPECT_EQ(rate, 48000);
    std::lock_guard guard(lock);
    blocks.emplace_back(host, samples.size());
  };
  capture.onFrame = [&](const platform::VideoFrame&, double host) {
    std::lock_guard guard(lock);
    frames.push_back(host);
  };
  capture.start(devices.device());
  EXPECT_EQ(capture.nominalFrameRate(), 30);  // the file's own rate runs, not 29.97
  EXPECT_EQ(capture.inputSize(), std::make_pair(640, 360));
  ASSERT_TRUE(devices.waitForWholeFile());
  capture.stop();
  std::lock_guard guard(lock);
  ASSERT_FALSE(blocks.empty());
  ASSERT_FALSE(frames.empty());
  // Sound and picture carry times from the same host clock, so their first times have to lie close
  // together.
  EXPECT_NEAR(blocks.front().first, frames.front(), 0.05);
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    // Each block starts where the one before ended: after 480 samples at 48,000 a second, 10 ms
    // later, give or take 1 ms.
    EXPECT_NEAR(blocks[i].first, blocks[i - 1].first + blocks[i - 1].second / 48000.0, 1e-3);
  }
}

TEST(VideoCaptureDevices, AMovieWithoutSoundIsAPictureWithoutReferenceAudio) {
  VideoDevices devices;
  VideoCapture capture;
  int sound = 0;
  capture.onReferenceAudio = [&](std::span<const float>, double, double) { ++sound; };
  capture.start(devices.device("silent.mov"));
  EXPECT_TRUE(devices.waitForWholeFile("silent.mov"));
  capture.stop();
  EXPECT_EQ(sound, 0);
}

// A layer whose one device offers no formats, opening as the file-backed one does.
class FormatlessBackend final : public platform::VideoBackend {
 public:
  explicit FormatlessBackend(std::shared_ptr<platform::VideoBackend> inner) : inner_(std::move(inner)) {}
  std::vector<platform::VideoDeviceInfo> devices() override {
    auto list = inner_->devices();
    // Only the list of formats is emptied; the ids stay, so the wrapped backend can still open the
    // device.
    for (auto& d : list) d.formats.clear();
    return list;
  }
  std::unique_ptr<platform::VideoDeviceWatch> watchDevices(std::function<void()> f) override {
    return inner_->watchDevices(std::move(f));
  }
  std::unique_ptr<platform::VideoCaptureStream> openCapture(const std::string& uid,
                                                            const platform::VideoCaptureConfig& config,
                                                            platform::VideoCaptureHandlers handlers) override {
    // With no formats there is no choice to pass on, so both fields have to be empty and the
    // device keeps its own settings.
    EXPECT_FALSE(config.format);
    EXPECT_FALSE(config.frameDuration);
    return inner_->openCapture(uid, config, std::move(handlers));
  }

 private:
  std::shared_ptr<platform::VideoBackend> inner_;
};

TEST(VideoCaptureDevices, ADeviceWithoutFormatsStartsInItsOwnAndUnknownOnesCannotBeUsed) {
  VideoDevices devices;
  platform::VideoBackend::setCurrent(std::make_shared<FormatlessBackend>(devices.backend));
  VideoCapture capture;
  capture.setFrameRateChoice(VideoFrameRate::r59_94);
  // The device is taken from the list the wrapper returns; one that still had its formats would
  // lead to a choice and fail the expectations in openCapture().
  capture.start(VideoCapture::devices().at(0));
  EXPECT_EQ(capture.nominalFrameRate(), 30);
  EXPECT_EQ(capture.inputSize(), std::nullopt);
  EXPECT_TRUE(devices.backend->waitForFrames(testing::kMultiview, 5, std::chrono::seconds(30)));
  try {
    capture.start(VideoDevice{"gone.mov", "Gone", true, {}, false});
    ADD_FAILURE() << "started a missing device";
  } catch (const VideoError& e) {
    EXPECT_EQ(e.kind(), VideoError::Kind::cannotUse);
    EXPECT_STREQ(e.what(), "That video input can't be used. Check that the capture device is connected.");
  }
  capture.stop();
}

// A layer that, when asked, reports frames it let go just before its next frame.
class DroppingBackend final : public platform::VideoBackend {
 public:
  explicit DroppingBackend(std::shared_ptr<platform::VideoBackend> inner) : inner_(std::move(inner)) {}
  std::vector<platform::VideoDeviceInfo> devices() override { return inner_->devices(); }
  std::unique_ptr<platform::VideoDeviceWatch> watchDevices(std::function<void()> f) override {
    return inner_->watchDevices(std::move(f));
  }
  std::unique_ptr<platform::VideoCaptureStream> openCapture(const std::string& uid,
                                                            const platform::VideoCaptureConfig& config,
                                                            platform::VideoCaptureHandlers handlers) override {
    // The original handlers are copied before `onFrame` is replaced; calling through `handlers`
    // afterwards would make the new handler call itself.
    auto frame = handlers.onFrame;
    auto dropped = handlers.onDropped;
    handlers.onFrame = [this, frame, dropped](const platform::VideoFrame& f, double host) {
      int count = 0;
      {
        std::lock_guard guard(lock_);
        // Takes the number and clears it in one step, so one request is reported with one frame
        // only.
        count = std::exchange(toDrop_, 0);
      }
      if (count > 0 && dropped) dropped(count);
      if (count > 0) {
        std::lock_guard guard(lock_);
        // Counted after the capture has been told, so when drop() returns true the report has
        // already been delivered.
        ++reports_;
        changed_.notify_all();
      }
      frame(f, host);
    };
    return inner_->openCapture(uid, config, std::move(handlers));
  }
  // Reports `count` lost frames before the next frame and waits until it has.
  bool drop(int count) {
    // The count of reports is read and the request made under one lock, so a report cannot slip in
    // between and be missed. It needs a running stream: without a next frame the wait ends after
    // 30 s with false.
    std::unique_lock guard(lock_);
    const int before = reports_;
    toDrop_ = count;
    return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return reports_ > before; });
  }

 private:
  std::shared_ptr<platform::VideoBackend> inner_;
  std::mutex lock_;
  std::condition_variable changed_;
  int toDrop_ = 0;
  int reports_ = 0;
};

TEST(VideoCaptureRecording, FramesTheInputLetGoWhileRecordingAreCounted) {
  VideoDevices devices({.speed = 1, .atEnd = platform::FileVideoOptions::AtEnd::loop});
  auto dropping = std::make_shared<DroppingBackend>(devices.backend);
  platform::VideoBackend::setCurrent(dropping);
  core::testing::TempFolder session;
  VideoCapture capture;
  capture.start(devices.device());
  // Not recording: nothing is lost to a recording.
  const long before = CaptureHealth::skips();
  ASSERT_TRUE(dropping->drop(1000));
  EXPECT_EQ(CaptureHealth::skips(), before);

  capture.startRecording(session.path / "video.mov", Mode::portraitCrop());
  ASSERT_TRUE(dropping->drop(1000));
  ASSERT_TRUE(devices.backend->waitForFrames(testing::kMultiview, 45, std::chrono::seconds(30)));
  EXPECT_TRUE(capture.stopRecording());
  capture.stop();
  EXPECT_GE(CaptureHealth::skipsThisRecording(), 1000);
  // The bound also shows that the report was counted once and that the thousand from before the
  // recording stayed out; either mistake would give at least 2000.
  EXPECT_LT(CaptureHealth::skipsThisRecording(), 1100);  // what the queue and the writer let go besides
}

// ---------------------------------------------------------------- a killed recording

TEST(VideoCaptureCrash, AKilledRecordingKeepsItsPicture) {
  VideoDevices devices;
  core::testing::TempFolder session;
  // The recording runs in a process of its own, because a kill would otherwise take the test with
  // it.
  const std::string probeProgram = std::string(CORVEL_BINARY_DIR) + "/src/capture/corvel_video_record_probe";
  testing::ChildProcess child({probeProgram, "--video", (devices.folder.path / testing::kMultiview).string(), "--out",
                               session.path.string(), "--speed", "2"});
  // The probe prints the frames its writer has encoded; a few fragments in, kill it.
  int encoded = 0;
  // A line of another shape leaves `encoded` unchanged, as sscanf stores nothing when the text
  // does not match. The loop also ends when the program's output does, which the check after the
  // kill then reports.
  std::string line;
  while (encoded < 75 && child.readLine(line)) std::sscanf(line.c_str(), "frames %d", &encoded);
  const int status = child.kill();
  ASSERT_GE(encoded, 75) << "the probe stopped early";
  // The program must have died from the signal; had it exited by itself, it might have finished
  // its file and the test would show nothing about a kill.
  ASSERT_TRUE(WIFSIGNALED(status));

  const auto movie = session.path / "video.mov";
  ASSERT_TRUE(std::filesystem::exists(movie));
  const auto decoded = runTool("ffmpeg -nostdin -v error -i " + shellQuote(movie.string()) + " -f null -");
  EXPECT_EQ(decoded.status, 0) << decoded.output;
  platform::VideoFileReader reader(movie);
  // The movie has no sound track, so every item read is a picture.
  int frames = 0;
  while (auto item = reader.next()) ++frames;
  // Fewer than the 75 encoded, because the fragment still being gathered at the kill is lost.
  EXPECT_GE(frames, 30) << "at least the fragments written before the kill";
}

}  // namespace
}  // namespace corvel::capture
