// A viewer's media connection that reads slowly, as a viewer at the end of
// a slow path would, for the tests of how late its live sound comes.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/core/link/link_frame.h"
#include "src/core/link/link_message.h"
#include "src/capture/link/testing/source_client.h"
#include "src/core/link/video_packet.h"

namespace corvel::capture::testing {

// A media connection from `source` for the viewer welcomed with `welcome`,
// whose receive buffer is `receiveBytes` (the path to a slow viewer holds
// little) and which reads at most `bytesPerSecond`; it records how late
// each sound packet is when read (its time stamp is the host's uptime, and
// host and test share the machine's clock).
class SlowMediaReader {
 public:
  SlowMediaReader(const std::string& source, std::uint16_t port, const base::Uuid& viewer,
                  const core::LinkMessage::Welcome& welcome, int receiveBytes, std::size_t bytesPerSecond)
      : thread_([=, this] { run(source, port, viewer, welcome, receiveBytes, bytesPerSecond); }) {}
  ~SlowMediaReader() {
    stop_ = true;
    thread_.join();
  }
  // The latest sound read, how late it was (seconds), and whether the host closed.
  double lastLateness() {
    std::lock_guard lock(mutex_);
    return lastLateness_;
  }
  int soundPackets() const { return sound_; }
  // When the first sound was read; none before it came.
  std::optional<std::chrono::steady_clock::time_point> firstSound() {
    std::lock_guard lock(mutex_);
    return firstSound_;
  }
  // The longest the viewer went without new sound (seconds), from the first
  // sound read until now; 0 before any came.
  double longestSilence() {
    std::lock_guard lock(mutex_);
    if (!lastSound_) return 0;
    return std::max(longestSilence_, std::chrono::duration<double>(std::chrono::steady_clock::now() - *lastSound_).count());
  }
  // The picture bytes read during the longest silence, and when it ended.
  std::size_t pictureBytesInLongestSilence() {
    std::lock_guard lock(mutex_);
    return pictureBytesInLongestSilence_;
  }
  std::chrono::steady_clock::time_point longestSilenceEnded() {
    std::lock_guard lock(mutex_);
    return longestSilenceEnded_;
  }
  // Every stretch without new sound longer than `over` seconds, from the
  // first sound read until now: how long, the picture bytes read in it,
  // how late (seconds behind its time stamp) the sound that ended it was,
  // and when it ended (now for one still open).
  struct Gap {
    double seconds = 0;
    std::size_t pictureBytes = 0;
    double lateness = 0;
    std::chrono::steady_clock::time_point ended{};
  };
  std::vector<Gap> gaps(double over) {
    std::lock_guard lock(mutex_);
    std::vector<Gap> out;
    for (const auto& gap : gaps_) {
      if (gap.seconds > over) out.push_back(gap);
    }
    if (lastSound_) {
      const auto now = std::chrono::steady_clock::now();
      const double open = std::chrono::duration<double>(now - *lastSound_).count();
      if (open > over) out.push_back({open, pictureBytesSinceSound_, 0, now});
    }
    return out;
  }
  // The latest any sound packet came behind its time stamp (seconds).
  double worstLateness() {
    std::lock_guard lock(mutex_);
    return worstLateness_;
  }
  // Picture packets read.
  int picturePackets() const { return pictures_; }
  bool closed() const { return closed_; }
  void pause(bool paused) { paused_ = paused; }
  // Bytes per second read, from the first read until now: what the path
  // to this viewer carried, which a busy machine must not make less than asked.
  double readRate() {
    std::lock_guard lock(mutex_);
    if (!firstRead_) return 0;
    const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - *firstRead_).count();
    return span > 0 ? static_cast<double>(bytesRead_) / span : 0;
  }

