/*
 * Holds the process's one video backend behind a mutex and picks it from the environment when none
 * is installed.
 */
#include "src/platform/video/video_backend.h"

#include <cstdlib>
#include <mutex>

#include "src/platform/video/file_video_backend.h"
#include "src/platform/video/gst_video_backend.h"

namespace corvel::platform {
namespace {

struct Current {
  std::mutex mutex;
  std::shared_ptr<VideoBackend> backend;
};

Current& current_() {
  static Current c;
  return c;
}

}  // namespace

std::shared_ptr<VideoBackend> VideoBackend::current() {
  Current& c = current_();
  std::lock_guard lock(c.mutex);
  // Created under the lock, so threads racing on first use share one backend. After
  // setCurrent(nullptr) the next call chooses again.
  if (!c.backend) c.backend = fromEnvironment();
  return c.backend;
}

void VideoBackend::setCurrent(std::shared_ptr<VideoBackend> backend) {
  Current& c = current_();
  std::lock_guard lock(c.mutex);
  c.backend = std::move(backend);
}

std::shared_ptr<VideoBackend> VideoBackend::fromEnvironment() {
  const char* source = std::getenv(kVideoFileVariable);
  if (source && *source) {
    FileVideoOptions options;
    if (const char* speed = std::getenv(kVideoFileSpeedVariable)) {
      char* end = nullptr;
      const double value = std::strtod(speed, &end);
      // Text that doesn't start with a number, or a negative one, keeps the default speed; "2x"
      // reads as 2.
      if (end != speed && value >= 0) options.speed = value;
    }
    return std::make_shared<FileVideoBackend>(source, options);
  }
  return std::make_shared<GstVideoBackend>();
}

}  // namespace corvel::platform
