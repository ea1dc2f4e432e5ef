// What a recording start builds before it is made current (internal to the
// model's source files).
#pragma once

#include <filesystem>
#include <memory>

#include "src/app/app_model.h"
#include "src/capture/audio_device.h"

namespace corvel::app {

struct AppModel::Pipeline {
  std::shared_ptr<core::Session> session;
  std::filesystem::path folder;
  capture::AudioDevice device;
  std::shared_ptr<capture::AudioRecorder> recorder;
  std::shared_ptr<capture::Transcriber> transcriber;
  std::shared_ptr<capture::SpeakerTracker> tracker;
};

}  // namespace corvel::app
