/*
 * Runs one capture stream at a time and turns its buffers into a programme signal, levels, a
 * session clock and a map from that clock to host time. start() opens the stream, whose buffers go
 * through deliver() to process(), which calls whichever callbacks are set. Settings, clock and
 * latest levels are shared with the getters and setters under lock_. The scratch buffers are
 * reused without a lock, so process() must not run twice at once. Callbacks run with lock_
 * released, so they may call the getters.
 */
#include "src/capture/audio_input.h"

#include <algorithm>
#include <cmath>

#include "src/base/main_thread.h"
#include "src/platform/audio/audio_backend.h"

namespace corvel::capture {
namespace {

// `frames` must be above zero, since the sum is divided by it; both uses in process() check this
// first. Frames left over after the groups of eight go into the first partial sum: of 10 frames,
// the last two do.
float rms(const float* samples, std::uint32_t frames) {
  // Eight partial sums, so the additions do not wait on one another (one
  // running sum is a chain as long as the buffer).
  double part[8] = {};
  std::uint32_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    for (int k = 0; k < 8; ++k) part[k] += static_cast<double>(samples[i + k]) * samples[i + k];
  }
  for (; i < frames; ++i) part[0] += static_cast<double>(samples[i]) * samples[i];
  const double sum = ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
  return static_cast<float>(std::sqrt(sum / frames));
}

// The per-channel code reads each channel as one contiguous run of floats, which only this layout
// offers.
bool isPlanarFloat(const voxlet::AudioFormat& format) {
  return format.commonFormat == voxlet::CommonFormat::pcmFloat32 && !format.interleaved;
}

// A device with both inputs and outputs appears in both lists.
std::vector<AudioDevice> devicesWith(bool inputs) {
  std::vector<AudioDevice> out;
  for (const auto& d : platform::AudioBackend::current()->devices()) {
    if ((inputs ? d.inputChannels : d.outputChannels) > 0) out.push_back({d.id, d.uid, d.name});
  }
  return out;
}

}  // namespace

const voxlet::AudioFormat& AudioInput::canonicalFormat() {
  static const voxlet::AudioFormat format = voxlet::AudioFormat::monoFloat(48000);
  return format;
}

// Life points back to this object. The stream's stop handler holds it only weakly, so a notice
// that comes after destruction finds nothing to call.
AudioInput::AudioInput() : life_(std::make_shared<Life>(Life{this})) {}

AudioInput::~AudioInput() {
  // Cleared before the stream is stopped, so a notice sent during the teardown no longer reaches
  // this object.
  life_->input = nullptr;
  stopEngine();
}

// Any earlier stream ends first, so a failure below leaves none running. The device is looked up
// again because it may have gone, or lost its inputs, since the caller listed it.
void AudioInput::start(const AudioDevice& device) {
  stopEngine();
  auto backend = platform::AudioBackend::current();
  const auto info = currentInfo(device);
  if (!info) throw AudioInputError::cannotSelectDevice(platform::AudioDeviceError::kNoEntity);
  if (info->inputChannels <= 0 || !(info->sampleRate > 0)) throw AudioInputError::deviceUnavailable();
  {
    // Cleared before the stream opens, so its first buffer already counts.
    std::lock_guard lock(lock_);
    counter_.resume();
  }
  platform::CaptureHandlers handlers;
  // This handler holds a bare pointer, so the stream must have stopped delivering before the
  // object goes; the destructor calls stopEngine() for that.
  handlers.onBuffer = [this](const platform::CaptureBuffer& buffer) { deliver(buffer); };
  handlers.onStoppedByItself = [life = std::weak_ptr<Life>(life_)] {
    if (auto alive = life.lock(); alive && alive->input) alive->input->stoppedByItself();
  };
  try {
    stream_ = backend->openCapture(device.uid, std::move(handlers));
  } catch (const platform::AudioDeviceError& error) {
    {
      std::lock_guard lock(lock_);
      // Undoes the resume above, so a failed start does not leave the clock running.
      counter_.pause();
    }
    // Has to throw: if it returned, the input would be marked as running without a stream.
    rethrowAsInputError(error);
  }
  isRunning_ = true;
}

