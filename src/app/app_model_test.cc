// The application model on file-backed devices and a scripted recognizer:
// settings, launch, recording start and stop, the per-microphone files
// through strip changes and resumes, the timecode channel, refused and
// queued starts and stops, restoring, notes and playback.
#include "src/app/app_model.h"
#include "src/app/app_model_companions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "build_paths.h"
#include "src/app/flows/video_flow.h"
#include "src/app/testing/app_test_support.h"
#include "src/capture/audio_file_reader.h"
#include "src/capture/audio_recorder.h"
#include "src/capture/readiness.h"
#include "src/capture/transcriber.h"
#include "src/core/export/speaker_colors.h"
#include "src/core/session/session.h"
#include "src/core/session/sidecars.h"
#include "src/platform/video/testing/video_fixtures.h"

namespace corvel::app {
namespace {

using testing::AppHarness;
using testing::waitFor;
using Kind = AppModel::Phase::Kind;

double fileSeconds(const std::filesystem::path& file) {
  try {
    return capture::AudioFileReader::duration(file);
  } catch (const std::exception&) {
    return -1;
  }
}

std::vector<std::string> fileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AppModel, StartsWithTheDocumentedDefaultsAndKeepsSettingsItWrites) {
  AppHarness h;
  AppModel model(h.options());
  EXPECT_EQ(model.phase().get(), AppModel::Phase::preparing("Starting…", 0));
  EXPECT_FALSE(model.darkMode().get());
  EXPECT_FALSE(model.highPerformance().get());
  EXPECT_EQ(model.viewerSoundVolume().get(), 0.8);
  EXPECT_TRUE(model.viewerSoundMuted().get());
  EXPECT_TRUE(model.headphonesMatchPicture().get());
  EXPECT_FLOAT_EQ(model.headphoneLevel().get(), 0.8f);
  EXPECT_FALSE(model.headphoneDeviceUID().get());
  EXPECT_EQ(model.compressor().get(), core::CompressorSettings::standard);
  EXPECT_EQ(model.strips().get(), core::ChannelStrip::empty());
  EXPECT_FALSE(model.canEditDuringSession());

  // Writing the same value notifies nobody but still stores the setting.
  int told = 0;
  auto sub = model.darkMode().subscribe([&] { ++told; });
  h.settings.remove("darkMode");
  model.setDarkMode(false);
  EXPECT_EQ(told, 0);
  EXPECT_EQ(h.settings.getBool("darkMode"), false);
  model.setViewerSoundVolume(1.5);
  EXPECT_EQ(model.viewerSoundVolume().get(), 1.5);
  // Phases compare by their payload.
  EXPECT_NE(AppModel::Phase::preparing("a", 0.1), AppModel::Phase::preparing("a", 0.2));
  EXPECT_EQ(AppModel::Phase::failed("x"), AppModel::Phase::failed("x"));

  h.settings.set("viewerSoundVolume", "loud");
  h.settings.set("headphoneLevel", 0.3);
  AppModel again(h.options());
  EXPECT_EQ(again.viewerSoundVolume().get(), 0.8);
  EXPECT_FLOAT_EQ(again.headphoneLevel().get(), 0.3f);
}

TEST(AppModel, LaunchSelectsTheDeviceMonitorsItAndBecomesReady) {
  AppHarness h;
  auto& m = h.launch();
  EXPECT_EQ(m.phase().get(), AppModel::Phase::ready());
  ASSERT_EQ(m.devices()->size(), 1u);
  EXPECT_EQ(m.selectedDeviceID().get(), m.devices()->front().id);
  EXPECT_EQ(m.deviceChannelCount().get(), 5);
  EXPECT_TRUE(m.isMonitoring());
  // The meters move from the monitoring input.
  EXPECT_TRUE(waitFor([&] { return m.level().get() > 0 && m.channelLevels()->size() == 5; }));
  // Without a folder nothing is saved.
  m.save();
  m.flushSaves();
  EXPECT_TRUE(h.sessionFolders().empty());
}

TEST(AppModel, ARecordingWritesTheSessionItsSidecarsAndEveryMicrophoneFile) {
  AppHarness h;
  h.engine->script = testing::scriptedWords(6, 1.0, 48000);
  auto& m = h.launch();
  h.setUpStrips();
  m.session().get()->setTitle("Pilot");
  ASSERT_TRUE(h.startAndWait());
  EXPECT_TRUE(m.canEditDuringSession());
  EXPECT_FALSE(m.isMonitoring());
  ASSERT_TRUE(m.folder().get());
  const auto folder = *m.folder().get();
  EXPECT_EQ(m.session().get()->title().get(), "Pilot");
  EXPECT_TRUE(m.session().get()->usesMics().get());
  ASSERT_TRUE(h.recordUntil(8));
  m.addNote("check the intro");
  ASSERT_TRUE(h.stopAndWait());
  EXPECT_TRUE(m.isMonitoring()) << "monitoring comes back after a recording";
  EXPECT_TRUE(m.hasPlayer());

  const auto data = core::SessionStore(h.root()).load(folder);
  EXPECT_TRUE(data.isCompleted);
  EXPECT_GE(data.duration, 8);
  ASSERT_EQ(data.words.size(), 6u);
  EXPECT_EQ(data.words[0].text, "word0");
  ASSERT_EQ(data.notes.size(), 1u);
  EXPECT_GT(data.notes[0].anchorTime, 7.0);
  ASSERT_TRUE(data.timecode) << "the LTC channel stamps the session's start timecode";
  EXPECT_NEAR(data.timecode->rate, 25, 1e-9);
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(folder / core::Sidecars::alignmentFile); }));
  const auto names = fileNames(folder);
  for (const char* name : {"session.json", "markers.json", "alignment.json", "audio.m4a", "mic-1.m4a", "mic-2.m4a",
                           "mic-3.m4a"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  const double programme = fileSeconds(folder / "audio.m4a");
  EXPECT_NEAR(programme, data.duration, 0.5);
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(fileSeconds(folder / ("mic-" + std::to_string(i) + ".m4a")), programme, 0.5);
  // Speakers come from the strips.
  std::set<std::string> speakers;
  for (const auto& s : data.speakers) speakers.insert(s.name.value_or(""));
  EXPECT_TRUE(speakers.count("Voice 1") || speakers.count("Voice 2") || speakers.count("Voice 3"));
}

// Each person keeps the colour their strip shows: before Record, once they
// are heard, after Stop and in the next session, whoever happens to be heard
// first. The strips swap inputs between the sessions, so a different person
// opens each conversation.
TEST(AppModel, EachPersonKeepsTheColourTheirStripShowsInEverySession) {
  AppHarness h;
  h.engine->script = testing::scriptedWords(6, 1.0, 48000);
  auto& m = h.launch();
  const std::vector<std::vector<int>> inputs = {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}};
  const std::vector<std::string> names = {"Host", "Guest", "Producer"};
  // The colour each strip shows before the first recording.
  std::vector<int> shown;
  for (int i = 0; i < 3; ++i) {
    m.setLabel(names[static_cast<std::size_t>(i)], i);
    shown.push_back(core::SpeakerColors::index(m.stripSpeakerLook(i)));
  }
  EXPECT_EQ(shown, (std::vector<int>{2, 1, 3})) << "Forest, Gold, Light Sage by the strips' numbers";
  for (std::size_t take = 0; take < inputs.size(); ++take) {
    SCOPED_TRACE("session " + std::to_string(take + 1));
    for (int i = 0; i < 3; ++i) m.setChannel(inputs[take][static_cast<std::size_t>(i)], i);
    ASSERT_TRUE(h.startAndWait());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(core::SpeakerColors::index(m.stripSpeakerLook(i)), shown[static_cast<std::size_t>(i)]);
    // Two or more of them are heard.
    ASSERT_TRUE(waitFor([&] {
      int heard = 0;
      for (int i = 0; i < 3; ++i) heard += m.session().get()->existingSpeakerForStrip(i) ? 1 : 0;
      return heard >= 2;
    }));
    ASSERT_TRUE(h.stopAndWait());
    const auto& session = *m.session().get();
    for (int i = 0; i < 3; ++i) {
      const auto id = session.existingSpeakerForStrip(i);
      if (!id) continue;
      for (const auto& speaker : session.speakers().get()) {
        if (speaker.id != *id) continue;
        EXPECT_EQ(core::SpeakerColors::index(speaker), shown[static_cast<std::size_t>(i)])
            << speaker.displayName() << " is number " << speaker.number;
      }
      EXPECT_EQ(core::SpeakerColors::index(m.stripSpeakerLook(i)), shown[static_cast<std::size_t>(i)]);
    }
    // As saved: the reopened session shows the same colours.
    const auto saved = core::SessionStore(h.root()).load(*m.folder().get());
    for (const auto& speaker : saved.speakers) {
      // Words heard before any microphone was may go to a person of no strip.
      if (!speaker.name) continue;
      const auto strip = std::find(names.begin(), names.end(), speaker.name.value_or(""));
      ASSERT_NE(strip, names.end()) << speaker.displayName();
      EXPECT_EQ(core::SpeakerColors::index(speaker), shown[static_cast<std::size_t>(strip - names.begin())]);
    }
    m.newSession();
  }
}

