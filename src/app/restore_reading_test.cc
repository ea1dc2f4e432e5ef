// What the restore question says and what Restore keeps, read back from
// session folders made here with FFmpeg's own tools: files that reach the
// end, fall short, are damaged or missing, a movie placed by its sync, and a
// recording that went further than its disk holds.
#include "src/app/restore_reading.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "src/app/testing/read_back.h"
#include "src/core/session/session_store.h"
#include "src/core/testing/temp_folder.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/media/aac_file_writer.h"

namespace corvel::app::restore_reading_test {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void makeSound(const std::filesystem::path& file, double seconds) {
  const auto made = core::testing::runTool("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:sample_rate=48000:d=" +
                                           std::to_string(seconds) + " -c:a aac -b:a 96k " +
                                           core::testing::shellQuote(file.string()));
  ASSERT_EQ(made.status, 0) << made.output;
}

void makeMovie(const std::filesystem::path& file, double seconds) {
  const auto made = core::testing::runTool("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=160x90:r=30:d=" +
                                           std::to_string(seconds) + " -c:v libx264 -pix_fmt yuv420p " +
                                           core::testing::shellQuote(file.string()));
  ASSERT_EQ(made.status, 0) << made.output;
}

// Written in fragments as the studio's writers write while recording, and
// never finished: `source` is an FFmpeg filter graph, `codec` its encoding.
void makeFragmented(const std::filesystem::path& file, const std::string& source, const std::string& codec) {
  const auto made = core::testing::runTool("ffmpeg -nostdin -v error -y -f lavfi -i " + source + " " + codec +
                                           " -movflags +frag_keyframe+delay_moov+default_base_moof+skip_trailer "
                                           "-frag_duration 1000000 " + core::testing::shellQuote(file.string()));
  ASSERT_EQ(made.status, 0) << made.output;
}

// The file's boxes before its first fragment: what a writer killed before
// its first frame reached the disk leaves of it.
void keepHeaderOnly(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::ifstream in(from, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::uint64_t size = 0;
    for (int k = 0; k < 4; ++k) size = (size << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    const auto type = bytes.substr(at + 4, 4);
    if (type == "moof" || type == "mdat" || size < 8) break;
    at += static_cast<std::size_t>(size);
  }
  ASSERT_GT(at, 0u) << from << " has no header";
  ASSERT_LT(at, bytes.size()) << from << " has no fragment";
  std::ofstream(to, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(at));
}

// Keeps the first half of a file: a write the disk never finished.
void cutInHalf(const std::filesystem::path& file) {
  std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
}

core::SessionData savedWith(double duration, int words) {
  core::SessionData d;
  d.duration = duration;
  for (int i = 0; i < words; ++i) d.words.push_back({"word" + std::to_string(i), i * 0.5, i * 0.5 + 0.4, {}});
  return d;
}

const core::MediaGap* gapOf(const RestoreReading& r, const std::string& file) {
  for (const auto& g : r.gaps) {
    if (g.file == file) return &g;
  }
  return nullptr;
}

TEST(RestoreReading, SaysWhatEachFileHoldsAndKeepsWhatItLacks) {
  const std::string whole = "The app closed while recording. The transcript, notes and audio up to that point were saved.";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    core::SessionData saved;
    std::optional<RecordingReach> noted;
    std::function<void(const RestoreReading&, const std::string& told)> check;
  };
  // The movie's sync: its first picture half a second into the sound.
  core::SessionData withMovie = savedWith(6, 4);
  withMovie.videoSync = core::VideoSync(core::SyncMap{{{0, 100}, {5, 105}}}, 100.5, std::nullopt, 0);
  const std::vector<Case> cases{
      {"every file and the words reach the saved end",
       [](const auto& f) {
         makeSound(f / "audio.m4a", 6);
         makeSound(f / "mic-1.m4a", 6);
       },
       savedWith(6, 12), std::nullopt,
       [&](const RestoreReading& r, const std::string& told) {
         EXPECT_EQ(told, whole);
         EXPECT_TRUE(r.complete);
         EXPECT_TRUE(r.gaps.empty());
         EXPECT_NEAR(r.reach, 6, 0.1);
       }},
      {"every file reaches the saved end and the words stop seconds before",
       [](const auto& f) {
         makeSound(f / "audio.m4a", 6);
         makeSound(f / "mic-1.m4a", 6);
       },
       savedWith(6, 4), std::nullopt,
       [&](const RestoreReading& r, const std::string& told) {
         // The words of the last seconds were still on their way: the
         // transcript does not hold the recording up to its end.
         EXPECT_NE(told, whole);
         EXPECT_TRUE(contains(told, "as saved at 0:06 (4 words, the last ending at 0:01)")) << told;
         EXPECT_TRUE(contains(told, "audio.m4a 6.0 s")) << told;
         EXPECT_TRUE(r.complete);
       }},
      {"a microphone file falls short",
       [](const auto& f) {
         makeSound(f / "audio.m4a", 6);
         makeSound(f / "mic-1.m4a", 6);
         makeSound(f / "mic-2.m4a", 3);
       },
       savedWith(6, 4), std::nullopt,
       [](const RestoreReading& r, const std::string& told) {
         EXPECT_TRUE(r.complete) << "it reads whole, and what it lacks is kept";
         const auto* gap = gapOf(r, "mic-2.m4a");
         ASSERT_TRUE(gap);
         EXPECT_NEAR(gap->start, 3, 0.1);
         EXPECT_NEAR(gap->end, 6, 0.1);
         EXPECT_EQ(gapOf(r, "mic-1.m4a"), nullptr);
         EXPECT_TRUE(contains(told, "mic-2.m4a 3.0 s")) << told;
         EXPECT_TRUE(contains(told, "Not saved: mic-2.m4a from 0:03.0 to 0:06.0.")) << told;
       }},
      {"the transcript was saved seconds before the files end",
       [](const auto& f) { makeSound(f / "audio.m4a", 6); }, savedWith(2, 3), std::nullopt,
       [&](const RestoreReading& r, const std::string& told) {
         EXPECT_NE(told, whole);
         EXPECT_TRUE(contains(told, "as saved at 0:02 (3 words, the last ending at 0:01)")) << told;
         EXPECT_TRUE(contains(told, "audio.m4a 6.0 s")) << told;
         EXPECT_NEAR(r.reach, 6, 0.1);
         EXPECT_TRUE(r.gaps.empty());
       }},
      {"the transcript was saved under a second before the files end",
       [](const auto& f) { makeSound(f / "audio.m4a", 6); }, savedWith(5.1, 3), std::nullopt,
       [&](const RestoreReading&, const std::string& told) {
         // The words of the last second may not be in it: not all was saved.
         EXPECT_NE(told, whole);
         EXPECT_TRUE(contains(told, "as saved at 0:05")) << told;
         EXPECT_TRUE(contains(told, "audio.m4a 6.0 s")) << told;
       }},
      {"the recording went further than its disk holds",
       [](const auto& f) {
         makeSound(f / "audio.m4a", 4);
         makeSound(f / "mic-1.m4a", 4);
       },
       savedWith(4, 2), RecordingReach{9, 7},
       [](const RestoreReading& r, const std::string& told) {
         EXPECT_NEAR(r.reach, 9, 1e-9);
         for (const char* file : {"audio.m4a", "mic-1.m4a"}) {
           const auto* gap = gapOf(r, file);
           ASSERT_TRUE(gap) << file;
           EXPECT_NEAR(gap->start, 4, 0.1) << file;
           EXPECT_NEAR(gap->end, 9, 1e-9) << file;
         }
         EXPECT_TRUE(contains(told, ", 9.0 s in.")) << told;
         EXPECT_TRUE(contains(told, "(2 of the 7 words")) << told;
         EXPECT_TRUE(contains(told, "Not saved: the audio from 0:04.0 to 0:09.0.")) << told;
       }},
      {"a file the disk never finished",
       [](const auto& f) {
         makeSound(f / "audio.m4a", 6);
         makeSound(f / "mic-1.m4a", 6);
         cutInHalf(f / "mic-1.m4a");
       },
       savedWith(6, 4), std::nullopt,
       [](const RestoreReading& r, const std::string& told) {
         EXPECT_FALSE(r.complete);
         EXPECT_TRUE(contains(told, "mic-1.m4a 0.0 s (it can't be read whole: ")) << told;
         ASSERT_TRUE(gapOf(r, "mic-1.m4a"));
         EXPECT_NEAR(gapOf(r, "mic-1.m4a")->start, 0, 1e-9);
       }},
      {"a movie that ends before the sound",
       [](const auto& f) {
         makeSound(f / "audio.m4a", 6);
         makeMovie(f / "video.mov", 3);
       },
       withMovie, std::nullopt,
       [](const RestoreReading& r, const std::string& told) {
         EXPECT_TRUE(r.complete);
         // Its half second before the first picture, and what follows its last.
         std::vector<core::MediaGap> movie;
         for (const auto& g : r.gaps) {
           if (g.file == "video.mov") movie.push_back(g);
         }
         ASSERT_EQ(movie.size(), 2u) << told;
         EXPECT_NEAR(movie[0].start, 0, 1e-9);
         EXPECT_NEAR(movie[0].end, 0.5, 0.05);
         EXPECT_NEAR(movie[1].start, 3.5, 0.05);
         EXPECT_NEAR(movie[1].end, 6, 0.1);
         EXPECT_TRUE(contains(told, "video.mov 3.0 s")) << told;
         EXPECT_TRUE(contains(told, "video.mov from 0:00.0 to 0:00.5 and from 0:03.5 to 0:06.0")) << told;
       }},
      {"a fragment's header the disk spoiled loses its second once",
       [](const auto& f) {
         const auto file = f / "audio.m4a";
         const auto made = core::testing::runTool(
             "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:sample_rate=48000:d=20 -c:a aac -b:a 64k "
             "-movflags +delay_moov+default_base_moof+skip_trailer -frag_duration 1000000 " +
             core::testing::shellQuote(file.string()));
         ASSERT_EQ(made.status, 0) << made.output;
         // A page of zeros half way, as a disk that lost one gives back:
         // at this rate it takes a fragment's header and its second.
         std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
         const auto at = std::filesystem::file_size(file) / 2 / 4096 * 4096;
         io.seekp(static_cast<std::streamoff>(at));
         io.write(std::string(4096, '\0').data(), 4096);
       },
       savedWith(20, 4), std::nullopt,
       [](const RestoreReading& r, const std::string& told) {
         // One second of the twenty is gone, counted once.
         for (const auto& file : r.files) {
           if (file.file == "audio.m4a") {
             EXPECT_NEAR(file.holds, 19, 0.35) << told;
           }
         }
       }},
      {"a movie the session says was recorded is missing",
       [](const auto& f) { makeSound(f / "audio.m4a", 6); }, withMovie, std::nullopt,
       [](const RestoreReading& r, const std::string& told) {
         EXPECT_FALSE(r.complete);
         const auto* gap = gapOf(r, "video.mov");
         ASSERT_TRUE(gap) << told;
         EXPECT_NEAR(gap->end, 6, 0.1);
         EXPECT_TRUE(contains(told, "video.mov 0.0 s (it can't be read whole")) << told;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::testing::TempFolder folder;
    c.make(folder.path);
    const auto reading = RestoreReading::read(folder.path, c.saved, c.noted);
    c.check(reading, reading.told());
  }
}

// Files made at Record and killed before their first sound reached the
// disk stay without a byte: each such file, drawn from the programme's,
// the microphones' and the movie, beside whole ones. It is told as holding
// nothing, never as a file that can't be opened, and all it lacks is a gap,
// so the session is complete with nothing left unnamed.
//
// A file that holds its header and no frame (killed before its first
// fragment reached the disk) holds nothing of the recording all the same,
// and is told just so.
TEST(RestoreReading, AFileWithoutAByteHoldsNothingAndLacksTheWholeRecording) {
  core::testing::TempFolder made;
  makeSound(made.path / "sound.m4a", 6);
  makeMovie(made.path / "picture.mov", 6);
  makeFragmented(made.path / "fragmented.m4a", "sine=f=440:sample_rate=48000:d=3", "-c:a aac -b:a 96k");
  makeFragmented(made.path / "fragmented.mov", "testsrc=s=160x90:r=30:d=3", "-c:v libx264 -pix_fmt yuv420p -g 30");
  keepHeaderOnly(made.path / "fragmented.m4a", made.path / "header.m4a");
  keepHeaderOnly(made.path / "fragmented.mov", made.path / "header.mov");
  const std::vector<std::string> names{"audio.m4a", "mic-1.m4a", "mic-2.m4a", "mic-3.m4a", "video.mov"};
  core::SessionData saved = savedWith(6, 12);
  saved.videoSync = core::VideoSync(core::SyncMap{{{0, 100}, {5, 105}}}, 100, std::nullopt, 0);
  std::mt19937 random(9302);
  for (int round = 0; round < 12; ++round) {
    const bool headers = round >= 6;
    // Which files the kill left empty: at least one, never all.
    std::vector<bool> empty(names.size());
    while (std::count(empty.begin(), empty.end(), true) == 0 ||
           std::count(empty.begin(), empty.end(), true) == static_cast<long>(names.size())) {
      for (std::size_t i = 0; i < names.size(); ++i) empty[i] = random() % 3 == 0;
    }
    core::testing::TempFolder folder;
    std::string drawn;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto path = folder.path / names[i];
      if (empty[i] && headers) {
        std::filesystem::copy_file(made.path / (names[i] == "video.mov" ? "header.mov" : "header.m4a"), path);
        drawn += " " + names[i] + " (its header)";
      } else if (empty[i]) {
        std::ofstream(path).flush();
        drawn += " " + names[i];
      } else {
        std::filesystem::copy_file(made.path / (names[i] == "video.mov" ? "picture.mov" : "sound.m4a"), path);
      }
    }
    const auto reading = RestoreReading::read(folder.path, saved, std::nullopt);
    const auto told = reading.told();
    SCOPED_TRACE("empty:" + drawn + "\nasked: " + told);
    EXPECT_FALSE(contains(told, "can't")) << "an empty file told as one that does not open";
    EXPECT_TRUE(reading.complete) << "all an empty file lacks is named";
    EXPECT_TRUE(reading.vouched) << "an empty file hides no damage";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!empty[i]) continue;
      EXPECT_TRUE(contains(told, names[i] + " 0.0 s (nothing of it reached the disk)")) << names[i];
      const auto* gap = gapOf(reading, names[i]);
      ASSERT_TRUE(gap) << names[i] << " holds nothing, and no gap says so";
      EXPECT_LE(gap->start, 0.05) << names[i];
      EXPECT_NEAR(gap->end, reading.reach, 1e-9) << names[i];
    }
  }
}

