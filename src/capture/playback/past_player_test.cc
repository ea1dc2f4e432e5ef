// The past player against sessions written by the recording road's writers:
// its first pictures and state, sound where the file has it, seeks, rate
// changes, the end, refused controls, damaged media and late callbacks.
#include "src/capture/playback/past_player.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include <opus/opus.h>

#include "src/capture/playback/testing/past_session_fixture.h"
#include "src/capture/playback/testing/recording_output.h"
#include "src/capture/playback/testing/stepped_clock.h"
#include "src/core/testing/held_off.h"
#include "src/core/testing/temp_folder.h"

namespace corvel::capture {
namespace {

namespace fs = std::filesystem;
using core::PlayControl;
using core::testing::checkedOnce;
using core::PlayState;
using testing::RecordingOutput;

struct Sessions {
  core::testing::TempFolder temp;
  testing::StoredSession withVideo = testing::writeSession(temp.path, "video", 3, true);
  testing::StoredSession soundOnly = testing::writeSession(temp.path, "sound", 2, false);
  Sessions() {
    testing::writeSession(temp.path, "badVideo", 2, false);
    std::ofstream(temp.path / "badVideo" / "video.mov") << "not a movie";
    testing::writeSession(temp.path, "badSound", 2, false);
    std::ofstream(temp.path / "badSound" / "audio.m4a") << "not a sound file";
  }
};

Sessions& sessions() {
  static Sessions s;
  return s;
}

bool rebuildsAnyTime() { return true; }

struct Fixture {
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
  std::shared_ptr<PastPlayer> player;

  std::shared_ptr<std::atomic<core::PicturePace>> pace =
      std::make_shared<std::atomic<core::PicturePace>>(core::PicturePace::full);