 private:
  void run(const std::string& source, std::uint16_t port, const base::Uuid& viewer,
           const core::LinkMessage::Welcome& welcome, int receiveBytes, std::size_t bytesPerSecond) {
    const int fd = connectFrom(source, port, receiveBytes);
    if (fd < 0) {
      closed_ = true;
      return;
    }
    core::Hello videoHello{viewer, "Vi", "Mac", core::Channel::video, core::LinkMessage::protocolVersion, std::nullopt};
    videoHello.videoToken = welcome.videoToken;
    const auto frame = core::Framing::encode(core::LinkMessage{videoHello});
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    core::VideoPacketDecoder decoder;
    const std::size_t slice = std::max<std::size_t>(1, bytesPerSecond / 20);
    std::vector<std::uint8_t> buffer(slice);
    // The path carries `bytesPerSecond` by the clock, not by this thread's
    // turns: on a busy machine a turn comes late, and what the path brought
    // meanwhile is read at once, as a viewer's system hands it over. A path
    // with nothing waiting saves nothing for later.
    double allowed = 0;
    auto paced = std::chrono::steady_clock::now();
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto turn = std::chrono::steady_clock::now();
      allowed += std::chrono::duration<double>(turn - paced).count() * static_cast<double>(bytesPerSecond);
      paced = turn;
      if (paused_) allowed = 0;
      while (allowed >= 1 && !closed_) readSome(fd, buffer, decoder, allowed);
      if (closed_) break;
    }
    ::close(fd);
  }

  // Reads at most `allowed` bytes of what waits and takes them off it; none
  // waiting ends the allowance, the host's end marks the reader closed.
  void readSome(int fd, std::vector<std::uint8_t>& buffer, core::VideoPacketDecoder& decoder, double& allowed) {
    const std::size_t want = std::min(buffer.size(), static_cast<std::size_t>(allowed));
    const ssize_t n = ::recv(fd, buffer.data(), want, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      allowed = 0;
      return;
    }
    if (n <= 0) {
      closed_ = true;
      return;
    }
    allowed -= static_cast<double>(n);
    {
      std::lock_guard lock(mutex_);
      if (!firstRead_) firstRead_ = std::chrono::steady_clock::now();
      bytesRead_ += static_cast<std::size_t>(n);
    }
    for (const auto& packet : decoder.feed(core::ByteView(buffer.data(), static_cast<std::size_t>(n)))) {
      if (!packet.isAudio) {
        ++pictures_;
        std::lock_guard lock(mutex_);
        pictureBytesSinceSound_ += packet.sample.size();
        continue;
      }
      const auto at = std::chrono::steady_clock::now();
      const auto now = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
      std::lock_guard lock(mutex_);
      lastLateness_ = static_cast<double>(now - packet.pts) / 1e6;
      worstLateness_ = std::max(worstLateness_, lastLateness_);
      if (lastSound_) {
        const double silence = std::chrono::duration<double>(at - *lastSound_).count();
        if (silence > 0.2) gaps_.push_back({silence, pictureBytesSinceSound_, lastLateness_, at});
      }
      if (lastSound_ && std::chrono::duration<double>(at - *lastSound_).count() > longestSilence_) {
        longestSilence_ = std::chrono::duration<double>(at - *lastSound_).count();
        pictureBytesInLongestSilence_ = pictureBytesSinceSound_;
        longestSilenceEnded_ = at;
      }
      pictureBytesSinceSound_ = 0;
      if (!firstSound_) firstSound_ = at;
      lastSound_ = at;
      ++sound_;
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> closed_{false};
  std::atomic<int> sound_{0};
  std::atomic<int> pictures_{0};
  std::mutex mutex_;
  double lastLateness_ = 0;
  double worstLateness_ = 0;
  std::vector<Gap> gaps_;
  double longestSilence_ = 0;
  std::size_t pictureBytesSinceSound_ = 0;
  std::size_t pictureBytesInLongestSilence_ = 0;
  std::chrono::steady_clock::time_point longestSilenceEnded_{};
  std::optional<std::chrono::steady_clock::time_point> firstSound_;
  std::optional<std::chrono::steady_clock::time_point> lastSound_;
  std::optional<std::chrono::steady_clock::time_point> firstRead_;
  std::size_t bytesRead_ = 0;
  std::thread thread_;
};

}  // namespace corvel::capture::testing