// A movie whose pictures stop short of the sound's end, by drawn stretches
// of a tenth to a half of a second: each is a gap of the movie. A movie
// that ends within a frame of the sound lacks nothing.
TEST(RestoreReading, AMovieShortOfTheSoundByMoreThanATenthLacksThatStretch) {
  std::mt19937 random(3402);
  std::vector<double> shortBy{0.034, 0.34};
  for (int i = 0; i < 3; ++i) shortBy.push_back(std::uniform_real_distribution<double>(0.12, 0.5)(random));
  for (const double lack : shortBy) {
    SCOPED_TRACE("the movie ends " + std::to_string(lack) + " s before the sound");
    core::testing::TempFolder folder;
    makeSound(folder.path / "audio.m4a", 6);
    // Whole pictures of a 30 a second movie, its first with the sound's first.
    const double pictures = std::floor((6 - lack) * 30 + 1e-6) / 30;
    // Half a frame short of it: the source makes every picture that begins before its end.
    makeMovie(folder.path / "video.mov", pictures - 1.0 / 60);
    core::SessionData saved = savedWith(6, 12);
    saved.videoSync = core::VideoSync(core::SyncMap{{{0, 100}, {5, 105}}}, 100, std::nullopt, 0);
    const auto reading = RestoreReading::read(folder.path, saved, std::nullopt);
    const auto* gap = gapOf(reading, "video.mov");
    const double reach = reading.reach;
    if (reach - pictures > 0.1) {
      ASSERT_TRUE(gap) << "the movie lacks " << reach - pictures << " s and no gap says so";
      EXPECT_NEAR(gap->start, pictures, 0.02);
      EXPECT_NEAR(gap->end, reach, 1e-9);
      EXPECT_TRUE(contains(reading.told(), "video.mov from ")) << reading.told();
    } else {
      EXPECT_EQ(gap, nullptr) << "a gap of " << reach - pictures << " s";
    }
  }
}