TEST(AppModel, MutingAStripMidRecordingKeepsEveryMicrophoneFileWholeAndInPlace) {
  AppHarness h;
  auto& m = h.launch();
  h.setUpStrips();
  ASSERT_TRUE(h.startAndWait());
  const auto folder = *m.folder().get();
  ASSERT_TRUE(h.recordUntil(4));
  m.setMuted(true, 1);
  m.setMuted(true, 0);
  ASSERT_TRUE(h.recordUntil(8));
  m.setMuted(false, 0);
  ASSERT_TRUE(h.recordUntil(12));
  ASSERT_TRUE(h.stopAndWait());
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(folder / core::Sidecars::alignmentFile); }));
  m.flushAlignment();
  // The stop started the improved transcript, which keeps the live words first.
  EXPECT_EQ(fileNames(folder), (std::vector<std::string>{"alignment.json", "audio.m4a", "markers.json", "mic-1.m4a", "mic-2.m4a",
                                                        "mic-3.m4a", "session.json", "transcript-live.json"}));
  const double programme = fileSeconds(folder / "audio.m4a");
  EXPECT_GE(programme, 12);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NEAR(fileSeconds(folder / ("mic-" + std::to_string(i) + ".m4a")), programme, 0.5) << i;
  }
  // mic-3 still holds its own channel, not a neighbour's: the fixture's
  // third voice starts a second after the first. The device ran before the
  // recording began; the recorded timecode (from 10:00:00:00 at the start
  // of each pass) says where in the fixture the session is.
  const auto data = core::SessionStore(h.root()).load(folder);
  ASSERT_TRUE(data.timecode);
  const double length = platform::testing::standardFixture().seconds();
  const double intoFixture = std::fmod(data.timecode->startSeconds - 36000, length);
  // A pass that starts while mic 1 is heard (before 4 s or from 8 s): how
  // long the launch took decides which pass that is.
  double passStart = std::fmod(length - intoFixture + length, length);
  while (passStart + 0.6 < programme && passStart + 0.6 > 3.9 && passStart < 8.1) passStart += length;
  ASSERT_LT(passStart + 0.6, programme);
  const auto first = capture::AudioFileReader::monoSamples(folder / "mic-1.m4a", passStart + 0.05, 0.5);
  const auto third = capture::AudioFileReader::monoSamples(folder / "mic-3.m4a", passStart + 0.05, 0.5);
  EXPECT_GT(capture::testing::rmsOf(first.samples), 4 * capture::testing::rmsOf(third.samples) + 1e-4);
}

