// Test support for the capture tests: buffers from sample lists, a recorder
// of callbacks, and a file-backed audio layer installed for one test.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/base/main_thread.h"
#include "src/capture/audio_input.h"
#include "src/core/testing/temp_folder.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/audio/file_audio_backend.h"
#include "voxlet/shared/audio_buffer.h"

namespace corvel::capture::testing {

inline voxlet::AudioPCMBuffer planarBuffer(const std::vector<std::vector<float>>& channels, double rate) {
  voxlet::AudioFormat format{voxlet::CommonFormat::pcmFloat32, rate, static_cast<std::uint32_t>(channels.size()), false};
  voxlet::AudioPCMBuffer buffer(format, static_cast<std::uint32_t>(channels[0].size()));
  buffer.setFrameLength(static_cast<std::uint32_t>(channels[0].size()));
  for (std::uint32_t c = 0; c < channels.size(); ++c) std::copy(channels[c].begin(), channels[c].end(), buffer.floatChannel(c));
  return buffer;
}

inline std::vector<float> sine(std::size_t frames, double rate, double hz, double amplitude, double phase = 0) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate + phase));
  }
  return out;
}

inline double rmsOf(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  to = std::min(to, v.size());
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(v[i]) * v[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

// A file-backed audio layer over a fresh folder, installed as the process's
// backend while the object lives.
class FileDevices {
 public:
  explicit FileDevices(platform::FileAudioOptions options = {.speed = 0, .atEnd = platform::FileAudioOptions::AtEnd::hold})
      : backend(std::make_shared<platform::FileAudioBackend>(folder.path, options)) {
    base::MainThread::markCurrentThreadAsMain();
    platform::AudioBackend::setCurrent(backend);
  }
  ~FileDevices() { platform::AudioBackend::setCurrent(nullptr); }

  core::testing::TempFolder folder;
  std::shared_ptr<platform::FileAudioBackend> backend;
};

// Plays the device's file once through a capture input, as the application
// wires it: each buffer of one product (`&AudioInput::onBuffer`,
// `&AudioInput::onTranscriptBuffer`) is copied to `pipeline` and consumed
// there. Returns, with every buffer consumed, true once the whole file was
// played; false when it was not played within the timeout.
inline bool playThroughPipeline(FileDevices& devices, const std::string& uid, base::DispatchQueue& pipeline,
                                AudioInput::BufferCallback AudioInput::*product,
                                std::function<void(const voxlet::AudioPCMBuffer&)> consume,
                                std::chrono::seconds timeout = std::chrono::seconds(60)) {
  bool played = false;
  {
    AudioInput input;
    input.*product = [&pipeline, &consume](const voxlet::AudioPCMBuffer& buffer) {
      pipeline.async([&consume, copy = buffer] { consume(copy); });
    };
    input.start({0, uid, uid});
    played = devices.backend->waitForPass(uid, timeout);
    input.stop();
  }
  pipeline.sync([] {});
  return played;
}

// ffprobe's word on one stream entry ("duration", "sample_rate", "bit_rate"...).
inline std::string probe(const std::filesystem::path& file, const std::string& entry, bool format = false) {
  const auto result = core::testing::runTool("ffprobe -v error -show_entries " + std::string(format ? "format=" : "stream=") +
                                             entry + " -of default=nw=1:nk=1 " + core::testing::shellQuote(file.string()));
  std::string text = result.output;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return result.status == 0 ? text : "error: " + text;
}

// A test program started with its standard output piped back, so a test can
// follow what it prints and kill it at a chosen moment; killed and reaped
// when the object goes.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe(out) != 0) return;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    lines_ = ::fdopen(out[0], "r");
  }
  ~ChildProcess() {
    kill();
    if (lines_) std::fclose(lines_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line it printed; false once it closed its output.
  bool readLine(std::string& line) {
    char buffer[256];
    if (!lines_ || !std::fgets(buffer, sizeof buffer, lines_)) return false;
    line = buffer;
    return true;
  }
  // Its process id while it runs; -1 once killed.
  pid_t pid() const { return pid_; }
  // Stops it for a while and lets it go on, as a machine too busy to run it would.
  void stall(std::chrono::milliseconds howLong) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGSTOP);
    std::this_thread::sleep_for(howLong);
    ::kill(pid_, SIGCONT);
  }
  // Kills it (SIGKILL) and returns its wait status; later calls return the same.
  int kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  FILE* lines_ = nullptr;
  int status_ = 0;
};

}  // namespace corvel::capture::testing