// A movie whose first picture came well after the sound (a camera slow to
// start), written in fragments as the studio writes while recording, at
// drawn rates down to a few pictures a second, its last picture taken just
// before the sound's end. The stretch before the first picture is a gap of
// the movie and is told as not saved, unless the camera's delay saved with
// the sync says that first picture shows the sound's start; the sound,
// whole to its end, is never told as lacking anything, however long a slow
// movie's last picture lasts.
TEST(RestoreReading, AMovieThatBeginsLateLacksItsFirstStretchAndTheSoundLacksNothing) {
  std::mt19937 random(9361);
  struct Case {
    int rate;        // pictures a second
    double late;     // where the first picture came against the sound
    double delay;    // the camera's delay the sync saved
  };
  std::vector<Case> cases{{30, 0.6, 0}, {30, 2.0, 0}, {2, 0.6, 0}, {5, 2.0, 0}, {30, 0.6, 0.6}, {3, 0.05, 0}};
  for (int i = 0; i < 6; ++i) {
    const int rate = std::uniform_int_distribution<int>(2, 5)(random);
    const double late = std::uniform_real_distribution<double>(0.15, 2.5)(random);
    // Half the drawn movies come from a camera that lags by all of it.
    cases.push_back({rate, late, i % 2 == 0 ? 0.0 : late});
  }
  constexpr double kSound = 6;
  core::testing::TempFolder made;
  makeSound(made.path / "audio.m4a", kSound);
  const double soundEnd = testing::readBack(made.path / "audio.m4a", false).soundEnd;
  ASSERT_GT(soundEnd, kSound - 0.05);
  for (const auto& c : cases) {
    const double frame = 1.0 / c.rate;
    // The last picture that begins before the sound ends, a little earlier.
    const int last = static_cast<int>(std::floor((soundEnd - 0.02 - c.late) / frame));
    const double lastAt = last * frame;
    SCOPED_TRACE(std::to_string(c.rate) + " a second, the first picture " + std::to_string(c.late) +
                 " s after the sound, a camera delay of " + std::to_string(c.delay) + " s");
    core::testing::TempFolder folder;
    std::filesystem::copy_file(made.path / "audio.m4a", folder.path / "audio.m4a");
    makeFragmented(folder.path / "video.mov",
                   "testsrc=s=160x90:r=" + std::to_string(c.rate) + ":d=" + std::to_string(lastAt + frame / 2),
                   "-c:v libx264 -pix_fmt yuv420p -g " + std::to_string(c.rate));
    const auto pictures = testing::readBack(folder.path / "video.mov", true).pictures;
    ASSERT_EQ(pictures.size(), static_cast<std::size_t>(last + 1));
    core::SessionData saved = savedWith(kSound, 12);
    saved.videoSync = core::VideoSync(core::SyncMap{{{0, 100}, {5, 105}}}, 100 + c.late,
                                      c.delay > 0 ? std::optional(c.delay) : std::nullopt, 0);
    saved.videoOffset = c.late - c.delay;
    // The session moment the first picture shows, as playback places it.
    double shows = 0;
    while (saved.videoSync->videoTime(shows).value_or(0) < 0) shows += 0.001;
    const auto reading = RestoreReading::read(folder.path, saved, std::nullopt);
    const auto told = reading.told();
    std::string gaps;
    for (const auto& g : reading.gaps) gaps += " " + g.file + " [" + std::to_string(g.start) + ", " + std::to_string(g.end) + "]";
    SCOPED_TRACE("asked: " + told + "\ngaps:" + gaps);
    EXPECT_NEAR(reading.reach, soundEnd, 0.05) << "the recording went as far as its sound";
    EXPECT_EQ(gapOf(reading, "audio.m4a"), nullptr) << "the sound, whole, told as lacking";
    EXPECT_FALSE(contains(told, "the audio from")) << "the sound, whole, told as not saved";
    EXPECT_TRUE(reading.complete) << "all the movie lacks is named";
    const auto* first = gapOf(reading, "video.mov");
    if (shows > 0.1) {
      EXPECT_TRUE(first) << "the movie shows nothing of the first " << shows << " s and no gap says so";
      if (first) {
        EXPECT_LE(first->start, 0.01);
        EXPECT_NEAR(first->end, shows, 0.05);
      }
      EXPECT_TRUE(contains(told, "video.mov from 0:00.0 to ")) << "not told as not saved";
    } else {
      EXPECT_EQ(first, nullptr) << "a movie that shows the sound's start told as lacking it";
    }
    // The last picture of a camera without delay lasts to the sound's end:
    // nothing lacks there.
    if (c.delay == 0) {
      for (const auto& g : reading.gaps) EXPECT_LE(g.start, shows + 0.05) << "a gap at " << g.start << " s";
    }
  }
}

