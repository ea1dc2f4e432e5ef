// The delegate of the process's audio device, shared by every connection:
// recorded blocks go to every sending audio track, and the playout mix comes
// from every received audio stream. The device itself is started with the
// first open connection and stopped with the last. Thread-safe: the device's
// thread, GStreamer's and the connections' owners all call it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "src/platform/webrtc/webrtc.h"

namespace corvel::platform::webrtc_gst {

class GstSender;

class AudioHub final : public RtcAudioDeviceDelegate {
 public:
  void deliverRecordedData(const std::int16_t* samples, std::size_t frames) override;
  bool getPlayoutData(std::int16_t* samples, std::size_t frames) override;

  void addSender(const std::shared_ptr<GstSender>& sender);
  // A received stream's decoded samples (48 kHz mono); `key` tells streams apart.
  void received(const void* key, const std::int16_t* samples, std::size_t n);
  void forget(const void* key);

  void peerOpened(RtcAudioDevice* device);
  void peerClosed(RtcAudioDevice* device);

 private:
  std::mutex mutex_;
  // The device is started and stopped under a lock of its own: stopping
  // waits for the device's thread, which may be waiting for mutex_.
  std::mutex deviceMutex_;
  std::vector<std::weak_ptr<GstSender>> senders_;
  std::map<const void*, std::deque<std::int16_t>> rings_;
  int peers_ = 0;
  bool initialized_ = false;
};

}  // namespace corvel::platform::webrtc_gst
