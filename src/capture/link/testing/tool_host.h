// What the peer tools' hosts do alike, over either road: tell the driving
// test how many viewers are admitted, serve a folder of sessions, publish a
// live session that grows by the words the test types, and make the moving
// picture and steady tone they send as live media.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/uuid.h"
#include "src/capture/link/file_transfer.h"
#include "src/capture/link/link_host.h"
#include "src/capture/link/pixel_buffer.h"
#include "src/capture/link/testing/tool_lines.h"
#include "src/core/session/session_store.h"

namespace corvel::capture::testing {

// Says "admitted <n>" each time the number of admitted viewers changes.
inline void sayAdmitted(LinkHost& host) {
  auto admitted = std::make_shared<std::atomic<std::size_t>>(0);
  host.onRoster = [admitted](const core::Roster& roster) {
    const auto n = roster.admitted().size();
    if (admitted->exchange(n) != n) say("admitted " + std::to_string(n));
  };
}

// With "--sessions FOLDER", serves and lists the sessions in it.
inline void serveSessions(LinkHost& host, const std::map<std::string, std::string>& o) {
  if (!o.count("sessions")) return;
  const std::filesystem::path root = o.at("sessions");
  host.setSessionsRoot(root);
  host.publish(FileTransfer::entries(core::SessionStore(root), std::nullopt, std::nullopt), std::nullopt);
}

// The live session: published whole once, then one update per typed word.
struct ToolLiveSession {
  core::SessionData data;
  base::Uuid speaker = base::Uuid::random();

  ToolLiveSession() { data.title = "Live"; }
  core::Full full() const { return core::Full{"live", data, {}}; }
  core::LiveUpdate append(const std::string& text) {
    const double t = static_cast<double>(data.words.size());
    core::Word word{text, t, t + 0.5, speaker};
    core::LiveUpdate update;
    update.fromWord = static_cast<std::int64_t>(data.words.size());
    update.words = {word};
    data.words.push_back(word);
    update.duration = t + 0.5;
    return update;
  }
};

// Frame `i` of a 640×360 diagonal ramp that moves four steps a frame.
inline std::shared_ptr<PixelBuffer> movingPicture(int i) {
  auto frame = PixelBuffer::make(PixelBuffer::Format::yuv420p, 640, 360);
  for (int y = 0; y < 360; ++y) {
    for (int x = 0; x < 640; ++x) frame->planes[0][y * 640 + x] = static_cast<std::uint8_t>((x + y + i * 4) & 0xFF);
  }
  return frame;
}

// One frame's worth (1,600 samples at 48 kHz) of a quiet steady tone.
inline std::vector<float> steadyTone() {
  std::vector<float> sound(1600);
  for (std::size_t k = 0; k < sound.size(); ++k) sound[k] = 0.25f * std::sin(0.05f * static_cast<float>(k));
  return sound;
}

}  // namespace corvel::capture::testing