// The session's timecode is read from the recording's own input. The
// monitor reads the timecode before, counting from its own start, and its
// last readings can still be on their way when the recording starts: they
// must not date the session.
TEST(AppModel, TheSessionsTimecodeIsReadFromTheRecordingNotFromTheMonitoringBeforeIt) {
  AppHarness h({.speed = 4, .atEnd = platform::FileAudioOptions::AtEnd::loop});
  // A silent microphone beside a minute of timecode from 10:00:00:00, so no
  // pass of the file ends within the test.
  constexpr double rate = platform::testing::StandardFixture::rate;
  const auto frames = static_cast<std::size_t>(60 * rate);
  platform::testing::writeFloatWav(h.devices.folder.path / "studio.wav",
                                   {std::vector<float>(frames, 0.0f), platform::testing::timecodeFromTen(frames)}, rate);
  auto& m = h.launch();
  m.setChannel(0, 0);
  m.setTimecodeChannel(1);
  ASSERT_TRUE(waitFor([&] { return m.liveTimecode().get().has_value(); })) << "the monitor reads the timecode";
  // The main thread is busy for a moment right after the start has begun:
  // the start completes behind it while the monitor reads on.
  m.startRecording();
  base::MainThread::post([] { std::this_thread::sleep_for(std::chrono::milliseconds(800)); });
  ASSERT_TRUE(waitFor([&] { return m.phase()->kind == Kind::recording && !m.isBusyStartingOrStopping(); }));
  const auto folder = *m.folder().get();
  // What each reading during the recording says the start was: its
  // timecode less the session's clock.
  std::vector<double> starts;
  auto watch = m.liveTimecode().subscribe([&] {
    if (const auto tc = m.liveTimecode().get()) starts.push_back(tc->secondsAt(25) - m.clock().get());
  });
  ASSERT_TRUE(h.recordUntil(8));
  watch.cancel();
  ASSERT_TRUE(h.stopAndWait());
  ASSERT_GE(starts.size(), 10u);
  std::nth_element(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(starts.size() / 2), starts.end());
  const double read = starts[starts.size() / 2];
  const auto data = core::SessionStore(h.root()).load(folder);
  ASSERT_TRUE(data.timecode);
  EXPECT_NEAR(data.timecode->startSeconds, read, 0.5);
}

TEST(AppModel, ResumingWithChangedStripsKeepsWhatWasRecordedAndNumbersNewFilesOn) {
  AppHarness h;
  auto& m = h.launch();
  h.setUpStrips();
  m.setMuted(true, 2);
  ASSERT_TRUE(h.startAndWait());
  const auto folder = *m.folder().get();
  ASSERT_TRUE(h.recordUntil(4));
  m.willSleep();
  ASSERT_TRUE(waitFor([&] { return m.phase()->kind == Kind::interrupted; }));
  m.setChannel(std::nullopt, 0);  // refused while interrupted
  EXPECT_EQ(m.strips().get()[0].channel, 0);
  m.setMuted(true, 0);
  m.setMuted(false, 2);
  m.resumeRecording();
  ASSERT_EQ(m.phase()->kind, Kind::recording);
  const double resumedAt = m.clock().get();
  ASSERT_TRUE(h.recordUntil(resumedAt + 4));
  m.willSleep();
  ASSERT_TRUE(waitFor([&] { return m.phase()->kind == Kind::interrupted; }));
  m.setMuted(false, 0);
  m.resumeRecording();
  ASSERT_EQ(m.phase()->kind, Kind::recording);
  ASSERT_TRUE(h.recordUntil(m.clock().get() + 3));
  ASSERT_TRUE(h.stopAndWait());

  const auto names = fileNames(folder);
  for (const char* name : {"mic-1.m4a", "mic-1-2.m4a", "mic-2.m4a", "mic-3.m4a"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  const double programme = fileSeconds(folder / "audio.m4a");
  // Strip 2 recorded throughout; strip 1's first file kept its first part.
  EXPECT_NEAR(fileSeconds(folder / "mic-2.m4a"), programme, 0.5);
  EXPECT_GE(fileSeconds(folder / "mic-1.m4a"), 3.5);
  EXPECT_GT(fileSeconds(folder / "mic-1-2.m4a"), 2);
  EXPECT_GT(fileSeconds(folder / "mic-3.m4a"), 5);
}

// Two channels that loop every 9 s: a 0.1 s tone at irregular moments, on
// both at once, so each tone marks a moment of the session.
constexpr double kBeepRate = 48000;
constexpr double kBeepTimes[] = {0.5, 1.3, 2.9, 3.4, 5.2, 6.0, 7.7};

void writeBeepDevice(const std::filesystem::path& file) {
  std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<std::size_t>(9 * kBeepRate), 0.0f));
  for (const double t : kBeepTimes) {
    const auto from = static_cast<std::size_t>(t * kBeepRate);
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.1 * kBeepRate); ++i) {
      const auto v = static_cast<float>(std::sin(2 * M_PI * 1000 * static_cast<double>(i) / kBeepRate));
      channels[0][from + i] = 0.5f * v;
      channels[1][from + i] = 0.4f * v;
    }
  }
  platform::testing::writeFloatWav(file, channels, kBeepRate);
}

// Where a file's tones begin, in seconds from its start.
std::vector<double> beepsIn(const std::filesystem::path& file) {
  const auto envelope = capture::AudioFileReader::envelope(file);
  std::vector<double> out;
  for (std::size_t i = 1; i < envelope.size(); ++i) {
    if (envelope[i] >= 0.05f && envelope[i - 1] < 0.05f) out.push_back(static_cast<double>(i) / 100);
  }
  return out;
}

double decodedSeconds(const std::filesystem::path& file) {
  const auto all = capture::AudioFileReader::monoSamples(file, 0, 1e6);
  return all.rate > 0 ? static_cast<double>(all.samples.size()) / all.rate : -1;
}

