#include "src/platform/media/media_reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "src/core/testing/temp_folder.h"
#include "src/platform/media/aac_file_writer.h"
#include "src/platform/media/video_file_writer.h"

namespace corvel::platform {
namespace {

constexpr double kRate = 30;

// A movie of moving pictures at `kRate`, one at each of `times` (seconds).
void writeMovie(const std::filesystem::path& file, const std::vector<double>& times) {
  VideoFileWriter writer(file, {.width = 320, .height = 180, .bitRate = 800000, .expectedFrameRate = 30});
  int n = 0;
  for (const double t : times) {
    auto p = writer.takePicture();
    while (!p) {
      std::this_thread::yield();
      p = writer.takePicture();
    }
    // A picture that changes everywhere, so every frame carries real data.
    for (int y = 0; y < p->image.height; ++y) {
      for (int x = 0; x < p->image.width; ++x) {
        p->image.planes[0][y * p->image.strides[0] + x] = static_cast<std::uint8_t>((x * 3 + y * 5 + n * 11) & 0xff);
      }
    }
    for (int c = 1; c < 3; ++c) {
      for (int y = 0; y < p->image.height / 2; ++y) {
        std::memset(p->image.planes[c] + y * p->image.strides[c], 128, static_cast<std::size_t>(p->image.width / 2));
      }
    }
    ++n;
    ASSERT_TRUE(writer.append(*p, 100 + t));
  }
  ASSERT_TRUE(writer.finish()) << writer.failure();
}

std::vector<double> pictures(double from, double to) {
  std::vector<double> out;
  for (double t = from; t < to - 1e-9; t += 1 / kRate) out.push_back(t);
  return out;
}

std::vector<char> bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& file, const std::vector<char>& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(MediaReading, AMovieIsReadToItsEndWithTheStretchesItHasNoPictureFor) {
  core::testing::TempFolder folder;
  const auto file = folder.path / "video.mov";
  // Two seconds, nothing for 1.5 s, one more second.
  auto times = pictures(0, 2);
  const auto after = pictures(3.5, 4.5);
  times.insert(times.end(), after.begin(), after.end());
  writeMovie(file, times);
  const auto r = readMedia(file);
  EXPECT_TRUE(r.whole()) << r.problem;
  EXPECT_EQ(r.frames, static_cast<std::int64_t>(times.size()));
  EXPECT_NEAR(r.end, 4.5, 0.01);
  ASSERT_EQ(r.holes.size(), 1u);
  EXPECT_NEAR(r.holes[0].first, 2.0, 0.01);
  EXPECT_NEAR(r.holes[0].second, 3.5, 0.01);
  // A shorter hole than asked for is none.
  EXPECT_TRUE(readMedia(file, 2.0).holes.empty());
}

TEST(MediaReading, ASoundFileIsReadToItsEnd) {
  core::testing::TempFolder folder;
  const auto file = folder.path / "audio.m4a";
  {
    AacFileWriter writer(file, 48000, 1, 96000);
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * static_cast<float>(std::sin(i * 0.05));
    const float* planes[] = {tone.data()};
    for (int s = 0; s < 3; ++s) writer.write(planes, 48000);
    writer.close();
  }
  const auto r = readMedia(file);
  EXPECT_TRUE(r.whole()) << r.problem;
  EXPECT_NEAR(r.end, 3.0, 0.03);
  EXPECT_TRUE(r.holes.empty());
}

// Damage that a full or slow disk, or a kill, can leave: each is found in
// the file itself.
TEST(MediaReading, ADamagedFileIsNotWhole) {
  core::testing::TempFolder folder;
  const auto good = folder.path / "good.mov";
  writeMovie(good, pictures(0, 3));
  const auto bytes = bytesOf(good);
  ASSERT_GT(bytes.size(), 20000u);
  struct Case {
    const char* name;
    std::function<std::vector<char>(std::vector<char>)> damage;
  };
  const std::vector<Case> cases = {
      {"pictures overwritten in the middle",
       [](std::vector<char> b) {
         std::memset(b.data() + b.size() / 2, 0x5a, 4096);
         return b;
       }},
      {"cut off before its index", [](std::vector<char> b) {
         b.resize(b.size() * 2 / 3);
         return b;
       }},
      {"no movie at all", [](std::vector<char>) { return std::vector<char>(5000, 'x'); }},
      {"empty", [](std::vector<char>) { return std::vector<char>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = folder.path / "damaged.mov";
    writeBytes(file, c.damage(bytes));
    const auto r = readMedia(file);
    EXPECT_FALSE(r.whole());
    EXPECT_FALSE(r.problem.empty());
  }
}

}  // namespace
}  // namespace corvel::platform