// The clock is paused before the stream is stopped, so a buffer still on its way through process()
// finds it paused and cannot write levels back after they were cleared. The sync map and the first
// host time are kept.
void AudioInput::stop() {
  {
    std::lock_guard lock(lock_);
    counter_.pause();
    syncBuilder_.pause();
    latestLevel_ = 0;
    latestChannelLevels_.clear();
    levelLine_.removeAll();
  }
  stopEngine();
}

void AudioInput::stopEngine() {
  // Cleared before the stream is stopped, so that a notice caused by the stop itself is ignored by
  // stoppedByItself().
  isRunning_ = false;
  if (stream_) {
    stream_->stop();
    stream_.reset();
  }
}

// A notice that follows a deliberate stop is dropped. Otherwise the handler runs after stop(),
// when the levels are already cleared and the clock is paused.
void AudioInput::stoppedByItself() {
  if (!isRunning_) return;
  stop();
  if (onInterrupted) onInterrupted();
}

double AudioInput::clock() const {
  std::lock_guard lock(lock_);
  return counter_.seconds();
}

float AudioInput::level() const {
  std::lock_guard lock(lock_);
  return latestLevel_;
}

std::vector<float> AudioInput::channelLevels() const {
  std::lock_guard lock(lock_);
  std::vector<float> out = latestChannelLevels_;
  // Channel levels are stored as plain RMS and scaled only here: 0.1 reads as 0.4, and anything
  // from 0.25 up as 1. The mono level is already scaled when process() stores it.
  for (auto& v : out) v = std::min(v * 4, 1.0f);
  return out;
}

float AudioInput::level(double delay) const {
  // Written so that a NaN delay, like zero or a negative one, gives the latest level.
  if (!(delay > 0)) return level();
  const double now = platform::hostTimeNow();
  std::lock_guard lock(lock_);
  const auto levels = levelLine_.value(now, delay);
  return levels ? levels->mono : 0.0f;
}

std::vector<float> AudioInput::channelLevels(double delay) const {
  if (!(delay > 0)) return channelLevels();
  const double now = platform::hostTimeNow();
  std::lock_guard lock(lock_);
  const auto levels = levelLine_.value(now, delay);
  // With nothing recorded for that moment, the result is silence with as many channels as the
  // latest levels have.
  if (!levels) return std::vector<float>(latestChannelLevels_.size(), 0.0f);
  std::vector<float> out = levels->channels;
  for (auto& v : out) v = std::min(v * 4, 1.0f);
  return out;
}

std::optional<std::vector<int>> AudioInput::mixChannels() const {
  std::lock_guard lock(lock_);
  return mixed_;
}

// process() copies the settings once per buffer, so a change takes effect with the next buffer.
// Unset means every channel but the timecode channel; an empty list counts as set.
void AudioInput::setMixChannels(std::optional<std::vector<int>> channels) {
  std::lock_guard lock(lock_);
  mixed_ = std::move(channels);
}

std::optional<std::vector<int>> AudioInput::rawChannels() const {
  std::lock_guard lock(lock_);
  return raw_;
}

// While this is unset, the raw channel callback follows the choice made for the mix.
void AudioInput::setRawChannels(std::optional<std::vector<int>> channels) {
  std::lock_guard lock(lock_);
  raw_ = std::move(channels);
}

std::optional<int> AudioInput::timecodeChannel() const {
  std::lock_guard lock(lock_);
  return tcChannel_;
}

void AudioInput::setTimecodeChannel(std::optional<int> channel) {
  std::lock_guard lock(lock_);
  tcChannel_ = channel;
}

core::CompressorSettings AudioInput::compressor() const {
  std::lock_guard lock(lock_);
  return compression_;
}

void AudioInput::setCompressor(const core::CompressorSettings& settings) {
  std::lock_guard lock(lock_);
  compression_ = settings;
}

core::SyncMap AudioInput::syncMap() const {
  std::lock_guard lock(lock_);
  return syncBuilder_.map;
}

