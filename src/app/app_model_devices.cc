// Audio devices and channel strips, the monitoring input and timecode, and
// headphone monitoring.
#include <algorithm>

#include "src/app/app_model.h"
#include "src/app/app_model_pipeline.h"
#include "src/app/pipeline_parts.h"
#include "src/base/dispatch_queue.h"
#include "src/base/settings_store.h"
#include "src/base/unicode.h"
#include "src/capture/audio_input.h"
#include "src/capture/headphone_monitor.h"
#include "src/core/session/session.h"

namespace corvel::app {
namespace {

// Each input device keeps its own timecode channel, filed under its uid; setTimecodeChannel writes
// or removes the entry and deviceChanged reads it back.
std::string timecodeKey(const std::string& uid) { return "tc." + uid; }

// Gives "" for text made up of spaces and tabs alone, which is what lets stripName fall back to a
// numbered name.
std::string trimmedSpacesAndTabs(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The message when strips had to leave the timecode channel.
std::string offTimecodeMessage(const std::vector<int>& moved, int channel) {
  // Strips and channels count from 0 here and from 1 in the message: strips {0, 2, 3} on channel 4
  // read "Mic 1, Mic 3 and Mic 4 were on input 5". Callers pass at least one strip.
  std::string names;
  for (std::size_t i = 0; i < moved.size(); ++i) {
    if (i > 0) names += i + 1 == moved.size() ? " and " : ", ";
    names += "Mic " + std::to_string(moved[i] + 1);
  }
  return names + (moved.size() == 1 ? " was" : " were") + " on input " + std::to_string(channel + 1) +
         ", which carries the timecode, so " + (moved.size() == 1 ? "it was" : "they were") +
         " taken off it. Choose another input in the mixer.";
}

}  // namespace

// ---- Devices and strips ------------------------------------------------------------

std::optional<capture::AudioDevice> AppModel::selectedDevice() const {
  // An id can be set while its device is gone from the list, so a chosen id alone doesn't prove
  // there is a device. Callers have to handle the empty result.
  if (!selectedDeviceID_.get()) return std::nullopt;
  for (const auto& d : devices_.get()) {
    if (d.id == *selectedDeviceID_.get()) return d;
  }
  return std::nullopt;
}

// Keeps the current choice while it is still listed, starting the monitor if none is running.
// Otherwise it moves to the system's default input, then to the first one listed, then to none.
void AppModel::refreshDevices() {
  devices_.set(capture::AudioInput::inputDevices());
  if (selectedDevice()) {
    if (!monitor_) startMonitoring();
    recordUnavailable_.set(std::nullopt);
    return;
  }
  std::optional<std::uint32_t> choice;
  if (auto d = capture::AudioInput::defaultInputDevice()) {
    // The default counts only if it is in the list just read, because selectedDevice looks nowhere
    // else.
    for (const auto& listed : devices_.get()) {
      if (listed.id == d->id) choice = d->id;
    }
  }
  if (!choice && !devices_->empty()) choice = devices_->front().id;
  setSelectedDeviceID(choice);
  recordUnavailable_.set(selectedDevice() ? std::nullopt : std::optional<std::string>(noMicrophoneText));
}

void AppModel::setSelectedDeviceID(std::optional<std::uint32_t> id) {
  // Choosing the same device again must not go on to deviceChanged, which would end a running
  // line-up and restart the monitor.
  if (selectedDeviceID_.get() == id) return;
  selectedDeviceID_.set(id);
  if (selectedDevice()) recordUnavailable_.set(std::nullopt);
  deviceChanged();
}

// Loads what is stored for the new device, then restarts the monitor. startMonitoring comes last
// because it takes the mix from strips_ and the timecode input from timecodeChannel_, so both must
// be set by then.
void AppModel::deviceChanged() {
  call(companions_->endLineUp);
  const auto device = selectedDevice();
  const int count = device ? capture::AudioInput::channelCount(*device) : 0;
  deviceChannelCount_.set(count);
  auto strips = device ? core::ChannelStrips::load(*settings_, device->uid, count) : core::ChannelStrip::empty();
  std::optional<int> tc;
  if (device) {
    // A stored channel the device doesn't have is ignored: with 2 channels, 0 and 1 are accepted
    // and a stored 2 leaves the timecode off. The setting itself stays as it was.
    if (auto stored = settings_->getInt(timecodeKey(device->uid)); stored && *stored >= 0 && *stored < count) {
      tc = static_cast<int>(*stored);
    }
  }
  // A strip saved on what is now the timecode channel leaves it: the
  // timecode is never mixed into the programme as a voice.
  std::vector<int> moved;
  if (tc) {
    for (int i = 0; i < static_cast<int>(strips.size()); ++i) {
      if (strips[static_cast<std::size_t>(i)].channel == tc) {
        strips[static_cast<std::size_t>(i)].channel.reset();
        moved.push_back(i);
      }
    }
  }
  strips_.set(std::move(strips));
  call(companions_->updateFrameRelay);
  call(companions_->refreshLineUp);
  timecodeChannel_.set(tc);
  // saveStrips writes from strips_, so this has to follow the set above.
  if (!moved.empty()) {
    saveStrips();
    errorMessage_.set(offTimecodeMessage(moved, *tc));
  }
  startMonitoring();
}

// Strips are stored by device uid, so without a device nothing is written. A failed write is
// dropped, and the strips in memory stay in use.
void AppModel::saveStrips() {
  const auto device = selectedDevice();
  if (!device) return;
  try {
    core::ChannelStrips::save(*settings_, device->uid, strips_.get());
  } catch (const std::exception&) {
  }
}

// Tells two silent cases apart. With no channel assigned to any strip the result is empty
// (nullopt); with channels assigned but no strip live it is a list with nothing in it. Strips on 0
// and 1 with only the second live give {1}.
std::optional<std::vector<int>> AppModel::monitorMix() const {
  bool anyChannel = false;
  std::vector<int> mix;
  for (const auto& s : strips_.get()) {
    anyChannel |= s.channel.has_value();
    if (s.isLive()) mix.push_back(*s.channel);
  }
  if (!anyChannel) return std::nullopt;
  return mix;
}

// Brings the capture, the monitor, the router and the panel picker into line with strips_. The
// capture gets a plain list, so unlike the monitor it can't tell "no channels assigned" from "none
// live".
void AppModel::applyStripsToCapture() {
  std::vector<int> mix;
  for (const auto& s : strips_.get()) {
    if (s.isLive()) mix.push_back(*s.channel);
  }
  audio_->setMixChannels(mix);
  if (monitor_) monitor_->setMixChannels(monitorMix());
  router_->configure(strips_.get(), *pipelineQueue_);
  panelPicker_->configure(strips_.get(), *pipelineQueue_);
}

void AppModel::setChannel(std::optional<int> channel, int strip) {
  const auto k = phase_->kind;
  if (k == Phase::Kind::recording || k == Phase::Kind::interrupted) return;
  if (strip < 0 || strip >= static_cast<int>(strips_->size())) return;
  // The first test matters: clearing a strip while no timecode input is set would otherwise
  // compare two empty values as equal and be refused.
  if (channel && channel == timecodeChannel_.get()) {
    errorMessage_.set("Input " + std::to_string(*channel + 1) +
                      " carries the timecode, so a microphone can't use it. Choose another input, or set the "
                      "timecode input to None first.");
    return;
  }
  strips_.modify([&](auto& s) { s[static_cast<std::size_t>(strip)].channel = channel; });
  saveStrips();
  // Updating the monitor is enough, since the check at the top keeps this from running while a
  // recording is on or interrupted.
  if (monitor_) monitor_->setMixChannels(monitorMix());
}

// Allowed during a recording, unlike setChannel. The label goes to the strip and its settings, and
// through editStripSpeaker to the speaker the session already has for that strip.
void AppModel::setLabel(const std::string& label, int strip) {
  if (strip < 0 || strip >= static_cast<int>(strips_->size())) return;
  strips_.modify([&](auto& s) { s[static_cast<std::size_t>(strip)].label = label; });
  saveStrips();
  editStripSpeaker(strip, [&](core::Session& session, const base::Uuid& speaker) { session.rename(speaker, label); });
}

void AppModel::setColor(std::optional<int> colorIndex, int strip) {
  if (strip < 0 || strip >= static_cast<int>(strips_->size())) return;
  strips_.modify([&](auto& s) { s[static_cast<std::size_t>(strip)].colorIndex = colorIndex; });
  saveStrips();
  editStripSpeaker(strip,
                   [&](core::Session& session, const base::Uuid& speaker) { session.setColor(speaker, colorIndex); });
}

// Applies an edit to a strip's speaker if the session uses microphones and has one. It creates no
// speaker, and saves the session only when there was something to edit.
void AppModel::editStripSpeaker(int strip, const std::function<void(core::Session&, const base::Uuid&)>& edit) {
  auto& session = *session_.get();
  if (!session.usesMics().get()) return;
  if (auto speaker = session.existingSpeakerForStrip(strip)) {
    edit(session, *speaker);
    save();
  }
}

void AppModel::setMuted(bool muted, int strip) {
  if (strip < 0 || strip >= static_cast<int>(strips_->size())) return;
  strips_.modify([&](auto& s) { s[static_cast<std::size_t>(strip)].isMuted = muted; });
  saveStrips();
  // Only the mix follows: the microphone files keep their channels (see
  // startCapture).
  if (session_.get()->usesMics().get()) {
    // This also passes the new mix to the monitor, so the other branch is needed only for sessions
    // without microphones.
    applyStripsToCapture();
  } else if (monitor_) {
    monitor_->setMixChannels(monitorMix());
  }
}

std::string AppModel::stripName(int strip) const {
  if (strip >= 0 && strip < static_cast<int>(strips_->size())) {
    auto name = trimmedSpacesAndTabs(strips_.get()[static_cast<std::size_t>(strip)].label);
    if (!name.empty()) return name;
  }
  return "Mic " + std::to_string(strip + 1);
}

// The session's own speaker comes first, so its name and colour win over the strip's. Otherwise a
// speaker is built from the strip under a new random id at each call; that id belongs to no one in
// the session and must not be kept or compared.
core::Speaker AppModel::stripSpeakerLook(int strip) const {
  const auto& session = *session_.get();
  if (session.usesMics().get()) {
    if (auto id = session.existingSpeakerForStrip(strip)) {
      for (const auto& s : session.speakers().get()) {
        if (s.id == *id) return s;
      }
    }
  }
  core::Speaker look;
  look.id = base::Uuid::random();
  look.number = strip + 1;
  if (strip >= 0 && strip < static_cast<int>(strips_->size())) {
    look.name = strips_.get()[static_cast<std::size_t>(strip)].label;
    look.colorIndex = strips_.get()[static_cast<std::size_t>(strip)].colorIndex;
  }
  return look;
}

// compressor_ keeps the settings as given, while the clamped copy goes to the store, the monitor
// and the capture. Whoever reads compressor_ for audio must clamp it again, as startMonitoring
// does.
void AppModel::setCompressor(const core::CompressorSettings& settings) {
  compressor_.set(settings);
  const auto c = settings.clamped();
  try {
    core::CompressorStore::save(*settings_, c);
  } catch (const std::exception&) {
  }
  if (monitor_) monitor_->setCompressor(c);
  audio_->setCompressor(c);
}

// ---- Monitoring input and timecode -------------------------------------------------

void AppModel::startMonitoring() {
  // The old monitor goes before the checks below, so calling this when monitoring isn't allowed
  // simply stops it.
  if (monitor_) {
    monitor_->stop();
    monitor_.reset();
  }
  if (role_ == Role::viewer || !micChecked_ || micDenied_.get()) return;
  const auto k = phase_->kind;
  if (k == Phase::Kind::recording || k == Phase::Kind::interrupted || operation_ != Operation::none) return;
  const auto device = selectedDevice();
  if (!device) return;
  auto input = std::make_unique<capture::AudioInput>();
  attachTimecode(*input);
  // The work is posted, not done in the callback, because it destroys the input that is calling.
  // monitor_ must be empty before refreshDevices, which starts a new monitor for an unchanged
  // device only when there is none.
  input->onInterrupted = [post = poster()] {
    post([](AppModel& m) {
      if (m.companions_->endLineUp) m.companions_->endLineUp();
      if (m.monitor_) m.monitor_->stop();
      m.monitor_.reset();
      m.refreshDevices();
    });
  };
  // The audio callback holds a plain pointer and a copy of the hook, not the model. So headphones_
  // must outlive the input, and a hook set later is picked up at the next startMonitoring.
  capture::HeadphoneMonitor* headphones = headphones_.get();
  auto pushLive = companions_->pushLiveAudio;
  input->onHostAudio = [headphones, pushLive](std::span<const float> samples, double rate, double host) {
    headphones->feed(samples, rate, host);
    if (pushLive) pushLive(samples, rate, host);
  };
  if (companions_->lineUpAudio) input->onRawHostAudio = companions_->lineUpAudio;
  if (companions_->lineUpChannels) input->onRawChannelAudio = companions_->lineUpChannels;
  input->onChannelLevels = [queue = pipelineQueue_, picker = panelPicker_, post = poster()](
                               std::span<const float> levels, double start, double duration) {
    // A span doesn't own its values, so they are copied before the queue gets to them.
    queue->async([picker, post, copy = std::vector<float>(levels.begin(), levels.end()), start, duration] {
      if (auto decision = picker->feed(copy, start, duration)) {
        post([strip = decision->strip](AppModel& m) { m.showLoudest(strip); });
      }
    });
  };
  input->setMixChannels(monitorMix());
  input->setCompressor(compressor_.get().clamped());
  panelPicker_->configure(strips_.get(), *pipelineQueue_);
  try {
    input->start(*device);
    // Kept only once start has succeeded. After a failure monitor_ stays empty, so the next
    // refreshDevices tries again, and the cleared levels make levelForStrip return 0.
    monitor_ = std::move(input);
  } catch (const std::exception&) {
    channelLevels_.set({});
  }
}

void AppModel::attachTimecode(capture::AudioInput& input) {
  // Each input the timecode is read from is told apart from the one before:
  // the monitor's readings count from the monitor's start, and those still on
  // their way when a recording starts must not date the session.
  const int generation = ++timecodeInput_;
  input.setTimecodeChannel(timecodeChannel_.get());
  // The number has gone up by now even with no timecode channel, so turning timecode off also
  // discards readings still on their way from the previous input.
  if (!timecodeChannel_.get()) {
    input.onTimecodeSamples = nullptr;
    return;
  }
  timecodeReader_->reset(*timecodeQueue_, generation);
  input.onTimecodeSamples = [queue = timecodeQueue_, reader = timecodeReader_, post = poster(), generation](
                                std::span<const float> samples, double rate, std::optional<double> clock) {
    queue->async([reader, post, copy = std::vector<float>(samples.begin(), samples.end()), rate, clock, generation] {
      if (auto reading = reader->feed(copy, rate, clock, generation)) {
        post([r = *reading, generation](AppModel& m) { m.timecodeRead(r.timecode, r.clock, generation); });
      }
    });
  };
}

// A reading from the current input updates the live display; dating the session also takes a clock
// and a running recording.
void AppModel::timecodeRead(const core::Timecode& timecode, std::optional<core::TimecodeClock> clock, int input) {
  if (input != timecodeInput_) return;
  liveTimecode_.set(timecode);
  lastTimecodeAt_ = base::Date::now();
  if (!clock) return;
  auto& session = *session_.get();
  // The first reading with a clock dates the session, and later ones leave it alone.
  if (phase_->kind == Phase::Kind::recording && !session.timecode().get()) session.setTimecode(clock);
}

void AppModel::setTimecodeChannel(std::optional<int> channel) {
  const auto k = phase_->kind;
  if (k == Phase::Kind::recording || k == Phase::Kind::interrupted) return;
  timecodeChannel_.set(channel);
  const auto device = selectedDevice();
  if (device) {
    if (channel) {
      settings_->set(timecodeKey(device->uid), *channel);
    } else {
      settings_->remove(timecodeKey(device->uid));
    }
  }
  // A strip on the new timecode channel is taken off it.
  if (channel) {
    std::vector<int> moved;
    // Done before startMonitoring, so the new mix already leaves the timecode channel out.
    strips_.modify([&](auto& strips) {
      for (int i = 0; i < static_cast<int>(strips.size()); ++i) {
        if (strips[static_cast<std::size_t>(i)].channel == channel) {
          strips[static_cast<std::size_t>(i)].channel.reset();
          moved.push_back(i);
        }
      }
    });
    if (!moved.empty()) {
      saveStrips();
      errorMessage_.set(offTimecodeMessage(moved, *channel));
    }
  }
  // The last reading came from the former channel, so the display stays empty until the new one is
  // read.
  liveTimecode_.set(std::nullopt);
  startMonitoring();
}

float AppModel::levelForStrip(int strip) const {
  if (strip < 0 || strip >= static_cast<int>(strips_->size())) return 0;
  const auto& c = strips_.get()[static_cast<std::size_t>(strip)].channel;
  // Levels are indexed by input channel, not by strip: strip 0 on channel 3 reads entry 3, or
  // gives 0 when there are fewer than four entries.
  if (!c || *c < 0 || static_cast<std::size_t>(*c) >= channelLevels_->size()) return 0;
  return channelLevels_.get()[static_cast<std::size_t>(*c)];
}

// ---- Headphones ----------------------------------------------------------------------

void AppModel::setHeadphoneDeviceUID(std::optional<std::string> uid) {
  // Compared before the new value is stored; afterwards the two would be equal and the headphones
  // would not restart.
  const bool changed = headphoneDeviceUID_.get() != uid;
  headphoneDeviceUID_.set(uid);
  if (uid) {
    settings_->set("headphoneDevice", *uid);
    // This second entry survives when the choice is cleared, so toggleListening can return to the
    // same output.
    settings_->set("lastHeadphoneDevice", *uid);
  } else {
    settings_->remove("headphoneDevice");
    setHeadphoneDeviceName(std::nullopt);
  }
  if (changed) restartHeadphones();
}

void AppModel::setHeadphoneDeviceName(std::optional<std::string> name) {
  headphoneDeviceName_.set(name);
  if (name) {
    settings_->set("headphoneDeviceName", *name);
  } else {
    settings_->remove("headphoneDeviceName");
  }
}

void AppModel::setHeadphonesMatchPicture(bool value) {
  headphonesMatchPicture_.set(value);
  settings_->set("headphoneTiming", value);
  updateHeadphoneDelay();
}

void AppModel::setHeadphoneLevel(float value) {
  headphoneLevel_.set(value);
  settings_->set("headphoneLevel", static_cast<double>(value));
  headphones_->setLevel(value);
}

// Unlike the level, muting isn't written to the settings.
void AppModel::setHeadphonesMuted(bool value) {
  headphonesMuted_.set(value);
  headphones_->setMuted(value);
}

void AppModel::refreshOutputDevices() { outputDevices_.set(capture::AudioInput::outputDevices()); }

// Judged against the list last read by refreshOutputDevices, not against the hardware at this
// moment.
bool AppModel::headphoneDeviceMissing() const {
  if (!headphoneDeviceUID_.get()) return false;
  for (const auto& d : outputDevices_.get()) {
    if (d.uid == *headphoneDeviceUID_.get()) return false;
  }
  return true;
}

// Empty when no output is chosen or sound is playing. A missing device is reported ahead of a lost
// one, so an unplugged output reads as "isn't connected".
std::optional<std::string> AppModel::headphoneStatus() const {
  if (!headphoneDeviceUID_.get() || headphonesPlaying_.get()) return std::nullopt;
  const std::string name = headphoneDeviceName_.get().value_or("The chosen output");
  if (headphoneDeviceMissing()) return name + " isn't connected.";
  if (headphonesLost_.get()) return std::string("Stopped — the output went away.");
  return name + " isn't playing.";
}

std::optional<std::string> AppModel::headphoneTimingNote() const {
  const bool lined = companions_->lineUpIsSaved && companions_->lineUpIsSaved();
  if (headphonesMatchPicture_.get() && !lined) {
    return std::string(
        "Not lined up yet, so the headphones play at once. Line up the cameras to match the picture.");
  }
  return std::nullopt;
}

// Stops first and clears both flags, then starts again if the chosen output is present. If it is
// absent nothing is reported here; headphoneStatus tells the user.
void AppModel::restartHeadphones() {
  headphones_->stop();
  headphonesPlaying_.set(false);
  headphonesLost_.set(false);
  refreshOutputDevices();
  if (!headphoneDeviceUID_.get()) return;
  std::optional<capture::AudioDevice> device;
  for (const auto& d : outputDevices_.get()) {
    if (d.uid == *headphoneDeviceUID_.get()) {
      device = d;
      break;
    }
  }
  if (!device) return;
  // Stored while the device is present, so that headphoneStatus can still name it once it is
  // unplugged.
  setHeadphoneDeviceName(device->name);
  headphones_->setLevel(headphoneLevel_.get());
  headphones_->setMuted(headphonesMuted_.get());
  headphones_->onLost = [post = poster()] {
    post([](AppModel& m) {
      // The notice is posted, so it can arrive after a restart has the headphones playing again;
      // it is then out of date and ignored.
      if (m.headphones_->isRunning()) return;
      m.headphonesPlaying_.set(false);
      m.headphonesLost_.set(true);
      m.report("The headphone output went away. Reconnect it in Settings to resume.");
    });
  };
  updateHeadphoneDelay();
  try {
    headphones_->start(*device);
    headphonesPlaying_.set(true);
  } catch (const std::exception& e) {
    errorMessage_.set("Couldn't play to " + device->name + ": " + e.what());
  }
}

// Turns listening off if an output is chosen. Otherwise it tries the last one used, then the first
// that isn't a built-in speaker, and with neither it changes nothing and shows a message.
void AppModel::toggleListening() {
  if (headphoneDeviceUID_.get()) {
    setHeadphoneDeviceUID(std::nullopt);
    return;
  }
  refreshOutputDevices();
  if (auto last = settings_->getString("lastHeadphoneDevice")) {
    for (const auto& d : outputDevices_.get()) {
      if (d.uid == *last) {
        setHeadphoneDeviceUID(d.uid);
        return;
      }
    }
  }
  for (const auto& d : outputDevices_.get()) {
    if (!capture::AudioInput::isBuiltInSpeaker(d)) {
      setHeadphoneDeviceUID(d.uid);
      return;
    }
  }
  errorMessage_.set(
      "Plug in headphones (or choose an output in File ▸ Settings ▸ Headphones) to listen. The computer's own "
      "speakers would feed back into the mics.");
}

double AppModel::headphoneDelay() const { return headphones_->delay(); }

// Adds the stored trim to the longest line-up delay among strips that have a video region, with a
// missing hook or value counting as 0. A trim of 0.05 and a delay of 0.12 give 0.17; a trim of
// -0.2 with the same delay would be negative, so it gives 0.
void AppModel::updateHeadphoneDelay() {
  std::vector<int> cameras;
  for (int i = 0; i < static_cast<int>(strips_->size()); ++i) {
    if (strips_.get()[static_cast<std::size_t>(i)].videoRegion) cameras.push_back(i);
  }
  double lined = 0;
  if (companions_->lineUpMaxDelay) lined = companions_->lineUpMaxDelay(cameras).value_or(0);
  const double trim = companions_->storedVideoTrim ? companions_->storedVideoTrim() : 0;
  const double d = std::max(0.0, trim + lined);
  // The switch affects the headphones alone: when it is off they play at once, while the viewers
  // still get the full delay.
  headphones_->setDelay(headphonesMatchPicture_.get() ? d : 0);
  if (companions_->setViewerSoundDelay) companions_->setViewerSoundDelay(d);
}

}  // namespace corvel::app