// The movie holds pictures and the session's document never took the sync
// that places them against the sound (its disk would make no more files
// after the first save): the restored session can't play them in step, so
// it is not complete, and the question says so in a line of its own. A
// movie without a picture needs no sync.
TEST(RestoreReading, PicturesWithoutASavedSyncKeepTheSessionFromBeingComplete) {
  for (const bool pictures : {true, false}) {
    SCOPED_TRACE(pictures ? "a movie with pictures" : "an empty movie");
    core::testing::TempFolder folder;
    makeSound(folder.path / "audio.m4a", 6);
    if (pictures) {
      makeMovie(folder.path / "video.mov", 6);
    } else {
      std::ofstream(folder.path / "video.mov").flush();
    }
    const auto reading = RestoreReading::read(folder.path, savedWith(6, 12), std::nullopt);
    const auto told = reading.told();
    SCOPED_TRACE("asked: " + told);
    const std::string line = "Where the picture falls against the sound was not saved.";
    EXPECT_EQ(reading.complete, !pictures);
    EXPECT_EQ(contains(told, line), pictures);
    EXPECT_EQ(reading.lacking() && contains(*reading.lacking(), line), pictures);
    EXPECT_FALSE(contains(told, "were saved") && pictures) << "told all was saved";
  }
}

// Stop was pressed before the app closed (a kill, Quit Anyway while the
// files were still being written): the folder holds the stop's mark. The
// question tells what the disk holds as it does for a recording cut off, and
// never that the app closed in the middle of the recording.
TEST(RestoreReading, ARecordingWhoseStopWasPressedIsNeverToldAsCutOff) {
  const std::string stopped = "The app closed while the recording was being stopped";
  struct Case {
    const char* name;
    double mic;  // seconds the microphone file holds of the six
    int words;   // saved, half a second apart
    bool whole;
  };
  for (const auto& c : {Case{"every file and the words reach the end", 6, 12, true},
                        Case{"a microphone file falls short", 3, 12, false},
                        Case{"the last words were still on their way", 6, 4, false}}) {
    SCOPED_TRACE(c.name);
    core::testing::TempFolder folder;
    makeSound(folder.path / "audio.m4a", 6);
    makeSound(folder.path / "mic-1.m4a", c.mic);
    ASSERT_TRUE(core::SessionStore::markStopped(folder.path));
    const auto reading = RestoreReading::read(folder.path, savedWith(6, c.words), std::nullopt);
    const auto told = reading.told();
    EXPECT_TRUE(reading.stopped);
    EXPECT_FALSE(contains(told, "closed while recording")) << told;
    if (c.whole) {
      EXPECT_EQ(told, stopped + ". The transcript, notes and audio up to that point were saved.");
    } else {
      EXPECT_EQ(told.rfind(stopped + ", 6.0 s in. The disk holds the transcript and notes as saved at 0:06 (", 0), 0u)
          << told;
      EXPECT_TRUE(contains(told, "audio.m4a 6.0 s")) << told;
      EXPECT_TRUE(contains(told, "mic-1.m4a " + std::to_string(static_cast<int>(c.mic)) + ".0 s")) << told;
    }
    EXPECT_EQ(contains(told, "Not saved: mic-1.m4a from 0:03.0 to 0:06.0."), c.mic < 6) << told;
    // Without the mark the same folder is one the app closed in the middle
    // of, the file made at Record start still there or not.
    std::filesystem::remove(folder.path / core::SessionStore::stopMarkFile);
    if (c.mic < 6) {
      ASSERT_TRUE(core::SessionStore::markRecording(folder.path));
    }
    const auto cutOff = RestoreReading::read(folder.path, savedWith(6, c.words), std::nullopt);
    EXPECT_FALSE(cutOff.stopped);
    EXPECT_EQ(cutOff.told().rfind("The app closed while recording", 0), 0u) << cutOff.told();
  }
}