// Dropped frames are counted at the stream's own rate: 4800 at 48 kHz are 0.1 s. After a stop the
// stream is gone and the result is 0.
double AudioInput::droppedSeconds() const {
  if (!stream_ || !(stream_->sampleRate() > 0)) return 0;
  return static_cast<double>(stream_->droppedFrames()) / stream_->sampleRate();
}

// With no stream open the answer is true; only an open stream can say otherwise.
bool AudioInput::isLive() const { return !stream_ || stream_->isLive(); }

std::optional<double> AudioInput::startHostSeconds() const {
  std::lock_guard lock(lock_);
  return firstHostSeconds_;
}

void AudioInput::deliver(const platform::CaptureBuffer& buffer) {
  const auto channels = static_cast<std::uint32_t>(buffer.channels.size());
  // Written so that a NaN rate is refused too, before anything divides by it.
  if (channels == 0 || !(buffer.sampleRate > 0)) return;
  voxlet::AudioFormat format{voxlet::CommonFormat::pcmFloat32, buffer.sampleRate, channels, false};
  // The same buffer serves every delivery where it can. If none is to be had, this delivery is
  // dropped before the clock counts it.
  auto* device = reuseBuffer(device_, format, buffer.frames);
  if (!device) return;
  for (std::uint32_t c = 0; c < channels; ++c) std::copy_n(buffer.channels[c], buffer.frames, device->floatChannel(c));
  process(*device, buffer.hostTime);
}

// Leaves its result in kept_, which the next call overwrites. The order of the list is kept, while
// channels the device does not have and the skipped one fall out: with four channels and 0
// skipped, {3, 0, 9} leaves {3}.
void AudioInput::keptChannels(int count, std::optional<std::span<const int>> channels, std::optional<int> skip) {
  kept_.clear();
  auto keep = [&](int c) {
    if (c >= 0 && c < count && c != skip) kept_.push_back(c);
  };
  if (channels) {
    for (int c : *channels) keep(c);
  } else {
    for (int c = 0; c < count; ++c) keep(c);
  }
}

// Works on a copy that keeps every channel, so channel numbers mean the same before and after;
// only the chosen ones are changed. On null, process() carries on with the uncompressed buffer.
const voxlet::AudioPCMBuffer* AudioInput::compress(const voxlet::AudioPCMBuffer& buffer,
                                                   std::optional<std::span<const int>> channels,
                                                   std::optional<int> skip, const core::CompressorSettings& settings) {
  const auto& format = buffer.format();
  if (!isPlanarFloat(format)) return nullptr;
  const std::uint32_t frames = buffer.frameLength();
  auto* out = reuseBuffer(compressed_, format, frames);
  if (!out) return nullptr;
  const auto count = static_cast<int>(format.channelCount);
  // Each compressor belongs to one channel number, so a new channel count starts them all afresh.
  // This must come before the loop, which takes pointers into the vector that a later resize would
  // invalidate.
  if (static_cast<int>(compressors_.size()) != count) compressors_.assign(static_cast<std::size_t>(count), {});
  // The chosen channels go through the compressor side by side, several to a
  // SIMD register, rather than one after another.
  chosenCompressors_.clear();
  compressSpans_.clear();
  for (int c = 0; c < count; ++c) {
    const auto ch = static_cast<std::uint32_t>(c);
    std::copy_n(buffer.floatChannel(ch), frames, out->floatChannel(ch));
    const bool chosen = !channels || std::find(channels->begin(), channels->end(), c) != channels->end();
    if (chosen && c != skip) {
      chosenCompressors_.push_back(&compressors_[static_cast<std::size_t>(c)]);
      compressSpans_.emplace_back(out->floatChannel(ch), frames);
    }
  }
  core::Compressor::processChannels(std::span<core::Compressor* const>(chosenCompressors_), compressSpans_, settings,
                                    format.sampleRate);
  return out;
}