// Stretches in which the microphone files are given nothing (every strip
// muted; a device on which the strips have no channel) still pass on the
// session's clock: the files hold silence for them and what follows sits
// where the programme recording has it.
TEST(AppModel, MicrophoneFilesKeepTheSessionClockThroughStretchesThatGiveThemNothing) {
  AppHarness h;
  std::filesystem::remove(h.devices.folder.path / "studio.wav");
  writeBeepDevice(h.devices.folder.path / "a-beeps.wav");
  platform::testing::writeFloatWav(h.devices.folder.path / "b-plain.wav", {std::vector<float>(44100, 0.0f)}, 44100);
  auto& m = h.launch();
  const auto deviceId = [&](const std::string& uid) {
    for (const auto& d : m.devices().get()) {
      if (d.uid == uid) return std::optional<std::uint32_t>(d.id);
    }
    ADD_FAILURE() << uid << " not listed";
    return std::optional<std::uint32_t>();
  };
  ASSERT_EQ(m.selectedDeviceID().get(), deviceId("a-beeps.wav"));
  m.setChannel(0, 0);
  m.setChannel(1, 1);
  ASSERT_TRUE(h.startAndWait());
  const auto folder = *m.folder().get();
  ASSERT_TRUE(h.recordUntil(6));
  const auto interruptThen = [&](const std::function<void()>& change, double seconds) {
    m.willSleep();
    ASSERT_TRUE(waitFor([&] { return m.phase()->kind == Kind::interrupted; }));
    change();
    m.resumeRecording();
    ASSERT_EQ(m.phase()->kind, Kind::recording);
    ASSERT_TRUE(h.recordUntil(m.clock().get() + seconds));
  };
  const auto muteAll = [&](bool muted) {
    m.setMuted(muted, 0);
    m.setMuted(muted, 1);
  };
  interruptThen([&] { muteAll(true); }, 5);
  interruptThen([&] { m.setSelectedDeviceID(deviceId("b-plain.wav")); }, 5.5);
  interruptThen(
      [&] {
        m.setSelectedDeviceID(deviceId("a-beeps.wav"));
        muteAll(false);
      },
      6);
  // The recording ends on a stretch that gives the files nothing. Its
  // silence is written as the session's audio arrives, not at the stop: the
  // files reach the session's clock but for their open fragment and a
  // buffer or two while the recording goes on.
  interruptThen([&] { muteAll(true); }, 8);
  const double reached = m.clock().get();
  const double behind = 1 + 2 * 4096 / kBeepRate + 3 * 1024 / kBeepRate;
  for (const char* name : {"mic-1.m4a", "mic-2.m4a"}) {
    const auto seconds = [&] {
      try {
        return decodedSeconds(folder / name);
      } catch (const std::exception&) {
        return -1.0;
      }
    };
    EXPECT_TRUE(waitFor([&] { return seconds() >= reached - behind; }, 20))
        << name << " before the stop holds " << seconds() << " s of " << reached;
  }
  ASSERT_TRUE(h.stopAndWait());

  const double session = core::SessionStore(h.root()).load(folder).duration;
  EXPECT_GT(session, 24);
  EXPECT_FALSE(std::filesystem::exists(folder / "mic-1-2.m4a")) << "the same strips kept their files";
  const double programme = decodedSeconds(folder / "audio.m4a");
  const auto spoken = beepsIn(folder / "audio.m4a");
  ASSERT_GE(spoken.size(), 8u);
  for (const char* name : {"mic-1.m4a", "mic-2.m4a"}) {
    // As long as the programme, which AAC rounds up to a whole frame.
    EXPECT_NEAR(decodedSeconds(folder / name), programme, 0.005) << name;
    EXPECT_NEAR(decodedSeconds(folder / name), session, 1024 / kBeepRate + 0.002) << name;
    // Every tone at the session time the programme has it, before the
    // stretches and after them, and none anywhere else.
    const auto heard = beepsIn(folder / name);
    EXPECT_EQ(heard.size(), spoken.size()) << name;
    for (std::size_t i = 0; i < std::min(heard.size(), spoken.size()); ++i) {
      EXPECT_NEAR(heard[i], spoken[i], 0.03) << name << " tone " << i;
    }
  }
  EXPECT_TRUE(core::Sidecars::micStarts(folder).empty()) << "both files began with the session";
}

TEST(AppModel, NoStripSitsOnTheTimecodeChannel) {
  AppHarness h;
  auto& m = h.launch();
  m.setChannel(4, 0);
  m.setChannel(1, 1);
  // The timecode channel takes the input: the strip on it leaves, with a message.
  m.setTimecodeChannel(4);
  EXPECT_EQ(m.timecodeChannel().get(), 4);
  EXPECT_FALSE(m.strips().get()[0].channel);
  EXPECT_EQ(m.strips().get()[1].channel, 1);
  ASSERT_TRUE(m.errorMessage().get());
  EXPECT_NE(m.errorMessage().get()->find("Mic 1 was on input 5"), std::string::npos);
  // A strip cannot be put on it.
  m.setErrorMessage(std::nullopt);
  m.setChannel(4, 2);
  EXPECT_FALSE(m.strips().get()[2].channel);
  ASSERT_TRUE(m.errorMessage().get());
  EXPECT_NE(m.errorMessage().get()->find("Input 5 carries the timecode"), std::string::npos);
  // Saved strips that meet a saved timecode channel are taken off it on load.
  auto saved = core::ChannelStrip::empty();
  saved[0].channel = 4;
  saved[1].channel = 0;
  core::ChannelStrips::save(h.settings, "studio.wav", saved);
  m.setSelectedDeviceID(std::nullopt);
  m.setSelectedDeviceID(m.devices()->front().id);
  EXPECT_EQ(m.timecodeChannel().get(), 4);
  EXPECT_FALSE(m.strips().get()[0].channel);
  EXPECT_EQ(m.strips().get()[1].channel, 0);
}

TEST(AppModel, StartsAndStopsNeverOverlap) {
  AppHarness h;
  auto& m = h.launch();
  h.setUpStrips();
  // Record pressed three times and Stop once while the first start runs:
  // one recording, stopped once it had started.
  m.startRecording();
  m.startRecording();
  m.stopRecording();
  m.startRecording();
  ASSERT_TRUE(waitFor([&] { return m.phase()->kind == Kind::stopped && !m.isBusyStartingOrStopping(); }));
  m.flushSaves();
  EXPECT_EQ(h.sessionFolders().size(), 1u);
  // A start while recording is refused; a stop during a stop is too.
  m.newSession();
  ASSERT_TRUE(h.startAndWait());
  m.startRecording();
  ASSERT_TRUE(waitFor([&] { return !m.isBusyStartingOrStopping(); }));
  // Stop twice and Record while the stop runs: one stop, no new recording.
  m.stopRecording();
  m.stopRecording();
  m.startRecording();
  ASSERT_TRUE(waitFor([&] { return m.phase()->kind == Kind::stopped && !m.isBusyStartingOrStopping(); }));
  base::MainThread::runPending();
  m.flushSaves();
  EXPECT_EQ(m.phase()->kind, Kind::stopped);
  EXPECT_EQ(h.sessionFolders().size(), 2u);
}