// `seconds` of a tone that changes as it goes, written by the studio's own
// sound writer, and copied from the disk as a kill leaves it: the fragments
// written while recording, never rewritten in the final form, no sums.
void writeKilled(const std::filesystem::path& file, int seconds, int pitch) {
  const auto writing = file.parent_path() / ("writing-" + file.filename().string());
  platform::AacFileWriter writer(writing, 48000, 1, 96000);
  std::vector<float> second(48000);
  for (int s = 0; s < seconds; ++s) {
    for (std::size_t i = 0; i < second.size(); ++i) {
      second[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * (0.02 + 0.003 * (s + pitch))));
    }
    const float* planes[] = {second.data()};
    writer.write(planes, static_cast<std::uint32_t>(second.size()));
  }
  writer.flush();
  std::filesystem::copy_file(writing, file);
  writer.close();
  std::filesystem::remove(writing);
}

// Where FFmpeg, decoding the whole file, finds no sound between two frames
// it decodes. Past its last one FFmpeg's reader may have stopped where the
// studio's reads on from the next whole fragment: that end is judged by the
// question's sentence alone. `until`: the recording's end.
std::vector<std::pair<double, double>> soundLost(const std::filesystem::path& file, double until) {
  const auto listed = core::testing::runTool("ffprobe -v error -select_streams a:0 -show_entries "
                                             "frame=pts_time,pkt_duration_time -of csv=p=0 " +
                                             core::testing::shellQuote(file.string()));
  std::vector<std::pair<double, double>> frames;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    double at = 0, length = 0;
    if (std::sscanf(line.c_str(), "%lf,%lf", &at, &length) == 2) frames.emplace_back(at, at + length);
  }
  std::sort(frames.begin(), frames.end());
  std::vector<std::pair<double, double>> lost;
  double heard = 0;
  for (const auto& [from, to] : frames) {
    if (from > heard + 0.005) lost.emplace_back(heard, from);
    heard = std::max(heard, to);
  }
  (void)until;
  return lost;
}