// Mixes the kept channels into one at the device's rate and converts the result for the
// transcript. The returned buffer belongs to the converter's side, so null from it simply means
// there is nothing to hand on.
const voxlet::AudioPCMBuffer* AudioInput::transcriptMix(const voxlet::AudioPCMBuffer& buffer,
                                                        std::optional<std::span<const int>> channels,
                                                        std::optional<int> skip) {
  const auto& format = buffer.format();
  if (!isPlanarFloat(format)) return nullptr;
  const std::uint32_t frames = buffer.frameLength();
  auto* mono = reuseBuffer(transcriptMono_, voxlet::AudioFormat::monoFloat(format.sampleRate), frames);
  if (!mono) return nullptr;
  keptChannels(static_cast<int>(format.channelCount), channels, skip);
  spans_.clear();
  for (int c : kept_) spans_.emplace_back(buffer.floatChannel(static_cast<std::uint32_t>(c)), frames);
  autoMixer_.mixInto(spans_, format.sampleRate, mix_);
  // A mix of any other length is replaced by silence of the same number of frames, so the
  // transcript keeps its timing.
  if (mix_.size() == frames) {
    std::copy(mix_.begin(), mix_.end(), mono->floatChannel(0));
  } else {
    std::fill_n(mono->floatChannel(0), frames, 0.0f);
  }
  return transcriptConverter_.convert(*mono);
}

