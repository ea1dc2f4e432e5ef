#include "src/app/disk_alerts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace corvel::app {
namespace {

MediaState audio(const std::string& file, int stall = 0, double lost = 0, double dropped = 0,
                 std::optional<double> refusedFrom = std::nullopt) {
  return MediaState{file, false, stall, lost, dropped, 0, refusedFrom};
}
MediaState video(int stall = 0, double lost = 0) { return MediaState{"video.mov", true, stall, lost, 0, 0, std::nullopt}; }
// The same state, its writer held back by the disk rather than the processor.
MediaState onSlowDisk(MediaState s) {
  s.diskBound = true;
  return s;
}

TEST(DiskAlerts, AFullDiskStandsWhileItLastsThenLeavesASummaryAndItsStretches) {
  DiskAlerts a;
  a.observe(1, {audio("audio.m4a"), audio("mic-1.m4a"), video()});
  EXPECT_FALSE(a.standing());
  EXPECT_FALSE(a.summary());
  a.setPlace("/media/shoot", 12000);
  a.observe(2, {audio("audio.m4a", ENOSPC, 0.5), audio("mic-1.m4a", ENOSPC, 0.5), video(ENOSPC, 0.4)});
  EXPECT_EQ(*a.standing(),
            "The disk at /media/shoot is full (12 KB free): audio and video are not being saved. Recording goes on, "
            "and saving resumes by itself when there is room.");
  EXPECT_FALSE(a.summary()) << "no summary while the disk is still full";
  a.observe(6.5, {audio("audio.m4a", 0, 4.5), audio("mic-1.m4a", 0, 4.4), video(0, 4.3)});
  EXPECT_FALSE(a.standing());
  EXPECT_EQ(*a.summary(), "The disk at /media/shoot was full: 4.5 s of audio and 4.3 s of video could not be saved.");
  const auto gaps = a.gaps();
  ASSERT_EQ(gaps.size(), 3u);
  for (const auto& g : gaps) {
    EXPECT_EQ(g.start, 2);
    EXPECT_EQ(g.end, 6.5);
  }
}

// A file the disk still refused as it closed was cut back to what the disk
// kept: its stretch is told from where its sound ends, whether its writer
// had seen the refusal later (sound it still held then never reached the
// file), was still seen stalled or gone from the states, or the disk
// refused only its last fragment as it closed; the summary counts it.
TEST(DiskAlerts, AFileClosedShortLacksEverythingFromWhereItsSoundEnds) {
  struct Case {
    const char* name;
    std::vector<MediaState> whileRecording;  // at 5.5
    std::vector<MediaState> atStop;          // at 6.3, after the files closed
  };
  const std::vector<Case> cases{
      {"refusal seen later than the sound ends, closed", {audio("f.m4a", ENOSPC, 0.3, 0, 5.12)}, {audio("f.m4a")}},
      {"refusal seen later, gone from the states once closed", {audio("f.m4a", ENOSPC, 0.3, 0, 5.12)}, {}},
      {"refused only as it closed", {audio("f.m4a")}, {audio("f.m4a")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiskAlerts a;
    a.observe(1, {audio("f.m4a")});
    a.observe(5.5, c.whileRecording);
    a.observe(6.3, c.atStop);
    a.closedShort("f.m4a", 4.01);
    a.finish(6.3);
    const auto gaps = a.gaps();
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_DOUBLE_EQ(gaps[0].start, 4.01);
    EXPECT_DOUBLE_EQ(gaps[0].end, 6.3);
    ASSERT_TRUE(a.summary());
    EXPECT_NE(a.summary()->find(": 2.3 s of audio could not be saved."), std::string::npos) << *a.summary();
  }
}

TEST(DiskAlerts, SaysWhatIsNotSavedAndWhyForEachKindOfRefusal) {
  struct Case {
    std::vector<MediaState> states;
    std::string standing;
  };
  const std::vector<Case> cases{
      {{audio("audio.m4a", ENOSPC)}, "The recording's disk is full: audio is not being saved."},
      {{audio("audio.m4a"), video(ENOSPC)}, "The recording's disk is full: video is not being saved."},
      {{audio("audio.m4a", EIO)}, "The recording's disk refuses writes (Input/output error): audio is not being saved."},
      {{audio("audio.m4a", EROFS), video(EROFS)}, "The recording's disk is read-only: audio and video are not being saved."},
  };
  for (const auto& c : cases) {
    DiskAlerts a;
    a.observe(1, c.states);
    ASSERT_TRUE(a.standing());
    const std::string line = *a.standing();
    EXPECT_EQ(line.substr(0, c.standing.size()), c.standing);
    // Only room brings back a full disk: no other cause promises it.
    const bool full = line.find(" is full") != std::string::npos;
    EXPECT_EQ(line.find("room") != std::string::npos, full) << line;
    a.observe(2, {audio("audio.m4a", 0, 1), video(0, 1)});
    ASSERT_TRUE(a.summary());
    EXPECT_EQ(a.summary()->find(" was full") != std::string::npos, full) << *a.summary();
  }
}

// A disk refuses with "no space" both when its bytes are used up and when
// it can make no more files: only the first is full. Out of files with
// bytes to spare, every line names that cause; out of bytes too, or with
// files left, or where the disk does not count them, it is full.
TEST(DiskAlerts, ADiskOutOfFilesWithBytesFreeIsNeverCalledFull) {
  struct Case {
    const char* name;
    std::uintmax_t bytes;
    std::optional<std::uintmax_t> files;
    bool outOfFiles;
  };
  const std::vector<Case> cases{
      {"no file left, 194 MB free", 194'000'000, 0, true},
      // A rename since the refusal gave one back.
      {"one file left, 5 MB free", 5'000'000, 1, true},
      {"no file left, a few KB free", 8192, 0, false},
      {"no file left and no byte", 0, 0, false},
      {"files left, no byte", 0, 120, false},
      {"thousands of files left and bytes", 5'000'000, 40'000, false},
      {"files not counted", 5'000'000, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiskAlerts a;
    a.observe(1, {audio("audio.m4a"), video()});
    a.setPlace("/media/shoot", c.bytes, c.files);
    a.observe(2, {audio("audio.m4a"), video(ENOSPC, 0.3)});
    ASSERT_TRUE(a.standing());
    const auto standing = *a.standing();
    EXPECT_EQ(a.outOfFiles(), c.outOfFiles);
    EXPECT_EQ(standing.find("can't hold more files") != std::string::npos, c.outOfFiles) << standing;
    EXPECT_EQ(standing.find(" is full") != std::string::npos, !c.outOfFiles) << standing;
    EXPECT_NE(standing.find("video is not being saved"), std::string::npos) << standing;
    a.observe(4, {audio("audio.m4a"), video(0, 2)});
    ASSERT_TRUE(a.summary());
    EXPECT_EQ(a.summary()->find(" was full") == std::string::npos, c.outOfFiles) << *a.summary();
    EXPECT_EQ(a.summary()->find("couldn't hold more files") != std::string::npos, c.outOfFiles) << *a.summary();
    a.finish(4);
    const auto end = a.summaryOf({{"video.mov", 2, 4}});
    ASSERT_TRUE(end);
    EXPECT_EQ(end->find(" was full") == std::string::npos, c.outOfFiles) << *end;
  }
}

TEST(DiskAlerts, ASlowDiskIsOneLineWhoseFigureGrowsAndItsDropsAreStretches) {
  DiskAlerts a;
  a.observe(5, {audio("audio.m4a"), audio("mic-1.m4a")});
  EXPECT_FALSE(a.slow());
  a.observe(6, {onSlowDisk(audio("audio.m4a", 0, 0, 1.2)), onSlowDisk(audio("mic-1.m4a", 0, 0, 3.2))});
  EXPECT_EQ(*a.slow(), "The disk is too slow: 3.2 s of audio could not be saved");
  a.observe(7, {onSlowDisk(audio("audio.m4a", 0, 0, 1.2)), onSlowDisk(audio("mic-1.m4a", 0, 0, 3.2))});
  EXPECT_EQ(*a.slow(), "The disk is too slow: 3.2 s of audio could not be saved");
  const auto gaps = a.gaps();
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].file, "mic-1.m4a");
  EXPECT_NEAR(gaps[0].start, 2.8, 1e-9);
  EXPECT_EQ(gaps[0].end, 7);
}

// While a writer holds more than a disk that keeps up leaves it, the slow
// line says how much a stop of the program now would take, in whole seconds.
TEST(DiskAlerts, ASlowDiskSaysHowMuchAudioIsWaitingToBeWritten) {
  const auto held = [](double dropped, double seconds) {
    auto s = onSlowDisk(audio("audio.m4a", 0, 0, dropped));
    s.heldSeconds = seconds;
    return s;
  };
  DiskAlerts a;
  a.observe(1, {held(0, 0.6)});
  EXPECT_FALSE(a.slow()) << "a disk that keeps up holds under a second";
  a.observe(2, {held(0, 3.2)});
  EXPECT_EQ(*a.slow(), "The disk is too slow: about 3 s of audio is waiting to be written and would be lost if "
                       "Corvel stopped now");
  a.observe(3, {held(1.5, 3.9)});
  EXPECT_EQ(*a.slow(), "The disk is too slow: 1.5 s of audio could not be saved; about 4 s of audio is waiting to "
                       "be written and would be lost if Corvel stopped now");
  a.observe(4, {held(1.5, 0.1)});
  EXPECT_EQ(*a.slow(), "The disk is too slow: 1.5 s of audio could not be saved");
}

// Writers behind a processor too busy for them, on a disk that keeps up:
// the same figures, and the disk is named only where it held a writer back,
// while recording and in the end's summary.
TEST(DiskAlerts, AWriterBehindABusyProcessorNeverBlamesTheDisk) {
  const auto held = [](const std::string& file, double seconds, bool disk, double dropped = 0) {
    auto s = audio(file, 0, 0, dropped);
    s.heldSeconds = seconds;
    s.diskBound = disk;
    return s;
  };
  const std::string busy = "The studio fell behind writing the recording: ";
  const std::string slow = "The disk is too slow: ";
  const std::string waiting = "about 3 s of audio is waiting to be written and would be lost if Corvel stopped now";
  const std::string disk = "The recording's disk was too slow: 1.0 s of audio could not be saved.";
  const std::string lost = busy + "1.0 s of audio could not be saved.";
  struct Case {
    const char* name;
    std::vector<std::vector<MediaState>> ticks;  // a second apart
    std::string line;                            // slow() after the last
    std::optional<std::string> summary;          // summaryOf, with audio.m4a lacking a second
  };
  const std::vector<Case> cases{
      {"busy, holding", {{held("audio.m4a", 3.2, false), held("mic-1.m4a", 0.4, true)}}, busy + waiting, std::nullopt},
      {"busy, holding and dropping",
       {{held("audio.m4a", 0.2, false)}, {held("audio.m4a", 3.2, false, 0.5)}},
       busy + "0.5 s of audio could not be saved; " + waiting, lost},
      {"one writer of two held back by its disk",
       {{held("audio.m4a", 2.8, false, 0.5), held("mic-1.m4a", 1.6, true)}},
       slow + "0.5 s of audio could not be saved; " + waiting, disk},
      {"a disk slow earlier, a busy processor now",
       {{held("audio.m4a", 2.1, true)}, {held("audio.m4a", 0.1, false)}, {held("audio.m4a", 3.0, false, 0.4)}},
       busy + "0.4 s of audio could not be saved; " + waiting, disk},
      {"a disk that held a writer back a moment only, under the line's figure",
       {{held("audio.m4a", 0.9, true)}, {held("audio.m4a", 3.0, false, 0.4)}},
       busy + "0.4 s of audio could not be saved; " + waiting, lost},
      {"pictures given way to the sound",
       {{held("audio.m4a", 3.1, false), onSlowDisk(MediaState{"video.mov", true, 0, 0, 1.5, 0, std::nullopt})}},
       busy + waiting, disk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiskAlerts a;
    double clock = 1;
    for (const auto& tick : c.ticks) a.observe(clock++, tick);
    ASSERT_TRUE(a.slow());
    EXPECT_EQ(*a.slow(), c.line);
    a.finish(clock);
    EXPECT_EQ(a.summaryOf({{"audio.m4a", 1, 2}}), c.summary);
  }
}

// At the end the summary counts what the files lack, read back from them.
TEST(DiskAlerts, TheEndsSummaryCountsWhatTheFilesLack) {
  DiskAlerts a;
  a.setPlace("/media/shoot", 0);
  a.observe(10, {audio("audio.m4a", ENOSPC, 0.4), video(ENOSPC, 0.4)});
  a.finish(10.4);
  EXPECT_EQ(*a.summaryOf({{"audio.m4a", 9.3, 10.4}, {"mic-1.m4a", 9.5, 10.4}, {"video.mov", 10, 10.4}}),
            "The disk at /media/shoot was full: 1.1 s of audio and 0.4 s of video could not be saved.");
  EXPECT_FALSE(DiskAlerts().summaryOf({{"audio.m4a", 1, 2}})) << "a disk never seen in trouble is not blamed";
}

// A stretch that two gaps of one file both name (the movie giving way, and
// the same pictures found missing when it is read back) is lacked once: the
// summary never counts more than the file lacks, nor more than the session.
TEST(DiskAlerts, TheEndsSummaryCountsAStretchTwoGapsNameOnce) {
  struct Case {
    std::vector<core::MediaGap> gaps;
    const char* lost;
  };
  const Case cases[] = {
      {{{"video.mov", 15, 135}, {"video.mov", 15.2, 136}, {"video.mov", 135.5, 137}}, "2 min 2 s of video"},
      {{{"video.mov", 10, 20}, {"video.mov", 12, 14}}, "10.0 s of video"},
      {{{"video.mov", 12, 14}, {"video.mov", 10, 20}, {"video.mov", 30, 31}}, "11.0 s of video"},
      {{{"audio.m4a", 2, 4}, {"audio.m4a", 3, 5}, {"video.mov", 1, 2}}, "3.0 s of audio and 1.0 s of video"},
  };
  for (const auto& c : cases) {
    DiskAlerts a;
    a.observe(1, {video(ENOSPC, 0.4)});
    a.finish(140);
    const auto said = a.summaryOf(c.gaps);
    ASSERT_TRUE(said);
    EXPECT_NE(said->find(std::string(": ") + c.lost + " could not be saved."), std::string::npos) << *said;
  }
}

// On a busy machine the tick that sees a refusal may come seconds after the
// writer began leaving audio out: the stretch starts where the writer says,
// where the file's silence does.
TEST(DiskAlerts, AStretchStartsWhereItsWriterBeganLeavingAudioOut) {
  DiskAlerts a;
  a.observe(4, {audio("audio.m4a"), video()});
  a.observe(6.1, {audio("audio.m4a", ENOSPC, 2.0, 0, 4.05), video(ENOSPC)});
  a.observe(9, {audio("audio.m4a", 0, 4.9, 0, 4.05), video()});
  const auto gaps = a.gaps();
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].file, "audio.m4a");
  EXPECT_EQ(gaps[0].start, 4.05);
  EXPECT_EQ(gaps[1].start, 6.1) << "a file whose writer does not say starts where it was seen";
}

TEST(DiskAlerts, AStretchStillOpenAtTheEndRunsToIt) {
  DiskAlerts a;
  a.observe(3, {audio("audio.m4a", ENOSPC, 0.1), video(ENOSPC)});
  EXPECT_TRUE(a.videoStalled());
  a.finish(9);
  EXPECT_FALSE(a.standing());
  const auto gaps = a.gaps();
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].end, 9);
  EXPECT_EQ(gaps[1].end, 9);
}