  explicit Fixture(const std::string& folder, bool installNow = true,
                   std::function<bool()> mayRebuild = rebuildsAnyTime,
                   std::function<double()> clock = testing::monotonic) {
    PastPlayer::Hooks hooks{{}, [p = pace] { return p->load(); }, std::move(mayRebuild), std::move(clock)};
    player = PastPlayer::make(PastSource::open(sessions().temp.path, folder), core::PastAudioFormat::opus, output,
                              hooks);
    if (installNow) install();
  }
  ~Fixture() { player.reset(); }
  void install() {
    std::weak_ptr<RecordingOutput> weak = output;
    player->setOnState([weak](const PlayState& s) {
      if (auto o = weak.lock()) o->state(s);
    });
    player->setOnFailed([weak] {
      if (auto o = weak.lock()) o->failed();
    });
  }
  std::optional<PlayState> waitState(std::function<bool(const PlayState&)> match) {
    std::optional<PlayState> found;
    output->waitFor([&](const RecordingOutput& o) {
      for (const auto& s : o.states) {
        if (match(s)) {
          found = s;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<PlayState> waitID(std::int64_t id) {
    return waitState([id](const PlayState& s) { return s.id == id; });
  }
};

int lumaAtCentre(const PixelBuffer& b) { return b.planes[0][static_cast<std::size_t>(b.height / 2 * b.strides[0] + b.width / 2)]; }

TEST(PastPlayer, ANewStreamShowsItsFirstPictureThreeTimesAroundItsFirstState) {
  Fixture f("video");
  ASSERT_TRUE(f.output->waitFor([](const RecordingOutput& o) { return o.pictures.size() >= 3 && !o.states.empty(); }));
  f.output->read([](const RecordingOutput& o) {
    EXPECT_EQ(o.events[0].kind, RecordingOutput::Event::Kind::picture);
    EXPECT_EQ(o.events[1].kind, RecordingOutput::Event::Kind::state);
    EXPECT_EQ(o.states[0], (PlayState{"video", 0, 0, false, 1, 3, false, core::PicturePace::full}));
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& p = *o.pictures[i].buffer;
      EXPECT_EQ(p.format, PixelBuffer::Format::yuv420p);
      EXPECT_NEAR(static_cast<double>(p.width) / p.height, 9.0 / 16, 0.02);  // a portrait cut
      EXPECT_NEAR(lumaAtCentre(p), testing::greyOf(0), 4);
      if (i > 0) {
        EXPECT_GE(o.pictures[i].timeNs - o.pictures[i - 1].timeNs, 66'000'000);
      }
    }
    return 0;
  });
  // A session without a movie shows one black portrait picture, before its first state.
  Fixture sound("sound");
  ASSERT_TRUE(sound.waitID(0));
  sound.output->read([](const RecordingOutput& o) {
    EXPECT_EQ(o.events[0].kind, RecordingOutput::Event::Kind::picture);
    EXPECT_EQ(o.pictures.size(), 1u);
    EXPECT_EQ(o.pictures[0].buffer->width, 406);
    EXPECT_EQ(o.pictures[0].buffer->height, 720);
    EXPECT_EQ(o.pictures[0].buffer->planes[0][0], 16);
    return 0;
  });
}

// Decoded 24 kHz sound of one generation, placed by the frames' media times.
std::vector<float> soundOf(const std::vector<core::PastAudioFrame>& frames, std::uint32_t generation, double& firstTime) {
  OpusPastAudioDecoder decoder;
  std::vector<float> out;
  bool first = true;
  for (const auto& frame : frames) {
    if (frame.generation != generation) continue;
    if (first) firstTime = frame.mediaTime;
    first = false;
    auto s = decoder.decode(frame);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

std::vector<float> halved(const std::vector<float>& s) {
  std::vector<float> out(s.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (s[2 * i] + s[2 * i + 1]) * 0.5f;
  return out;
}

// Where a player's sound did not follow on: a player that falls further
// behind than its sound may lag restarts the sound just before the playhead
// (rightly: a listener would hear it late otherwise) and leaves out what lay
// between. That is the machine's doing only where the player's own thread
// was kept from the processor: without that wait it would not have fallen
// so far behind. What else kept it (its own work, a lock, the output, the
// disk) is the player's.
struct SoundBreak {
  double at = 0;      // media time where the sound goes on
  double left = 0;    // seconds of sound left out before it
  double behind = 0;  // seconds the player fell behind since its sound was last on time
  double waited = 0;  // of them, how long its thread waited for a processor (negative: unknown)
  bool machines() const {
    return waited >= 0 && behind - waited < PastPlayer::audioLag - 2 * PastPlayer::fastInterval;
  }
  std::string told() const {
    char text[200];
    std::snprintf(text, sizeof text, "the sound skipped %.0f ms at %.2f s: the player fell %.0f ms behind, %.0f ms of "
                  "them waiting for a processor", left * 1e3, at, behind * 1e3, waited * 1e3);
    return text;
  }
};

// The breaks in the sound the player sent for the control `id`, whose own
// state says where and when its sound starts: each frame is due when the
// play clock reaches its media time, and after a break its sound goes on
// from the frame that restarted it.
std::vector<SoundBreak> soundBreaks(const RecordingOutput& o, std::int64_t id) {
  std::vector<SoundBreak> breaks;
  const auto state = std::find_if(o.states.begin(), o.states.end(), [id](const auto& s) { return s.id == id; });
  if (state == o.states.end()) return breaks;
  const auto s = static_cast<std::size_t>(state - o.states.begin());
  const double rate = state->rate;
  double fromTime = o.statesAt[s];
  double fromMedia = state->position;
  const auto due = [&](double media) { return fromTime + (media - fromMedia) / rate; };
  // The last frame sent on time: how late it still was, and the thread's wait by then.
  double onTimeLate = 0;
  double onTimeWaited = o.statesWaited[s];
  double expected = state->position;
  bool seen = false;
  std::uint32_t generation = 0;
  for (std::size_t i = 0; i < o.audio.size(); ++i) {
    if (o.audioAt[i] < o.statesAt[s]) continue;
    if (!seen) generation = o.audio[i].generation;
    seen = true;
    if (o.audio[i].generation != generation) continue;
    const double media = o.audio[i].mediaTime;
    const bool known = onTimeWaited >= 0 && o.audioWaited[i] >= 0;
    if (media - expected > 1e-9) {
      breaks.push_back({media, media - expected, o.audioAt[i] - due(expected) - onTimeLate,
                        known ? o.audioWaited[i] - onTimeWaited : -1});
      fromTime = o.audioAt[i];
      fromMedia = media;
    }
    const double late = o.audioAt[i] - due(media);
    if (late <= 2 * PastPlayer::fastInterval) {
      onTimeLate = std::max(0.0, late);
      onTimeWaited = o.audioWaited[i];
    }
    expected = media + PastPlayer::chunkSeconds * rate;
  }
  return breaks;
}

// The player's own breaks fail the test; where the only breaks are the
// machine's, the repetition's check is held off, and why is returned.
std::optional<std::string> heldOffBy(const std::vector<SoundBreak>& breaks) {
  std::optional<std::string> held;
  for (const auto& b : breaks) {
    if (!b.machines()) {
      ADD_FAILURE() << b.told() << ": the player fell behind by itself";
    } else if (!held) {
      held = b.told();
    }
  }
  return held;
}

TEST(PastPlayer, PlaysTheFilesSoundFromTheSeekAndEndsPausedAtTheDuration) {
  checkedOnce("the sound from the seek", [](std::optional<std::string>& heldOff) {
    Fixture f("sound");
    ASSERT_TRUE(f.waitID(0));
    f.player->apply(PlayControl{1, 0.5, true, 1});
    const auto end = f.waitState([](const PlayState& s) { return s.id == 1 && s.ended; });
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->playing);
    EXPECT_DOUBLE_EQ(end->position, 2.0);
    const auto [frames, breaks] =
        f.output->read([](const RecordingOutput& o) { return std::pair(o.audio, soundBreaks(o, 1)); });
    // A machine that kept the player's thread waiting that long rightly makes
    // it skip ahead to the playhead: the sound then cannot follow on as the
    // file does.
    if ((heldOff = heldOffBy(breaks)) || ::testing::Test::HasFailure()) return;
    double first = -1;
    const auto got = soundOf(frames, 1, first);
    EXPECT_DOUBLE_EQ(first, 0.5);
    for (std::size_t i = 1; i < frames.size(); ++i) {
      EXPECT_NEAR(frames[i].mediaTime - frames[i - 1].mediaTime, 0.02, 1e-9);
    }
    ASSERT_GT(got.size(), 24'000u);  // 1.5 s at 24 kHz, less the end's padding
    const auto reference = halved(sessions().soundOnly.sound);
    double peak = 0;
    const std::vector<float> middle(got.begin() + 2400, got.begin() + 14400);
    // The decoder's start-up delay moves the peak by at most a few samples.
    // The only shift is Opus's own look-ahead (6.5 ms), at 24 kHz.
    int error = 0;
    OpusEncoder* opus = opus_encoder_create(48'000, 1, OPUS_APPLICATION_AUDIO, &error);
    opus_int32 lookahead = 0;
    opus_encoder_ctl(opus, OPUS_GET_LOOKAHEAD(&lookahead));
    opus_encoder_destroy(opus);
    EXPECT_NEAR(testing::bestLag(middle, reference, 12'000 + 2400, 400, &peak), -lookahead / 2, 2);
    EXPECT_GT(peak, 0.8);
    EXPECT_NEAR(testing::rmsDb(got, 2400, 30'000), testing::rmsDb(reference, 12'000 + 2400, 12'000 + 30'000), 1.0);
  });
}

// Threads that keep one processor busy at the test's own priority, as a
// compile or another program would. Threads started while it lives (a
// player's queue too) share that processor.
class CrowdedProcessor {
 public:
  explicit CrowdedProcessor(int busy) {
    pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &saved_)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    for (int i = 0; i < busy; ++i) {
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~CrowdedProcessor() { end(); }
  void end() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
    threads_.clear();
    pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
  }

 private:
  cpu_set_t saved_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// A viewer hears the sound as it comes: a frame that comes late leaves a gap
// in its playing, and a player that falls further behind restarts its sound
// just before the playhead and leaves out what lay between. On a processor
// shared with busy programs, the player must keep its sound going from the
// start to the end, pictures and all, unless the machine kept its own
// thread from the processor for longer than its sound may lag.
TEST(PastPlayer, SoundKeepsItsPaceOnAProcessorSharedWithBusyThreads) {
  sessions();
  for (const std::string folder : {"sound", "video"}) {
    SCOPED_TRACE(folder);
    checkedOnce(folder, [&folder](std::optional<std::string>& heldOff) {
      CrowdedProcessor crowd(3);
      Fixture f(folder);
      ASSERT_TRUE(f.waitID(0));
      f.player->apply(PlayControl{1, 0.0, true, 1});
      const auto end = f.waitState([](const PlayState& s) { return s.id == 1 && s.ended; });
      ASSERT_TRUE(end);
      crowd.end();
      const auto [frames, at, breaks] = f.output->read(
          [](const RecordingOutput& o) { return std::tuple(o.audio, o.audioAt, soundBreaks(o, 1)); });
      ASSERT_FALSE(frames.empty());
      // How late each frame came against the play clock, from its earliest.
      double early = INFINITY;
      double late = -INFINITY;
      for (std::size_t i = 0; i < frames.size(); ++i) {
        early = std::min(early, at[i] - frames[i].mediaTime);
        late = std::max(late, at[i] - frames[i].mediaTime);
      }
      // Its turns take longer than an idle thread's (several times longer in
      // an instrumented build), so how late its frames come is shown, not
      // held to a figure; what a listener hears as lost is the skip.
      std::printf("%s: frames %.1f ms late at most, %zu breaks\n", folder.c_str(), (late - early) * 1e3,
                  breaks.size());
      if ((heldOff = heldOffBy(breaks)) || ::testing::Test::HasFailure()) return;
      EXPECT_EQ(frames.front().mediaTime, 0);
      EXPECT_GE(frames.back().mediaTime, end->position - 0.02 - 1e-9);
    });
  }
}


TEST(PastPlayer, ASeekWaitingForItsRebuildKeepsItsPlaceThroughAPauseAndShowsItsPicture) {
  auto allowed = std::make_shared<std::atomic<bool>>(true);
  auto refused = std::make_shared<std::atomic<int>>(0);
  Fixture f("video", true, [allowed, refused] {
    if (allowed->load()) return true;
    ++*refused;
    return false;
  });
  ASSERT_TRUE(f.waitID(0));
  allowed->store(false);
  f.player->apply(PlayControl{1, 1.0, false, 1});
  f.player->apply(PlayControl{2, std::nullopt, false, 1});
  // Both controls (or the seek and a retry) have met a refusal before the rebuild is granted.
  for (int i = 0; i < 2000 && refused->load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  allowed->store(true);
  const auto state = f.waitID(2);
  ASSERT_TRUE(state);
  EXPECT_DOUBLE_EQ(state->position, 1.0);
  EXPECT_FALSE(state->playing);
  ASSERT_TRUE(f.output->waitFor([](const RecordingOutput& o) {
    return std::count_if(o.pictures.begin(), o.pictures.end(),
                         [](const auto& p) { return std::abs(lumaAtCentre(*p.buffer) - testing::greyOf(30)) <= 4; }) >= 3;
  }));
}

TEST(PastPlayer, BadControlsAreDroppedAndPositionsHeldToTheSession) {
  Fixture f("sound");
  ASSERT_TRUE(f.waitID(0));
  const double nan = std::nan("");
  f.player->apply(PlayControl{1, nan, true, 1});
  f.player->apply(PlayControl{2, 1.0, true, 0});
  f.player->apply(PlayControl{3, 1.0, true, -1});
  f.player->apply(PlayControl{4, 1.0, true, nan});
  f.player->apply(PlayControl{5, 1.0, true, INFINITY});
  f.player->apply(PlayControl{6, -5.0, false, 0.5});  // 0.5 is taken to the nearest offered rate
  const auto clamped = f.waitID(6);
  ASSERT_TRUE(clamped);
  EXPECT_DOUBLE_EQ(clamped->position, 0);
  EXPECT_EQ(clamped->rate, 1.0);
  f.player->apply(PlayControl{7, 1e9, false, 2});
  const auto past = f.waitID(7);
  ASSERT_TRUE(past);
  EXPECT_DOUBLE_EQ(past->position, 2.0);
  EXPECT_EQ(past->rate, 2.0);
  f.output->read([](const RecordingOutput& o) {
    for (const auto& s : o.states) EXPECT_TRUE(s.id == 0 || s.id >= 6) << s.id;
    return 0;
  });
}

// The next two run on a clock the test moves, so that a starved player (an
// instrumented build on a busy machine) never restarts its sound at the
// playhead: what they check is where the player puts things, not its pace.
TEST(PastPlayer, ARateChangeStartsANewGenerationAtTheSamePlace) {
  auto clock = testing::SteppedClock::make();
  Fixture f("sound", true, rebuildsAnyTime, clock->hook());
  ASSERT_TRUE(f.waitID(0));
  f.player->apply(PlayControl{1, 0.0, true, 1});
  ASSERT_TRUE(
      clock->stepUntil([&] { return f.output->read([](const RecordingOutput& o) { return o.audio.size() >= 10; }); }));
  f.player->apply(PlayControl{2, std::nullopt, true, 1.5});
  const auto state = f.waitID(2);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->rate, 1.5);
  EXPECT_GT(state->position, 0.1);
  ASSERT_TRUE(clock->stepUntil([&] {
    return f.output->read([](const RecordingOutput& o) {
      return std::count_if(o.audio.begin(), o.audio.end(), [](const auto& a) { return a.generation == 2; }) >= 5;
    });
  }));
  f.output->read([&](const RecordingOutput& o) {
    std::optional<double> previous;
    for (const auto& a : o.audio) {
      if (a.generation != 2) continue;
      if (!previous) {
        EXPECT_NEAR(a.mediaTime, state->position, 1e-9);
      } else {
        EXPECT_NEAR(a.mediaTime - *previous, 0.03, 1e-9);  // 20 ms of output covers 30 ms
      }
      previous = a.mediaTime;
    }
    return 0;
  });
}

TEST(PastPlayer, AHeldPaceStopsPicturesButNotSoundUntilItLifts) {
  auto clock = testing::SteppedClock::make();
  Fixture f("video", true, rebuildsAnyTime, clock->hook());
  ASSERT_TRUE(f.waitID(0));
  f.player->apply(PlayControl{1, 0.0, true, 1});
  const auto count = [&](auto of) { return f.output->read([&](const RecordingOutput& o) { return of(o).size(); }); };
  const auto pictures = [](const RecordingOutput& o) -> const auto& { return o.pictures; };
  const auto sound = [](const RecordingOutput& o) -> const auto& { return o.audio; };
  ASSERT_TRUE(clock->stepUntil([&] { return count(pictures) >= 6; })) << count(pictures) << " pictures";
  f.pace->store(core::PicturePace::held);
  ASSERT_TRUE(clock->stepUntil([&] {
    return f.output->read([](const RecordingOutput& o) {
      return std::any_of(o.states.begin(), o.states.end(),
                         [](const PlayState& s) { return s.picture == core::PicturePace::held; });
    });
  }));
  const auto shown = count(pictures);
  const auto frames = count(sound);
  ASSERT_TRUE(clock->stepUntil([&] { return count(sound) >= frames + 25; }));
  EXPECT_EQ(count(pictures), shown);
  // Lifted: the movie is opened again where the sound is, and pictures come back.
  f.pace->store(core::PicturePace::full);
  EXPECT_TRUE(clock->stepUntil([&] { return count(pictures) > shown; }));
}

TEST(PastPlayer, DamagedMediaFailsTheStreamOnceWhenEverTheCallbackIsInstalled) {
  // The movie fails at the first rebuild, racing the callback's installation.
  for (int i = 0; i < 30; ++i) {
    Fixture f("badVideo", false);
    f.install();
    ASSERT_TRUE(f.output->waitFor([](const RecordingOutput& o) { return o.failures > 0; })) << i;
    f.player.reset();
    EXPECT_EQ(f.output->failures, 1);
  }
  // Sound that cannot be read fails once playback needs it; nothing is sent after.
  Fixture f("badSound");
  ASSERT_TRUE(f.waitID(0));
  f.player->apply(PlayControl{1, 0.0, true, 1});
  ASSERT_TRUE(f.output->waitFor([](const RecordingOutput& o) { return o.failures > 0; }));
  const auto states = f.output->read([](const RecordingOutput& o) { return o.states.size(); });
  f.player->apply(PlayControl{2, 1.0, false, 1});
  f.player.reset();  // runs every job posted before
  EXPECT_EQ(f.output->states.size(), states);
  EXPECT_TRUE(f.output->audio.empty());
  EXPECT_EQ(f.output->failures, 1);
}

TEST(PastPlayer, StatesMadeBeforeTheCallbackArriveFirstAndInOrder) {
  Fixture f("sound", false);
  f.player->apply(PlayControl{1, 1.0, false, 1});
  f.player->apply(PlayControl{2, 0.5, false, 1});
  f.install();
  ASSERT_TRUE(f.waitID(2));
  f.output->read([](const RecordingOutput& o) {
    std::vector<std::int64_t> ids;
    for (const auto& s : o.states) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{0, 1, 2}));
    return 0;
  });
}

}  // namespace
}  // namespace corvel::capture
