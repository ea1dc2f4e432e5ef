// Test support: a private pulse server, started by the test inside its own
// namespace and runtime folder, loading only what the tests need:
//
//   "studio"  a null sink of five float channels at 48 kHz, fed by play()
//             and, all the time, by a stream of silence
//   "mics"    an input device remapped from the studio sink's monitor, so
//             what is played into "studio" is captured from "mics"
//   "phones"  a stereo null sink, an output device for the monitor
//
// Starting fails with std::runtime_error and pulseaudio's own words when the
// server cannot start (for instance when the package is missing): the tests
// that need it fail rather than skip.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace corvel::platform::testing {

class PulseServer {
 public:
  static constexpr const char* input = "mics";
  static constexpr const char* studio = "studio";
  static constexpr const char* phones = "phones";

  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // What libpulse takes as the server ("unix:<folder>/native").
  const std::string& address() const { return address_; }
  // pactl against this server; its output. Throws when pactl fails.
  std::string pactl(const std::string& arguments) const;
  // Plays a five-channel WAV into "studio" and returns when it has been played.
  void play(const std::filesystem::path& wav) const;
  // Takes the "mics" input away (its module is unloaded) and brings it back.
  void removeInput();
  void addInput();

 private:
  std::filesystem::path folder_;
  std::string address_;
  pid_t pid_ = -1;
  pid_t silence_ = -1;
  std::string inputModule_;
};

}  // namespace corvel::platform::testing
