// Test support: the standard recording fixture and a float WAV writer.
//
// The standard fixture is one five-channel file at 48 kHz: four channels of
// espeak-ng speech (a different sentence and voice on each, each starting
// half a second after the one before) and LTC timecode on the fifth, made
// with libltc at 25 fps from 10:00:00:00. It is made once per process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvel::platform::testing {

struct StandardFixture {
  static constexpr int speechChannels = 4;
  static constexpr int timecodeChannel = 4;
  static constexpr int channels = 5;
  static constexpr double rate = 48000;

  std::filesystem::path wav;                   // the five-channel file
  std::vector<std::vector<float>> samples;     // its channels
  double seconds() const { return static_cast<double>(samples.at(0).size()) / rate; }
};

// Made on first use in a folder of the temporary directory. Throws
// std::runtime_error naming the tool that failed.
const StandardFixture& standardFixture();

// `frames` samples at the fixture's rate of LTC at 25 fps from 10:00:00:00,
// as the fixture's fifth channel holds it.
std::vector<float> timecodeFromTen(std::size_t frames);

// Planar float samples as a 32-bit float WAV file.
void writeFloatWav(const std::filesystem::path& path, const std::vector<std::vector<float>>& channels, double rate);

// Runs a shell command; its output (stdout and stderr). Throws
// std::runtime_error with the output when it exits non-zero.
std::string run(const std::string& command);

}  // namespace corvel::platform::testing