// Files taken out of the session folder that could not be written there
// again: one file is "it", several are "they" and "them", and a full disk
// is waited out rather than tried every second.
TEST(DiskAlerts, FilesNotWrittenAgainAreToldInTheirNumber) {
  struct Case {
    std::vector<std::string> files;
    int error;
    const char* line;
  };
  const std::vector<Case> cases{
      {{"mic-2.m4a"}, EACCES,
       "mic-2.m4a was deleted or moved out of the session folder, and could not be written again (Permission "
       "denied): it is not being saved. Recording goes on, and Corvel tries again every second."},
      {{"audio.m4a", "video.mov"}, EIO,
       "audio.m4a and video.mov were deleted or moved out of the session folder, and could not be written again "
       "(Input/output error): they are not being saved. Recording goes on, and Corvel tries again every second."},
      {{"mic-1.m4a", "mic-3.m4a", "video.mov"}, EACCES,
       "mic-1.m4a, mic-3.m4a and video.mov were deleted or moved out of the session folder, and could not be written "
       "again (Permission denied): they are not being saved. Recording goes on, and Corvel tries again every second."},
      {{"video.mov"}, ENOSPC,
       "video.mov was deleted or moved out of the session folder, and could not be written again (No space left on "
       "device): it is not being saved. Recording goes on, and Corvel writes it again once the disk has room for "
       "it."},
      {{"mic-1.m4a", "video.mov"}, ENOSPC,
       "mic-1.m4a and video.mov were deleted or moved out of the session folder, and could not be written again (No "
       "space left on device): they are not being saved. Recording goes on, and Corvel writes them again once the "
       "disk has room for them."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DiskAlerts::filesNotWrittenAgainLine(c.files, c.error), c.line);
  }
}

TEST(DiskAlerts, WritesDurationsAndSizesShort) {
  EXPECT_EQ(DiskAlerts::seconds(3.24), "3.2 s");
  EXPECT_EQ(DiskAlerts::seconds(65), "1 min 5 s");
  EXPECT_EQ(DiskAlerts::seconds(3720), "1 h 2 min");
  EXPECT_EQ(DiskAlerts::bytes(512000), "512 KB");
  EXPECT_EQ(DiskAlerts::bytes(3200000), "3.2 MB");
  EXPECT_EQ(DiskAlerts::bytes(1500000000), "1.5 GB");
}

}  // namespace
}  // namespace corvel::app
