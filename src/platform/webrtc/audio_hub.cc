/*
 * Moves 16-bit samples between the audio device and the connections. received() appends to a queue
 * per key, and getPlayoutData() takes from the front of every queue and adds them up; recorded
 * blocks go to the senders at once, with no queue here. mutex_ guards the queues and the sender
 * list, deviceMutex_ the count of open peers and the device's start and stop.
 */
#include "src/platform/webrtc/audio_hub.h"

#include <algorithm>

#include "src/platform/webrtc/gst_sender.h"
#include "src/platform/webrtc/gst_support.h"

namespace corvel::platform::webrtc_gst {

void AudioHub::addSender(const std::shared_ptr<GstSender>& sender) {
  std::lock_guard lock(mutex_);
  senders_.push_back(sender);
}

void AudioHub::received(const void* key, const std::int16_t* samples, std::size_t n) {
  std::lock_guard lock(mutex_);
  auto& ring = rings_[key];
  ring.insert(ring.end(), samples, samples + n);
  // At most 200 ms waits; older sound is dropped rather than delayed.
  if (ring.size() > kAudioRate / 5) ring.erase(ring.begin(), ring.end() - kAudioRate / 20);
}

void AudioHub::forget(const void* key) {
  std::lock_guard lock(mutex_);
  rings_.erase(key);
}

void AudioHub::peerOpened(RtcAudioDevice* device) {
  std::lock_guard lock(deviceMutex_);
  if (device == nullptr || peers_++ > 0) return;
  if (!initialized_) initialized_ = device->initializeWithDelegate(this);
  device->initializePlayout();
  device->startPlayout();
  device->initializeRecording();
  device->startRecording();
}

void AudioHub::peerClosed(RtcAudioDevice* device) {
  std::lock_guard lock(deviceMutex_);
  if (device == nullptr || peers_ == 0 || --peers_ > 0) return;
  device->stopPlayout();
  device->stopRecording();
}

void AudioHub::deliverRecordedData(const std::int16_t* samples, std::size_t frames) {
  // Strong references are gathered under mutex_ and used after it is released, so a slow audio()
  // call does not hold up received().
  std::vector<std::shared_ptr<GstSender>> senders;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(senders_, [](const auto& w) { return w.expired(); });
    for (auto& w : senders_) {
      if (auto s = w.lock()) senders.push_back(std::move(s));
    }
  }
  for (auto& s : senders) s->audio(samples, frames);
}

bool AudioHub::getPlayoutData(std::int16_t* samples, std::size_t frames) {
  std::vector<int> mix(frames, 0);
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, ring] : rings_) {
      // A queue shorter than the block gives what it has, and the rest of its share is silence.
      // Sums are kept in int: 30000 + 10000 = 40000 becomes 32767 at the clamp below, where 16
      // bits would wrap.
      const std::size_t n = std::min(frames, ring.size());
      for (std::size_t i = 0; i < n; ++i) mix[i] += ring[i];
      ring.erase(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  for (std::size_t i = 0; i < frames; ++i) samples[i] = static_cast<std::int16_t>(std::clamp(mix[i], -32768, 32767));
  return true;
}

}  // namespace corvel::platform::webrtc_gst