// Measures and converts without the lock, then takes it briefly to advance the clock and publish
// the levels, and only then calls most of the callbacks. Timecode is the exception: it goes out
// early, even while the clock is paused.
void AudioInput::process(const voxlet::AudioPCMBuffer& buffer, std::optional<double> hostTime) {
  const auto& format = buffer.format();
  const auto count = static_cast<int>(format.channelCount);
  const std::uint32_t frames = buffer.frameLength();
  const bool planar = isPlanarFloat(format);

  // Measured on the untouched input, before compression or channel choice. An empty buffer or
  // another layout leaves one zero per channel.
  rawRms_.assign(static_cast<std::size_t>(count), 0.0f);
  if (planar && frames > 0) {
    for (int c = 0; c < count; ++c) rawRms_[static_cast<std::size_t>(c)] = rms(buffer.floatChannel(static_cast<std::uint32_t>(c)), frames);
  }

  bool mixedSet = false;
  bool rawSet = false;
  std::optional<int> tc;
  core::CompressorSettings compression;
  {
    // All settings are copied under one lock, so a whole buffer is handled with one consistent set
    // even if a setter runs meanwhile.
    std::lock_guard lock(lock_);
    mixedSet = mixed_.has_value();
    if (mixedSet) mixedCopy_ = *mixed_;
    rawSet = raw_.has_value();
    if (rawSet) rawCopy_ = *raw_;
    tc = tcChannel_;
    compression = compression_;
  }
  std::optional<std::span<const int>> list;
  if (mixedSet) {
    list = std::span<const int>(mixedCopy_);
  } else if (tc) {
    // With no explicit choice, the timecode signal must still stay out of the mix: of four
    // channels with timecode on 2, the list is {0, 1, 3}.
    listCopy_.clear();
    for (int c = 0; c < count; ++c) {
      if (c != *tc) listCopy_.push_back(c);
    }
    list = std::span<const int>(listCopy_);
  }

  if (tc && *tc >= 0 && *tc < count && planar && onTimecodeSamples) {
    std::optional<double> clockNow;
    {
      std::lock_guard lock(lock_);
      // Read before this buffer is counted, so it is the session time of the buffer's first
      // sample; while paused there is none.
      if (!counter_.isPaused()) clockNow = counter_.seconds();
    }
    onTimecodeSamples(std::span<const float>(buffer.floatChannel(static_cast<std::uint32_t>(*tc)), frames),
                      format.sampleRate, clockNow);
  }

  const voxlet::AudioPCMBuffer* source = &buffer;
  bool compressed = false;
  if (compression.isOn) {
    if (const auto* c = compress(buffer, list, tc, compression)) {
      source = c;
      compressed = true;
    }
  }
  const voxlet::AudioPCMBuffer* converted = converter_.convert(*source, list);
  // Leaves before the clock advances, so a buffer without converted output adds no session time
  // and reaches no later callback.
  if (!converted) return;
  const double rate = converted->format().sampleRate;
  const std::uint32_t convertedFrames = converted->frameLength();
  const std::span<const float> programme(converted->floatChannel(0), convertedFrames);
  const float programmeRms = convertedFrames > 0 && programme.data() ? rms(programme.data(), convertedFrames) : 0.0f;
  const double duration = rate > 0 ? static_cast<double>(convertedFrames) / rate : 0.0;

  double session = 0;
  {
    std::lock_guard lock(lock_);
    // stop() may have run since the buffer arrived, so the pause is checked under the same lock
    // that guards the writes below.
    if (counter_.isPaused()) return;
    // Taken before the frames are added, so it marks where this buffer starts: after a first
    // buffer of 480 frames at 48 kHz, the second starts at 0.01.
    session = counter_.seconds();
    // Set once, and only while the clock still reads zero, so a later restart does not move it.
    if (session == 0 && !firstHostSeconds_) firstHostSeconds_ = hostTime;
    if (hostTime) syncBuilder_.note(session, *hostTime, duration);
    const float level = std::min(programmeRms * 4, 1.0f);
    // Counts converted frames at the converted rate, so the clock follows the programme and not
    // the device's frame count.
    if (rate > 0) counter_.add(convertedFrames, rate);
    latestLevel_ = level;
    latestChannelLevels_ = rawRms_;
    if (hostTime) levelLine_.append(Levels{level, rawRms_}, *hostTime);
  }

  // These callbacks need a place in host time, so a buffer without one skips them, while those
  // further down still run.
  if (hostTime) {
    if (onHostAudio) onHostAudio(programme, rate, *hostTime);
    if (onRawChannelAudio && planar) {
      // The timecode channel is left out even when the list names it. The spans point into the
      // device buffer and are reused by transcriptMix(), so the callback must not keep them.
      keptChannels(count, rawSet ? std::optional<std::span<const int>>(rawCopy_) : list, tc);
      spans_.clear();
      for (int c : kept_) spans_.emplace_back(buffer.floatChannel(static_cast<std::uint32_t>(c)), frames);
      onRawChannelAudio(spans_, format.sampleRate, *hostTime);
    }
    if (onRawHostAudio) {
      // After compression the programme is no longer raw, so the untouched buffer is converted
      // again, through a converter of its own. Without compression the programme already is the
      // raw signal.
      if (compressed) {
        if (const auto* raw = rawConverter_.convert(buffer, list)) {
          onRawHostAudio(std::span<const float>(raw->floatChannel(0), raw->frameLength()), raw->format().sampleRate,
                         *hostTime);
        }
      } else {
        onRawHostAudio(programme, rate, *hostTime);
      }
    }
  }
  // Hands over plain RMS values, without the factor of 4 that channelLevels() applies.
  if (onChannelLevels) onChannelLevels(rawRms_, session, duration);
  if (onTranscriptBuffer) {
    // Mixes from the original buffer and not from `source`, so the transcript never hears the
    // compressor.
    if (const auto* mix = transcriptMix(buffer, list, tc)) onTranscriptBuffer(*mix);
  }
  if (onBuffer) onBuffer(*converted);
}

std::vector<AudioDevice> AudioInput::inputDevices() { return devicesWith(true); }
std::vector<AudioDevice> AudioInput::outputDevices() { return devicesWith(false); }

// Gives none when there is no default, or when the default is not among the devices with inputs.
std::optional<AudioDevice> AudioInput::defaultInputDevice() {
  const auto uid = platform::AudioBackend::current()->defaultInputUid();
  if (!uid) return std::nullopt;
  for (auto& d : inputDevices()) {
    if (d.uid == *uid) return d;
  }
  return std::nullopt;
}

// A device that has gone gives 0, the same as one without inputs.
int AudioInput::channelCount(const AudioDevice& device) {
  const auto info = currentInfo(device);
  return info ? info->inputChannels : 0;
}

bool AudioInput::isBuiltInSpeaker(const AudioDevice& device) {
  const auto info = currentInfo(device);
  return info && info->isBuiltInSpeaker;
}

AudioInput::DeviceObserver AudioInput::observeDeviceChanges(std::function<void()> handler) {
  return platform::AudioBackend::current()->watchDevices(std::move(handler));
}

}  // namespace corvel::capture