// The scripted engine whose recognition start waits until the test opens
// the gate, so a test can act while a recording start is under way.
class GatedEngine final : public platform::SpeechEngine {
 public:
  explicit GatedEngine(std::shared_ptr<platform::testing::ScriptedSpeechEngine> inner) : inner_(std::move(inner)) {}
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    wake_.notify_all();
  }
  std::optional<std::string> supportedLocale(std::string_view locale) const override {
    return inner_->supportedLocale(locale);
  }
  platform::SpeechAssetStatus assetStatus(const std::string& locale) const override {
    return inner_->assetStatus(locale);
  }
  void reserve(const std::string& locale) override { inner_->reserve(locale); }
  std::unique_ptr<platform::SpeechAssetInstallation> assetInstallationRequest(const std::string& locale) override {
    return inner_->assetInstallationRequest(locale);
  }
  std::optional<voxlet::AudioFormat> bestAvailableAudioFormat(const std::string& locale) const override {
    return inner_->bestAvailableAudioFormat(locale);
  }
  std::unique_ptr<platform::SpeechRecognitionTask> startTask(const std::string& locale,
                                                             platform::SpeechTaskHandlers handlers) override {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return open_; });
    return inner_->startTask(locale, std::move(handlers));
  }

 private:
  std::shared_ptr<platform::testing::ScriptedSpeechEngine> inner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool open_ = false;
};

TEST(AppModel, ACaptureThatFailsToStartLeavesNothingBehind) {
  AppHarness h;
  auto gate = std::make_shared<GatedEngine>(h.engine);
  auto options = h.options();
  options.speechEngine = gate;
  h.model = std::make_unique<AppModel>(options);
  auto& m = *h.model;
  m.launch();
  ASSERT_TRUE(waitFor([&] { return m.launchFinished(); }));
  h.setUpStrips();
  const auto before = m.session().get();
  // The device goes away while the start prepares the recognizer: the
  // capture input cannot start.
  m.startRecording();
  base::MainThread::runPending();
  ASSERT_TRUE(m.isBusyStartingOrStopping());
  h.devices.backend->vanish("studio.wav");
  gate->open();
  ASSERT_TRUE(waitFor([&] { return m.errorMessage().get().has_value() && !m.isBusyStartingOrStopping(); }));
  EXPECT_EQ(m.phase()->kind, Kind::ready);
  EXPECT_EQ(m.session().get(), before);
  EXPECT_FALSE(m.folder().get());
  EXPECT_TRUE(h.sessionFolders().empty());
  // Back again, a recording starts as usual.
  h.devices.backend->restore("studio.wav");
  m.setErrorMessage(std::nullopt);
  ASSERT_TRUE(h.startAndWait());
  EXPECT_EQ(h.sessionFolders().size(), 1u);
  ASSERT_TRUE(h.stopAndWait());
}

// A speech engine whose model package is missing: it serves the locale,
// but neither installs its model nor starts a recognition.
class RefusingEngine final : public platform::SpeechEngine {
 public:
  std::optional<std::string> supportedLocale(std::string_view) const override { return "en-US"; }
  platform::SpeechAssetStatus assetStatus(const std::string&) const override {
    return platform::SpeechAssetStatus::supported;
  }
  void reserve(const std::string&) override {}
  std::unique_ptr<platform::SpeechAssetInstallation> assetInstallationRequest(const std::string&) override {
    throw refusal();
  }
  std::optional<voxlet::AudioFormat> bestAvailableAudioFormat(const std::string&) const override { return std::nullopt; }
  std::unique_ptr<platform::SpeechRecognitionTask> startTask(const std::string&, platform::SpeechTaskHandlers) override {
    throw refusal();
  }

 private:
  static platform::SpeechError refusal() {
    return platform::SpeechError(platform::SpeechError::Kind::assetsMissing, "The speech model package is missing.");
  }
};

TEST(AppModel, FeaturesThatFailToPrepareAreReportedStayOffAndRecordingGoesOnWithoutThem) {
  AppHarness h;
  auto engine = std::make_shared<RefusingEngine>();
  auto options = h.options();
  options.speechEngine = engine;
  // The launch's steps as they end on a machine without the speech model
  // and without the clean-up models.
  options.prepare = [engine](const std::string& locale, std::function<void(const std::string&, double)>) {
    AppModel::Prepared prepared;
    try {
      capture::Transcriber::prepareAssets(locale, nullptr, *engine);
    } catch (const std::exception& e) {
      prepared.liveTranscription = false;
      prepared.failures.push_back(
          capture::Readiness::StepFailure{capture::Readiness::speechStep, "live transcription", e.what(), ""}.message());
    }
    prepared.speakerCleanup = false;
    prepared.failures.push_back(
        capture::Readiness::StepFailure{capture::Readiness::cleanupStep, "speaker cleanup", "No models.", ""}.message());
    return prepared;
  };
  h.model = std::make_unique<AppModel>(options);
  auto& m = *h.model;
  m.launch();
  ASSERT_TRUE(waitFor([&] { return m.launchFinished(); }));
  ASSERT_EQ(m.phase()->kind, Kind::ready);
  // Nobody asked for the preparation: what failed waits to be read, one
  // report a feature, and no alert takes the operator's first click.
  EXPECT_FALSE(m.errorMessage().get());
  const auto& reports = m.reports().get();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("Recording goes on without live transcription."), std::string::npos);
  EXPECT_EQ(reports[1], "Loading speaker cleanup model failed: No models. Recording goes on without speaker cleanup.");
  EXPECT_FALSE(m.liveTranscriptionReady());
  m.dismissReports();

  // Record records, without live words and without another alert.
  h.setUpStrips();
  ASSERT_TRUE(h.startAndWait()) << m.errorMessage().get().value_or("");
  const auto folder = *m.folder().get();
  ASSERT_TRUE(h.recordUntil(4));
  ASSERT_TRUE(h.stopAndWait());
  EXPECT_FALSE(m.errorMessage().get());
  const auto saved = core::SessionStore(h.root()).load(folder);
  EXPECT_TRUE(saved.isCompleted);
  EXPECT_TRUE(saved.words.empty());
  EXPECT_GE(saved.duration, 4);
  EXPECT_NEAR(fileSeconds(folder / "audio.m4a"), saved.duration, 0.5);
  for (const char* mic : {"mic-1.m4a", "mic-2.m4a", "mic-3.m4a"}) {
    EXPECT_NEAR(fileSeconds(folder / mic), saved.duration, 0.5) << mic;
  }

  // Clean-up is off too: nothing starts and nothing fails.
  m.cleanUpSpeakers();
  EXPECT_EQ(m.cleanup()->kind, AppModel::Cleanup::Kind::idle);
  base::MainThread::runPending();
  EXPECT_FALSE(m.errorMessage().get());
  EXPECT_TRUE(m.reports().get().empty());
}

