// A video recording program for the tests: records "video.mov" as the four
// camera tiles of a looping file-backed multiview, printing "frames <n>" as
// frames are captured, until it is killed.
//
//   corvel_video_record_probe --video FILE --out FOLDER [--speed N]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "src/base/main_thread.h"
#include "src/capture/video_capture.h"
#include "src/platform/video/file_video_backend.h"

using namespace corvel;

// The main thread makes a file-backed video backend current, starts the capture and then the
// recording, and from there on polls a counter that the frame callback raises. The polling loop
// has no exit of its own, so the process ends by being killed, with 2 on bad arguments, or with 1
// when a standard exception is thrown during setup or in the loop.
int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  // Arguments are taken in pairs, and a last flag without a value is left out: "--video a.mov
  // --out" stores only --video and ends at the usage line.
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if (!args.count("--video") || !args.count("--out")) {
    std::cerr << "usage: corvel_video_record_probe --video FILE --out FOLDER [--speed N]\n";
    return 2;
  }
  base::MainThread::markCurrentThreadAsMain();
  platform::FileVideoOptions options;
  options.speed = args.count("--speed") ? std::atof(args["--speed"].c_str()) : 1.0;
  options.atEnd = platform::FileVideoOptions::AtEnd::loop;
  const std::filesystem::path video = args["--video"];
  platform::VideoBackend::setCurrent(std::make_shared<platform::FileVideoBackend>(video, options));
  try {
    capture::VideoCapture capture;
    std::atomic<long> frames{0};
    capture.onFrame = [&](const platform::VideoFrame&, double) { ++frames; };
    const auto devices = capture::VideoCapture::devices();
    if (devices.empty()) throw std::runtime_error("no video device in " + video.string());
    capture.start(devices[0]);
    const std::vector<core::VideoRegion> cameras = {
        {0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}};
    capture.startRecording(std::filesystem::path(args["--out"]) / "video.mov",
                           capture::VideoCapture::RecordingMode::tiles(cameras, 180));
    // No count equals -1, so the first pass prints a line even when it is "frames 0".
    long printed = -1;
    for (;;) {
      base::MainThread::runPending();
      const long now = frames.load();
      if (now != printed) {
        std::printf("frames %ld\n", now);
        // Into a pipe, stdout is block-buffered: without the flush a reader would wait for the
        // lines, and a kill would lose them.
        std::fflush(stdout);
        printed = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
