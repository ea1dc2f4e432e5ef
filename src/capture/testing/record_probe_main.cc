// A recording program for the tests: records the programme ("audio.m4a")
// and one file per microphone channel ("mic-N.m4a") from a file-backed
// input device, printing "clock <seconds> written <seconds> held <seconds> at
// <steady>" as the recording clock advances: the seconds the least advanced
// file was handed so far, the most audio any file's writer holds unwritten,
// and the steady clock's seconds when it printed (one clock for every process
// of the machine). It runs until it is killed, the device goes away
// ("interrupted"), or --seconds of audio were recorded ("done").
//
//   corvel_record_probe --devices FOLDER --device UID --out FOLDER
//                       [--speed N] [--mics N] [--timecode CHANNEL] [--seconds S]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "src/base/main_thread.h"
#include "src/capture/audio_input.h"
#include "src/capture/audio_recorder.h"
#include "src/capture/mic_recorders.h"
#include "src/platform/audio/file_audio_backend.h"

using namespace corvel;

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if (!args.count("--devices") || !args.count("--device") || !args.count("--out")) {
    std::cerr << "usage: corvel_record_probe --devices FOLDER --device UID --out FOLDER [--speed N] [--mics N] "
                 "[--timecode CHANNEL] [--seconds S]\n";
    return 2;
  }
  base::MainThread::markCurrentThreadAsMain();
  platform::FileAudioOptions options;
  options.speed = args.count("--speed") ? std::atof(args["--speed"].c_str()) : 1.0;
  options.atEnd = platform::FileAudioOptions::AtEnd::loop;
  auto backend = std::make_shared<platform::FileAudioBackend>(args["--devices"], options);
  platform::AudioBackend::setCurrent(backend);

  const std::filesystem::path out = args["--out"];
  const int mics = args.count("--mics") ? std::atoi(args["--mics"].c_str()) : 0;
  const double seconds = args.count("--seconds") ? std::atof(args["--seconds"].c_str()) : 0;
  try {
    capture::AudioRecorder programme(out / "audio.m4a", capture::AudioInput::canonicalFormat(), 96000);
    std::mutex micLock;
    std::unique_ptr<capture::MicRecorders> micFiles;
    bool micFilesTried = false;
    bool paced = false;  // under micLock
    capture::AudioInput input;
    if (args.count("--timecode")) input.setTimecodeChannel(std::atoi(args["--timecode"].c_str()));
    std::vector<int> channels;
    for (int i = 0; i < mics; ++i) channels.push_back(i);
    if (mics > 0) {
      input.setMixChannels(channels);
      input.onRawChannelAudio = [&](std::span<const std::span<const float>> blocks, double rate, double) {
        std::lock_guard lock(micLock);
        if (!micFilesTried) {
          micFilesTried = true;
          try {
            micFiles = std::make_unique<capture::MicRecorders>(out, channels, rate);
            for (const auto& recorder : micFiles->recorders) recorder->setPaced(paced);
          } catch (const std::exception& e) {
            std::cerr << "mic files: " << e.what() << "\n";
          }
        }
        if (micFiles) micFiles->write(blocks);
      };
    }
    input.onBuffer = [&](const voxlet::AudioPCMBuffer& buffer) { programme.write(buffer); };
    bool interrupted = false;
    input.onInterrupted = [&] { interrupted = true; };

    const auto devices = capture::AudioInput::inputDevices();
    std::optional<capture::AudioDevice> device;
    for (const auto& d : devices) {
      if (d.uid == args["--device"]) device = d;
    }
    input.start(device.value_or(capture::AudioDevice{0, args["--device"], ""}));
    // As the studio does: a device played faster than real time waits for
    // the writers rather than losing audio.
    programme.setPaced(!input.isLive());
    {
      std::lock_guard lock(micLock);
      paced = !input.isLive();
      if (micFiles) {
        for (const auto& recorder : micFiles->recorders) recorder->setPaced(paced);
      }
    }
    // What the least advanced file was handed so far, and the most any
    // writer holds unwritten, in seconds.
    const auto writtenSeconds = [&] {
      const auto seconds = [](const capture::AudioRecorder& r, std::int64_t frames) {
        return static_cast<double>(frames) / r.format().sampleRate;
      };
      double least = seconds(programme, programme.framesWritten());
      double held = seconds(programme, programme.unwrittenFrames());
      std::lock_guard lock(micLock);
      if (micFiles) {
        for (const auto& recorder : micFiles->recorders) {
          least = std::min(least, seconds(*recorder, recorder->framesWritten()));
          held = std::max(held, seconds(*recorder, recorder->unwrittenFrames()));
        }
      } else if (mics > 0) {
        least = 0;
      }
      return std::pair{least, held};
    };
    double printed = -1;
    for (;;) {
      base::MainThread::runPending();
      const double clock = input.clock();
      if (clock - printed >= 0.25) {
        const auto [written, held] = writtenSeconds();
        const double now =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        std::printf("clock %.3f written %.3f held %.3f at %.6f\n", clock, written, held, now);
        std::fflush(stdout);
        printed = clock;
      }
      if (interrupted || (seconds > 0 && clock >= seconds)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    input.stop();
    programme.close();
    {
      std::lock_guard lock(micLock);
      if (micFiles) micFiles->close();
    }
    std::printf("%s\n", interrupted ? "interrupted" : "done");
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