TEST(AppModel, RecordingWaitsForPreparationAndTheMicrophone) {
  AppHarness h;
  h.model = std::make_unique<AppModel>(h.options());
  auto& m = *h.model;
  m.startRecording();  // before launch: nothing
  base::MainThread::runPending();
  EXPECT_TRUE(h.sessionFolders().empty());
  EXPECT_FALSE(m.errorMessage().get());
}

TEST(AppModel, AFailedPreparationNeverHidesARestoredSession) {
  AppHarness h;
  // An unfinished session from a recording that was cut off.
  core::SessionStore store(h.root());
  const auto folder = store.newSessionFolder(base::Date::now());
  core::SessionData data;
  data.title = "Cut off";
  data.duration = 42;
  data.words.push_back(core::Word{"hello", 1, 1.5, base::Uuid::random()});
  store.save(data, folder);
  h.prompts->alertAnswers.push_back(0);  // Restore
  h.prepareFailure = "no network";
  auto& m = h.launch();
  ASSERT_EQ(h.prompts->alerts.size(), 1u);
  EXPECT_EQ(h.prompts->alerts[0].message, "Restore the unfinished session from " + folder.filename().string() + "?");
  EXPECT_EQ(m.phase().get(), AppModel::Phase::stopped());
  EXPECT_EQ(m.folder().get(), folder);
  EXPECT_EQ(m.session().get()->title().get(), "Cut off");
  EXPECT_EQ(m.clock().get(), 42);
  EXPECT_FALSE(m.errorMessage().get());
  // The session left no audio at all, and the band says so beside the failure.
  ASSERT_EQ(m.reports().get().size(), 2u);
  EXPECT_EQ(m.reports().get()[0], "Restored " + folder.filename().string() +
                                      " after the app closed while recording. Not saved: the audio from 0:00.0 to 0:42.0.");
  EXPECT_EQ(m.reports().get()[1],
            "Couldn't download the transcription models. Connect to the internet and relaunch.\n\nno network");
  EXPECT_TRUE(m.modelsError());
  // Not complete on disk (it has no audio to read back), and answered: the
  // next launch offers nothing.
  m.flushSaves();
  EXPECT_FALSE(store.load(folder).isCompleted);
  h.model.reset();
  base::MainThread::runPending();
  h.launch();
  EXPECT_EQ(h.prompts->alerts.size(), 1u) << "a restored session was offered again";
}

TEST(AppModel, WithoutARestoreAFailedPreparationShowsTheFailedPhase) {
  AppHarness h;
  h.prepareFailure = "no network";
  auto& m = h.launch();
  EXPECT_EQ(m.phase()->kind, Kind::failed);
  EXPECT_EQ(m.phase()->message,
            "Couldn't download the transcription models. Connect to the internet and relaunch.\n\nno network");
}

TEST(AppModel, NotesWhileReviewingAnchorAtThePlayheadAndPlaybackFollowsTheWords) {
  AppHarness h;
  h.engine->script = testing::scriptedWords(8, 1.0, 48000);
  auto& m = h.launch();
  h.setUpStrips();
  ASSERT_TRUE(h.startAndWait());
  ASSERT_TRUE(h.recordUntil(9));
  ASSERT_TRUE(h.stopAndWait());
  ASSERT_TRUE(m.hasPlayer());
  const auto& words = m.session().get()->words().get();
  ASSERT_EQ(words.size(), 8u);

  m.seek(3.2);
  m.addNote("at the playhead");
  const auto& notes = m.session().get()->notes().get();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NEAR(notes[0].anchorTime, 3.2, 1e-6);
  m.seek(-4);
  EXPECT_EQ(m.playhead().get(), 0);
  m.seek(1e9);
  EXPECT_EQ(m.playhead().get(), m.session().get()->duration().get());

  // Playing from the end starts again at 0, and the playhead then passes
  // every word in order until the end stops it.
  m.togglePlay();
  ASSERT_TRUE(m.isPlaying().get());
  std::size_t next = 0;
  double last = -1;
  bool monotonic = true;
  ASSERT_TRUE(waitFor(
      [&] {
        const double t = m.playhead().get();
        monotonic &= t >= last;
        last = t;
        while (next < words.size() && words[next].start <= t) ++next;
        return !m.isPlaying().get();
      },
      60));
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(next, words.size());
  EXPECT_NEAR(m.playhead().get(), capture::AudioFileReader::duration(*m.audioURL()), 0.1);
  // Rates snap to 1, 1.5 or 2.
  for (auto [asked, got] : std::vector<std::pair<double, double>>{{1.2, 1}, {1.25, 1}, {1.3, 1.5}, {1.8, 2}, {3, 2}}) {
    m.setPlaybackRate(asked);
    EXPECT_EQ(m.playbackRate().get(), got) << asked;
  }
}

TEST(AppModel, OpeningASessionShowsItStoppedAndTheShootFolderMovesTheStore) {
  AppHarness h;
  auto& m = h.launch();
  core::SessionStore store(h.root());
  const auto folder = store.newSessionFolder(base::Date::now());
  core::SessionData data;
  data.duration = 12;
  store.save(data, folder);
  m.openSession(folder);
  EXPECT_EQ(m.phase().get(), AppModel::Phase::stopped());
  EXPECT_FALSE(m.session().get()->isCompleted().get()) << "opened as it was saved: nothing was read back";
  EXPECT_EQ(m.clock().get(), 12);
  m.openSession(h.folder.path / "nowhere");
  ASSERT_TRUE(m.errorMessage().get());
  EXPECT_EQ(m.errorMessage().get()->rfind("Couldn't open that session: ", 0), 0u);
  EXPECT_EQ(m.folder().get(), folder);

  const auto shoot = h.folder.path / "Podcast_01_02";
  m.setShootFolder(shoot);
  EXPECT_EQ(m.store().get()->root(), shoot / "04_Project Files/05_Corvel");
  EXPECT_EQ(h.settings.getString("shootFolder"), shoot.string());
  m.setShootFolder(std::nullopt);
  EXPECT_EQ(m.store().get()->root(), h.root());
  EXPECT_FALSE(h.settings.getString("shootFolder"));
  EXPECT_EQ(m.folder().get(), folder) << "the open session stays open";
}

}  // namespace
}  // namespace corvel::app