// A killed recording whose sound files the disk damaged in their middle:
// a page zeroed, overwritten, cut out or punched out of the file, or the
// file cut there. The question says all was saved only where FFmpeg decodes
// every file whole to the end, and every stretch FFmpeg finds no sound for
// is among the gaps Restore keeps.
TEST(RestoreReading, SaysAllWasSavedOnlyWhereEverySoundFileDecodesWhole) {
  const std::string whole = "were saved";
  enum class Spoil { nothing, zeros, noise, cutOut, punched, cutShort };
  const std::vector<std::pair<Spoil, const char*>> spoils = {
      {Spoil::nothing, "nothing"},         {Spoil::zeros, "a page zeroed"},
      {Spoil::noise, "a page of noise"},   {Spoil::cutOut, "a page cut out"},
      {Spoil::punched, "a page punched out"}, {Spoil::cutShort, "the file cut there"},
  };
  core::testing::TempFolder made;
  constexpr int kSeconds = 12;
  writeKilled(made.path / "audio.m4a", kSeconds, 0);
  writeKilled(made.path / "mic-1.m4a", kSeconds, 7);
  // How far the files go as the kill left them, read by FFmpeg.
  double end = 0;
  for (const char* name : {"audio.m4a", "mic-1.m4a"}) {
    ASSERT_EQ(testing::holdsFragments(made.path / name), std::optional(true)) << name << " was rewritten";
    const auto read = testing::readBack(made.path / name, false);
    ASSERT_EQ(read.decodeErrors, "") << name;
    end = std::max(end, read.soundEnd);
  }
  ASSERT_GT(end, kSeconds - 2.0);
  std::mt19937 random(93);
  for (int round = 0; round < 3; ++round) {
    for (const auto& [spoil, what] : spoils) {
      core::testing::TempFolder folder;
      for (const char* name : {"audio.m4a", "mic-1.m4a"}) std::filesystem::copy_file(made.path / name, folder.path / name);
      const std::string file = random() % 2 == 0 ? "audio.m4a" : "mic-1.m4a";
      const auto path = folder.path / file;
      // A packet of sound drawn from the middle of the file, and the page
      // of the disk that holds its first byte.
      const auto packets = testing::packetsOf(path, false);
      ASSERT_GT(packets.size(), 400u);
      const auto& packet =
          packets[std::uniform_int_distribution<std::size_t>(packets.size() / 10, packets.size() * 9 / 10)(random)];
      const long long page = packet.pos / 4096 * 4096;
      SCOPED_TRACE(std::string(what) + " in " + file + " at " + std::to_string(packet.pts) + " s (byte " +
                   std::to_string(packet.pos) + "), round " + std::to_string(round));
      const auto size = static_cast<long long>(std::filesystem::file_size(path));
      {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const auto length = static_cast<std::size_t>(std::min(4096LL, size - page));
        switch (spoil) {
          case Spoil::nothing:
          case Spoil::punched:
            break;
          case Spoil::zeros:
            std::fill_n(bytes.begin() + page, length, '\0');
            break;
          case Spoil::noise:
            for (std::size_t k = 0; k < length; ++k) bytes[static_cast<std::size_t>(page) + k] = static_cast<char>(random());
            break;
          case Spoil::cutOut:
            bytes.erase(static_cast<std::size_t>(page), length);
            break;
          case Spoil::cutShort:
            bytes.resize(static_cast<std::size_t>(packet.pos + packet.size / 2));
            break;
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      }
      if (spoil == Spoil::punched) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, page, 4096), 0) << "no holes here";
        ::close(fd);
      }
      // What the files hold, by FFmpeg: whether each decodes whole, and
      // where there is no sound.
      bool decodes = true;
      for (const char* name : {"audio.m4a", "mic-1.m4a"}) {
        decodes = decodes && testing::readBack(folder.path / name, false).decodeErrors.empty() &&
                  soundLost(folder.path / name, end).empty();
      }
      const auto lost = soundLost(path, end);
      if (spoil != Spoil::nothing) {
        ASSERT_FALSE(decodes) << "the damage does not show in FFmpeg's decode";
      }

      // Its words run to the end, as a recognizer that kept up leaves them:
      // only the sound is in question here.
      auto saved = savedWith(end, 8);
      for (std::size_t i = 0; i < saved.words.size(); ++i) {
        const double at = (end - 1.0) * static_cast<double>(i) / static_cast<double>(saved.words.size() - 1);
        saved.words[i].start = at;
        saved.words[i].end = at + 0.4;
      }
      const auto reading = RestoreReading::read(folder.path, saved, std::nullopt);
      const auto told = reading.told();
      std::string gaps;
      for (const auto& g : reading.gaps) gaps += " " + g.file + " [" + std::to_string(g.start) + ", " + std::to_string(g.end) + "]";
      SCOPED_TRACE("asked: " + told + "\ngaps:" + gaps);
      if (decodes) {
        EXPECT_TRUE(contains(told, whole)) << "every file decodes whole to its end";
      } else {
        EXPECT_FALSE(contains(told, whole)) << "said all was saved over lost sound";
        EXPECT_FALSE(reading.complete);
      }
      for (const auto& [from, to] : lost) {
        EXPECT_TRUE(std::any_of(reading.gaps.begin(), reading.gaps.end(), [&](const core::MediaGap& g) {
          return g.file == file && g.start <= from + 0.1 && g.end >= to - 0.1;
        })) << "no gap keeps " << file << " from " << from << " s to " << to << " s";
      }
    }
  }
}

}  // namespace
}  // namespace corvel::app::restore_reading_test
