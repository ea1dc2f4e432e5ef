#include "src/platform/video/frame_composer.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvel::platform {
namespace {

// A frame whose left half is one colour and right half another (B, G, R).
VideoFrame twoColours(int w, int h, std::array<std::uint8_t, 3> left, std::array<std::uint8_t, 3> right) {
  std::uint8_t* p = nullptr;
  auto frame = VideoFrame::allocate(w, h, &p);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto& c = x < w / 2 ? left : right;
      std::copy(c.begin(), c.end(), p + y * frame.stride + x * 4);
    }
  }
  return frame;
}

struct Picture {
  std::vector<std::uint8_t> y, u, v;
  YuvImage image;
  Picture(int w, int h) : y(static_cast<std::size_t>(w * h)), u(static_cast<std::size_t>(w * h / 4)), v(u.size()) {
    image = {{y.data(), u.data(), v.data()}, {w, w / 2, w / 2}, w, h};
  }
  int luma(int x, int yy) const { return y[static_cast<std::size_t>(yy * image.width + x)]; }
};

TEST(FrameComposer, ScalesEachSourceIntoItsTarget) {
  // White on the left, black on the right; BT.601 limited range: 235 and 16.
  const auto frame = twoColours(64, 32, {255, 255, 255}, {0, 0, 0});
  Picture picture(96, 32);
  FrameComposer composer;
  FrameComposer::clear(picture.image);
  EXPECT_EQ(picture.luma(50, 10), 16);
  EXPECT_EQ(picture.u[0], 128);
  composer.draw(frame, {0, 0, 32, 32}, picture.image, {0, 0, 32, 32});    // the white half, as it is
  composer.draw(frame, {32, 0, 32, 32}, picture.image, {32, 0, 32, 32});  // the black half
  composer.draw(frame, {0, 0, 16, 16}, picture.image, {64, 0, 32, 32});   // a white quarter, stretched
  EXPECT_NEAR(picture.luma(10, 10), 235, 1);
  EXPECT_NEAR(picture.luma(40, 10), 16, 1);
  EXPECT_NEAR(picture.luma(80, 20), 235, 1);
}

TEST(FrameComposer, ClipsRectanglesAndIgnoresEmptyOnes) {
  const auto frame = twoColours(32, 32, {255, 255, 255}, {255, 255, 255});
  Picture picture(32, 32);
  FrameComposer composer;
  FrameComposer::clear(picture.image);
  composer.draw(frame, {0, 0, 0, 10}, picture.image, {0, 0, 32, 32});
  composer.draw(frame, {40, 40, 10, 10}, picture.image, {0, 0, 32, 32});
  composer.draw(frame, {0, 0, 32, 32}, picture.image, {0, 0, 0, 0});
  composer.draw(VideoFrame{}, {0, 0, 32, 32}, picture.image, {0, 0, 32, 32});
  EXPECT_EQ(picture.luma(16, 16), 16);
  // A target past the picture's edge is drawn where it overlaps, on even pixels.
  composer.draw(frame, {0, 0, 32, 32}, picture.image, {17, 17, 40, 40});
  EXPECT_EQ(picture.luma(17, 17), 16);
  EXPECT_NEAR(picture.luma(18, 18), 235, 1);
  EXPECT_NEAR(picture.luma(31, 31), 235, 1);
}

}  // namespace
}  // namespace corvel::platform