namespace corvel::app {
namespace {

// A recording process killed at about 20 s: the next launch offers the
// session, and restoring it keeps the words saved before the kill and
// audio that plays.
TEST(AppModelCrash, AKilledRecordingIsOfferedAndRestoredWithItsWordsAndAudio) {
  AppHarness h;
  // The file-backed multiview as the video input of the probe (and of the relaunch).
  ::setenv("CORVEL_VIDEO_FILE", platform::testing::multiviewFixture().movie.c_str(), 1);
  const auto settingsFile = h.folder.path / "probe-settings.json";
  capture::testing::ChildProcess probe({CORVEL_APP_RECORD_PROBE, "--devices", h.devices.folder.path.string(), "--root",
                                        h.root().string(), "--settings", settingsFile.string(), "--speed", "2",
                                        "--timecode", "4"});
  std::string line;
  std::filesystem::path folder;
  double clock = 0;
  while (probe.readLine(line)) {
    if (line.rfind("folder ", 0) == 0) folder = line.substr(7, line.size() - 8);
    if (std::sscanf(line.c_str(), "clock %lf", &clock) == 1 && clock >= 20) break;
  }
  ASSERT_FALSE(folder.empty()) << "the probe never recorded";
  ASSERT_GE(clock, 20);
  // Kill once the autosave holds words.
  std::size_t savedWords = 0;
  ASSERT_TRUE(waitFor([&] {
    try {
      savedWords = core::SessionStore(h.root()).load(folder).words.size();
    } catch (const std::exception&) {
    }
    if (savedWords == 0) probe.readLine(line);
    return savedWords > 0;
  }));
  const int status = probe.kill();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  savedWords = core::SessionStore(h.root()).load(folder).words.size();

  h.prompts->alertAnswers.push_back(0);  // Restore
  auto& m = h.launch();
  ASSERT_EQ(h.prompts->alerts.size(), 1u);
  EXPECT_EQ(h.prompts->alerts[0].buttons, (std::vector<std::string>{"Restore", "Not Now"}));
  EXPECT_EQ(m.phase().get(), AppModel::Phase::stopped());
  EXPECT_EQ(m.folder().get(), folder);
  EXPECT_EQ(m.session().get()->words()->size(), savedWords);
  // The session reaches as far as the audio that was written.
  EXPECT_GE(m.session().get()->duration().get(), 18);
  EXPECT_GE(m.session().get()->duration().get(), fileSeconds(folder / "audio.m4a") - 1e-6);
  // The programme and microphone files read back to within their last fragment.
  EXPECT_GE(fileSeconds(folder / "audio.m4a"), 18);
  for (int i = 1; i <= 3; ++i) EXPECT_GE(fileSeconds(folder / ("mic-" + std::to_string(i) + ".m4a")), 18) << i;
  ASSERT_TRUE(m.hasPlayer());
  m.togglePlay();
  EXPECT_TRUE(m.isPlaying().get());
  EXPECT_TRUE(waitFor([&] { return m.playhead().get() > 0.3; }));
  // The picture written before the kill reads back and plays with the audio.
  EXPECT_GE(std::atof(capture::testing::probe(folder / "video.mov", "duration", true).c_str()), 5);
  EXPECT_TRUE(waitFor([&] { return m.video().playbackHub().frame().has_value(); }));
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(folder / core::Sidecars::alignmentFile); }));
  // Offered once: the next launch has nothing to restore.
  EXPECT_TRUE(core::SessionStore(h.root()).unfinishedSessions().empty());
}

}  // namespace
}  // namespace corvel::app

