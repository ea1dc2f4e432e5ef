// What the model's source files share: what a recording start builds
// before it is made current, and calling a companion that may be unset.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "src/app/app_model.h"
#include "src/capture/audio_device.h"

namespace corvel::app {

// Calls an optional hook without arguments; an unset one does nothing.
template <class T>
void call(const std::function<T>& f) {
  if (f) f();
}

struct AppModel::Pipeline {
  std::shared_ptr<core::Session> session;
  std::filesystem::path folder;
  capture::AudioDevice device;
  std::shared_ptr<capture::AudioRecorder> recorder;
  std::shared_ptr<capture::Transcriber> transcriber;
  std::shared_ptr<capture::SpeakerTracker> tracker;
};

}  // namespace corvel::app
