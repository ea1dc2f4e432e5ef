// Test helpers: a private temporary folder and audio made with the machine's
// own tools (sox, ffmpeg, espeak-ng), plus raw float I/O and comparisons.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace voxlet::testing {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "voxlet-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Points TMPDIR at a private folder while alive, so that a test can count or
// look for the temporary files the code under test makes without seeing
// those of other tests running beside it.
class PrivateTemporaryFolder {
 public:
  PrivateTemporaryFolder() {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", folder_.path().c_str(), 1);
  }
  ~PrivateTemporaryFolder() {
    if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  const fs::path& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
  std::optional<std::string> saved_;
};

// Runs a shell command quietly; fails the test when it does not succeed.
inline bool run(const std::string& command) {
  int rc = std::system(("( " + command + " ) >/dev/null 2>&1").c_str());
  EXPECT_EQ(rc, 0) << command;
  return rc == 0;
}

inline std::vector<float> readRawFloats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<float> values(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
  return values;
}

// Signal-to-noise ratio of `ours` against `reference` over their common length, in dB.
inline double snrDecibels(const std::vector<float>& ours, const std::vector<float>& reference) {
  size_t n = std::min(ours.size(), reference.size());
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    signal += static_cast<double>(reference[i]) * reference[i];
    double d = static_cast<double>(ours[i]) - reference[i];
    noise += d * d;
  }
  return noise == 0 ? 300.0 : 10 * std::log10(signal / noise);
}

// Root mean square of a range.
inline double rms(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, x.size());
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

}  // namespace voxlet::testing