namespace corvel::app {
namespace {

TEST(AppModelLaunch, AsksWhereTodaysFilesGoAndForgetsAShootFolderThatIsGone) {
  AppHarness h;
  h.settings.set("shootFolder", (h.folder.path / "unplugged").string());
  const auto parent = h.folder.path / "Shoots";
  std::filesystem::create_directories(parent);
  h.prompts->folderAnswers.push_back(AppPrompts::FolderAnswer{parent, "  ..my:show/1 "});
  auto options = h.options();
  options.askForShoot = true;
  h.model = std::make_unique<AppModel>(options);
  auto& m = *h.model;
  m.launch();
  ASSERT_TRUE(waitFor([&] { return m.launchFinished(); }));
  // Told where it stays until read, not in an alert over the shoot panel.
  EXPECT_FALSE(m.errorMessage().get());
  ASSERT_EQ(m.reports().get().size(), 1u);
  EXPECT_EQ(m.reports().get()[0].rfind("The shoot folder " + (h.folder.path / "unplugged").string() +
                                           " isn't available, so sessions will be saved in Podcast Transcripts.",
                                       0),
            0u);
  ASSERT_EQ(h.prompts->panels.size(), 1u);
  EXPECT_EQ(h.prompts->panels[0].prompt, "Make Shoot Here");
  EXPECT_EQ(h.prompts->panels[0].nameLabel, "Shoot name:");
  EXPECT_EQ(m.shootFolder().get(), parent / "my-show-1");
  EXPECT_TRUE(std::filesystem::is_directory(parent / "my-show-1" / "04_Project Files/05_Corvel"));
  EXPECT_EQ(m.store().get()->root(), parent / "my-show-1" / "04_Project Files/05_Corvel");
  EXPECT_EQ(h.settings.getString("shootParent"), parent.string());
  EXPECT_EQ(h.settings.getString("shootFolder"), (parent / "my-show-1").string());
}

// Where the shoot panel opens and what it says it will make, on a computer
// with and without the template and the remembered parent folder.
TEST(AppModelLaunch, TheShootPanelOpensInAFolderThatExistsAndSaysWhatItMakes) {
  const char* homeVariable = std::getenv("HOME");
  const std::filesystem::path home = homeVariable != nullptr && homeVariable[0] != '\0' ? homeVariable : "/";
  const std::string fromTemplate =
      "Where should today's files go? Name the shoot below: Corvel makes it there from 00_Example Project (or opens it "
      "if it's already there).";
  struct Case {
    const char* name;
    bool templateThere;
    std::optional<const char*> shootParent;  // under the harness folder
    bool parentThere;
    std::optional<const char*> opensIn;  // under the harness folder; none: the home folder
  };
  const std::vector<Case> cases = {
      {"template, first day", true, std::nullopt, false, "Documents/Work"},
      {"no template, first day", false, std::nullopt, false, std::nullopt},
      {"remembered parent", false, "Shoots", true, "Shoots"},
      {"remembered parent gone", true, "Unplugged", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    auto options = h.options();
    options.askForShoot = true;
    options.shootTemplate = h.folder.path / "Documents/Work/00_Example Project";
    if (c.templateThere) std::filesystem::create_directories(*options.shootTemplate);
    if (c.shootParent) {
      h.settings.set("shootParent", (h.folder.path / *c.shootParent).string());
      if (c.parentThere) std::filesystem::create_directories(h.folder.path / *c.shootParent);
    }
    h.model = std::make_unique<AppModel>(options);
    h.model->launch();
    ASSERT_TRUE(waitFor([&] { return h.model->launchFinished(); }));
    ASSERT_EQ(h.prompts->panels.size(), 1u);
    const auto& panel = h.prompts->panels[0];
    EXPECT_EQ(panel.directory, c.opensIn ? h.folder.path / *c.opensIn : home);
    if (c.templateThere) {
      EXPECT_EQ(panel.message, fromTemplate);
    } else {
      EXPECT_EQ(panel.message.find("00_Example Project"), std::string::npos) << panel.message;
      EXPECT_TRUE(panel.message.starts_with("Where should today's files go? Name the shoot below:")) << panel.message;
    }
  }
}

TEST(AppModelHeadphones, ListenPicksAnOutputThatIsNotTheSpeakerAndDelaysItLikeThePicture) {
  AppHarness h;
  auto& m = h.launch();
  std::optional<double> viewerDelay;
  m.companions().lineUpMaxDelay = [](const std::vector<int>& strips) -> std::optional<double> {
    return strips.empty() ? std::nullopt : std::optional<double>(0.12);
  };
  m.companions().lineUpIsSaved = [] { return true; };
  m.companions().storedVideoTrim = [] { return 0.03; };
  m.companions().setViewerSoundDelay = [&](double d) { viewerDelay = d; };
  auto strips = m.strips().get();
  strips[0].videoRegion = core::VideoRegion{};
  m.setStrips(strips);

  m.toggleListening();
  EXPECT_EQ(m.headphoneDeviceUID().get(), std::string(platform::FileAudioBackend::nullOutputUid));
  EXPECT_TRUE(m.headphonesPlaying().get());
  EXPECT_FALSE(m.headphoneStatus());
  EXPECT_EQ(h.settings.getString("lastHeadphoneDevice"), std::string(platform::FileAudioBackend::nullOutputUid));
  EXPECT_NEAR(m.headphoneDelay(), 0.15, 1e-9);
  EXPECT_NEAR(viewerDelay.value_or(-1), 0.15, 1e-9);
  m.setHeadphonesMatchPicture(false);
  EXPECT_EQ(m.headphoneDelay(), 0);
  EXPECT_NEAR(viewerDelay.value_or(-1), 0.15, 1e-9) << "viewers always hear the sound like the picture";
  EXPECT_FALSE(m.headphoneTimingNote());

  // Listen again stops and forgets the choice.
  m.toggleListening();
  EXPECT_FALSE(m.headphoneDeviceUID().get());
  EXPECT_FALSE(m.headphoneDeviceName().get());
  EXPECT_FALSE(m.headphonesPlaying().get());
  EXPECT_FALSE(h.settings.getString("headphoneDevice"));
  // A chosen output that is not connected says so.
  m.setHeadphoneDeviceUID("gone");
  EXPECT_TRUE(m.headphoneDeviceMissing());
  EXPECT_EQ(m.headphoneStatus(), "The chosen output isn't connected.");
}

TEST(AppModelSessions, DeletingAllRecordingsAsksThenMovesTheMediaToTheTrash) {
  AppHarness h;
  const auto data = h.folder.path / "data";
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  auto& m = h.launch();
  m.deleteAllRecordings();
  ASSERT_EQ(h.prompts->alerts.size(), 1u);
  EXPECT_EQ(h.prompts->alerts[0].message, "There are no recordings to delete.");

  core::SessionStore store(h.root());
  const auto a = h.root() / "2025-03-07 0930";
  const auto b = h.root() / "2025-03-07 1410";
  for (const auto& f : {a, b}) {
    std::filesystem::create_directories(f);
    store.save(core::SessionData{}, f);
    std::ofstream(f / "audio.m4a") << std::string(1500, 'a');
    std::ofstream(f / "mic-1.m4a") << "m";
  }
  std::ofstream(b / "video.mov") << std::string(1000, 'v');
  h.prompts->alertAnswers.push_back(1);  // Cancel
  m.deleteAllRecordings();
  EXPECT_EQ(h.prompts->alerts.back().message, "Delete all 3 recordings (4.0 KB)?");
  EXPECT_EQ(h.prompts->alerts.back().buttons, (std::vector<std::string>{"Move to Trash", "Cancel"}));
  EXPECT_TRUE(std::filesystem::exists(a / "audio.m4a"));
  h.prompts->alertAnswers.push_back(0);
  m.deleteAllRecordings();
  EXPECT_FALSE(std::filesystem::exists(a / "audio.m4a"));
  EXPECT_FALSE(std::filesystem::exists(b / "video.mov"));
  EXPECT_TRUE(std::filesystem::exists(a / "mic-1.m4a"));
  EXPECT_TRUE(std::filesystem::exists(a / "session.json"));
  EXPECT_TRUE(std::filesystem::exists(data / "Trash/files/audio.m4a"));
  EXPECT_TRUE(std::filesystem::exists(data / "Trash/info/audio.m4a.trashinfo"));
  EXPECT_TRUE(std::filesystem::exists(data / "Trash/files/audio.2.m4a"));
  EXPECT_FALSE(m.errorMessage().get());
  if (before) {
    ::setenv("XDG_DATA_HOME", before->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace corvel::app
