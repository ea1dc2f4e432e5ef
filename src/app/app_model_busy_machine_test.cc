// Recording with the camera onto a disk that keeps up (the test's own
// tmpfs) while the sound writers' threads are starved of the processor: a
// busy machine is what holds them back, and what the window says while
// recording and at the end must say so, never that the disk is slow; the
// picture, which the disk has time for, does not give way to the sound, and
// no sound is lost while memory holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>
#include <string>

#include "build_paths.h"
#include "src/app/app_model.h"
#include "src/app/flows/video_flow.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/camera_on_a_disk.h"
#include "src/app/testing/read_back.h"
#include "src/capture/testing/small_disk.h"
#include "src/capture/testing/starved_writers.h"
#include "src/platform/media/sound_first.h"

namespace corvel::app::busy_machine_test {
namespace {

using capture::testing::SmallDisk;
using capture::testing::StarvedWriters;
using testing::CameraOnADisk;
using testing::readBack;
using testing::savedSession;
using testing::waitFor;
using Clock = std::chrono::steady_clock;

bool namesTheDisk(const std::string& line) {
  return line.find("too slow") != std::string::npos || line.rfind("The disk", 0) == 0 ||
         line.rfind("The recording's disk", 0) == 0;
}

TEST(AppModelOnABusyMachine, SoundWritersStarvedOfTheProcessorNeverSayTheDiskIsSlow) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("400m");
  CameraOnADisk d("busy");
  testing::writeToneDevice(d.h.devices.folder.path / "studio.wav", 30);
  auto& m = d.start();
  const auto folder = *m.folder().get();
  ASSERT_TRUE(d.h.recordUntil(2));
  std::set<std::string> said;
  const auto note = [&] {
    for (const auto& line : m.reports().get()) said.insert(line);
  };
  bool heldSaid = false;
  int looks = 0, gaveWayLooks = 0;
  {
    StarvedWriters starved(200);
    ASSERT_GE(starved.catchWriters(), 4u) << "the programme and three microphones each have a writer";
    const auto until = Clock::now() + std::chrono::seconds(12);
    while (Clock::now() < until) {
      starved.catchWriters();
      waitFor([] { return false; }, 0.2);
      ++looks;
      gaveWayLooks += platform::SoundFirst::anyBehind() ? 1 : 0;
      note();
      for (const auto& line : m.reports().get()) {
        heldSaid = heldSaid || line.find("of audio is waiting to be written") != std::string::npos;
      }
    }
  }
  const double starvedTo = m.clock().get();
  const auto givenWay = m.video().videoCapture().diskHealth().picturesGivenWay;
  ASSERT_TRUE(d.h.recordUntil(starvedTo + 5));
  ASSERT_TRUE(d.h.stopAndWait(120)) << "the files never became whole";
  note();
  const auto saved = savedSession(folder);
  SCOPED_TRACE(::testing::PrintToString(said));
  // Without sound waiting the machine was not busy enough to tell anything.
  ASSERT_TRUE(heldSaid) << "the starved writers never held two seconds of sound";
  for (const auto& line : said) {
    EXPECT_FALSE(namesTheDisk(line)) << line;
    if (line.find("of audio is waiting to be written") != std::string::npos) {
      EXPECT_EQ(line.rfind("The studio fell behind writing the recording: ", 0), 0u) << line;
    }
  }
  // The disk had time for the picture: it never gave way to the starved
  // sound. (What the camera's encoder itself loses on a machine this busy
  // is another matter, told in the files' own words after Stop.)
  EXPECT_EQ(gaveWayLooks, 0) << "the picture gave way to the sound in " << gaveWayLooks << " of " << looks << " looks";
  EXPECT_EQ(givenWay, 0) << givenWay << " pictures were left out for the sound";
  for (const auto& line : said) EXPECT_EQ(line.find("of video could not be saved"), std::string::npos) << line;
  // Memory held the sound: every file has it from end to end.
  for (const char* name : {"audio.m4a", "mic-1.m4a", "mic-2.m4a", "mic-3.m4a"}) {
    const auto file = readBack(folder / name, false);
    EXPECT_EQ(file.decodeErrors, "") << name;
    EXPECT_NEAR(file.duration, saved.duration, 0.3) << name;
  }
  EXPECT_TRUE(saved.isCompleted);
}

}  // namespace
}  // namespace corvel::app::busy_machine_test
