// Pictures of people for the mixer's strips: reading any picture file the
// media libraries know (JPEG, PNG, WebP, BMP, TIFF…) into RGBA pixels, and
// turning one into a small JPEG whose longer side is at most 640 pixels.
//
// Pure file work on FFmpeg; any thread; blocking. Failures to read or
// encode are PhotoError(unreadable).
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvel::app {

class PhotoError : public std::runtime_error {
 public:
  enum class Kind { unreadable };
  explicit PhotoError(Kind kind = Kind::unreadable)
      : std::runtime_error("It isn't an image file Corvel can read."), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// RGBA, 8 bits a sample, rows from the top without padding.
struct PhotoImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

namespace PhotoFiles {

// The size of a picture scaled down (never up) so that its longer side is at
// most `longest` pixels, halves rounded away from zero.
std::pair<int, int> scaledSize(int width, int height, int longest = 640);
// Throws PhotoError.
PhotoImage read(const std::filesystem::path& file);
// The picture scaled to at most `longest` pixels and encoded as JPEG at the
// quantiser `qscale` (2 finest … 31 coarsest). Throws PhotoError.
std::string smallJPEG(const std::filesystem::path& file, int longest = 640, int qscale = 3);

}  // namespace PhotoFiles
}  // namespace corvel::app
