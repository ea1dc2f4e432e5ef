// What the link host needs of the past-session streaming service, which
// plays stored sessions to viewers over the internet: the host makes one on
// first use with its own queue and calls it there. Until that service
// exists the host makes none and ignores stream requests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/capture/link/pixel_buffer.h"
#include "src/core/link/link_message.h"
#include "src/core/link/strip_look.h"
#include "src/platform/net/net_endpoint.h"

namespace corvel::capture {

// Where a past-session player hands what it plays for one viewer.
class PastOutput {
 public:
  virtual ~PastOutput() = default;
  virtual void push(SharedPixelBuffer picture, std::int64_t timeNs) = 0;
  virtual void sendAudio(core::Bytes frame) = 0;
};

class PastStreams {
 public:
  // How the service reaches one viewer; every operation does nothing once
  // the viewer or the host is gone.
  struct Viewer {
    std::function<std::shared_ptr<PastOutput>()> start;
    std::function<void()> stop;
    std::function<void(const core::LinkMessage&)> send;
    std::function<void(platform::SharedBytes)> sendEncoded;
    std::function<bool(const std::string&)> followsLive;
    std::function<void(bool)> streaming;
  };
  // A viewer's connection, as the service tells viewers apart.
  using ViewerKey = const void*;

  virtual ~PastStreams() = default;
  virtual void setSessionsRoot(std::optional<std::filesystem::path> root) = 0;
  virtual void setStrips(std::vector<core::StripLook> strips) = 0;
  virtual void setRecordingFolder(std::optional<std::string> folder) = 0;
  virtual void setRecording(bool on) = 0;
  virtual void open(ViewerKey id, const std::string& folder, core::PastAudioFormat audio, Viewer viewer) = 0;
  virtual void control(ViewerKey id, const core::PlayControl& control) = 0;
  virtual void close(ViewerKey id) = 0;
  virtual void gone(ViewerKey id) = 0;
  virtual void fileChanged(const std::string& folder) = 0;
};

}  // namespace corvel::capture
