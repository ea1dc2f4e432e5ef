/*
 * Checks the logger's level mappings, its line format and where its messages end up. Output tests
 * swap in a recording sink for the system log and capture the real file descriptors, so they
 * observe what is actually written. Sink, default subsystem and descriptors belong to the whole
 * process, so each test that changes one puts it back before it ends. The last test runs in a
 * child process because it has to exit.
 */
#include "voxlet/shared/app_logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/testing/fd_capture.h"

namespace voxlet {
namespace {

using testing::FdCapture;

// Routes the system log into a list for one test and restores syslog after.
class RecordingSystemLog {
 public:
  explicit RecordingSystemLog(std::function<bool(AppLogger::SystemLogType)> enabled) {
    AppLogger::SystemLog sink;
    sink.isEnabled = std::move(enabled);
    // The sink holds a pointer to this object, so the object must outlive any logging that can
    // reach it.
    sink.write = [this](const AppLogger::SystemLogEntry& e) {
      std::lock_guard lock(mutex_);
      entries_.push_back(e);
    };
    AppLogger::setSystemLog(sink);
  }
  // Removes the sink that points here before the members it uses are destroyed.
  ~RecordingSystemLog() { AppLogger::setSystemLog(std::nullopt); }
  // Returns a copy made under the lock, so a test can inspect it while other threads keep logging.
  std::vector<AppLogger::SystemLogEntry> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<AppLogger::SystemLogEntry> entries_;
};

TEST(AppLoggerLevels, RawValuesNamesAndSystemTypes) {
  struct Case {
    int raw;
    AppLogger::Level level;
    const char* name;
    AppLogger::SystemLogType type;
  } cases[] = {
      {0, AppLogger::Level::debug, "DEBUG", AppLogger::SystemLogType::debug},
      {1, AppLogger::Level::info, "INFO", AppLogger::SystemLogType::info},
      {2, AppLogger::Level::notice, "NOTICE", AppLogger::SystemLogType::defaultType},
      {3, AppLogger::Level::warning, "WARN", AppLogger::SystemLogType::error},
      {4, AppLogger::Level::error, "ERROR", AppLogger::SystemLogType::error},
      {5, AppLogger::Level::fault, "FAULT", AppLogger::SystemLogType::fault},
  };
  for (const auto& c : cases) {
    // Adds the raw value to any failure message, since all rows share the same assertion lines.
    SCOPED_TRACE(c.raw);
    // Stops the test on a mismatch, while the two checks below let the remaining rows run.
    ASSERT_EQ(AppLogger::levelFromRawValue(c.raw), c.level);
    EXPECT_EQ(AppLogger::levelName(c.level), c.name);
    EXPECT_EQ(AppLogger::systemLogType(c.level), c.type);
  }
  // -1 and 6 lie just outside the valid range and catch a bound that is off by one.
  for (int bad : {-1, 6, 100, -100}) EXPECT_EQ(AppLogger::levelFromRawValue(bad), std::nullopt) << bad;
}

TEST(AppLoggerLine, ExactFormat) {
  EXPECT_EQ(AppLogger::formatLine("14:03:07.250", AppLogger::Level::warning, "ModelRegistry", "disk full"),
            "[14:03:07.250] [WARN] [Voxlet.ModelRegistry] disk full\n");
  // An empty category closes the bracket right after the dot.
  EXPECT_EQ(AppLogger::formatLine("00:00:00.000", AppLogger::Level::fault, "", "x"),
            "[00:00:00.000] [FAULT] [Voxlet.] x\n");
  // Line feeds inside the message are kept; exactly one is added.
  EXPECT_EQ(AppLogger::formatLine("01:02:03.004", AppLogger::Level::error, "ASR", "a\nb\n"),
            "[01:02:03.004] [ERROR] [Voxlet.ASR] a\nb\n\n");
}

TEST(AppLoggerLine, TimeIsLocalClockWithMilliseconds) {
  // regex_match must consume the whole string, so a missing digit or trailing text fails. The
  // value itself is not compared, as it depends on the clock.
  EXPECT_TRUE(std::regex_match(AppLogger::currentTimeText(), std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d)")));
}

TEST(AppLoggerOutput, OnlyWarningAndAboveReachStandardErrorWhateverTheSystemLogTakes) {
  // Refuses every type, which shows that standard error does not depend on what the sink accepts.
  RecordingSystemLog systemLog([](AppLogger::SystemLogType) { return false; });
  AppLogger logger("com.example.tests", "Probe");
  // Created after the logger and finished before the checks, so the text holds only what the calls
  // in between wrote.
  FdCapture err(STDERR_FILENO);
  logger.debug("d-msg");
  logger.info("i-msg");
  logger.notice("n-msg");
  logger.warning("w-msg");
  logger.error("e-msg");
  logger.fault("f-msg");
  // Goes through log() directly, to show that it filters in the same way as the named methods.
  logger.log("l-msg", AppLogger::Level::warning);
  std::string text = err.finish();
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("d-msg")));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("i-msg")));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("n-msg")));
  // Captures the level and the one letter before "-msg", so each line shrinks to a tag such as
  // WARNw, and comparing the list checks order and count together.
  std::regex line(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[(WARN|ERROR|FAULT)\] \[Voxlet\.Probe\] (\w)-msg)");
  std::vector<std::string> seen;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) seen.push_back((*it)[1].str() + (*it)[2].str());
  EXPECT_EQ(seen, (std::vector<std::string>{"WARNw", "ERRORe", "FAULTf", "WARNl"}));
  EXPECT_TRUE(systemLog.entries().empty());
}

TEST(AppLoggerOutput, SystemLogGetsEnabledTypesWithSubsystemAndCategory) {
  // Lets info through, unlike the default sink, so the test shows that the installed sink makes
  // the choice.
  RecordingSystemLog systemLog([](AppLogger::SystemLogType t) { return t != AppLogger::SystemLogType::debug; });
  AppLogger logger("com.example.tests", "Probe");
  // Keeps the line from the error call out of the test's own output; its text is not examined.
  FdCapture err(STDERR_FILENO);
  logger.debug("skipped");
  logger.info("kept");
  logger.error("bad");
  err.finish();
  auto entries = systemLog.entries();
  // Must stop the test on a wrong size, because the lines below index both entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].type, AppLogger::SystemLogType::info);
  EXPECT_EQ(entries[0].message, "kept");
  EXPECT_EQ(entries[0].subsystem, "com.example.tests");
  EXPECT_EQ(entries[0].category, "Probe");
  EXPECT_EQ(entries[1].type, AppLogger::SystemLogType::error);
}

TEST(AppLoggerSubsystem, ReadOnlyWhenALoggerIsMade) {
  std::string original = AppLogger::defaultSubsystem();
  // Holds only while no earlier test has left another default behind.
  EXPECT_EQ(original, "com.voxworks");
  AppLogger before("Before");
  AppLogger::setDefaultSubsystem("org.example.other");
  AppLogger after("After");
  // Restored before the expectations run, so a failing check cannot leak the changed default into
  // later tests.
  AppLogger::setDefaultSubsystem(original);
  EXPECT_EQ(before.subsystem(), "com.voxworks");
  EXPECT_EQ(after.subsystem(), "org.example.other");
  // An explicit subsystem bypasses the default altogether.
  EXPECT_EQ(AppLogger("x", "y").subsystem(), "x");
}

TEST(AppLoggerOutput, FailedStandardErrorWriteIsReportedOnStandardOutput) {
  RecordingSystemLog systemLog([](AppLogger::SystemLogType) { return false; });
  FdCapture out(STDOUT_FILENO);
  {
    // Standard error opened read-only: every write to it fails.
    int saved = ::dup(STDERR_FILENO);
    // Opening succeeds but writing to a read-only descriptor fails with an error other than EINTR,
    // so the logger reports it instead of retrying.
    int readOnly = ::open("/dev/null", O_RDONLY);
    ::dup2(readOnly, STDERR_FILENO);
    // Logged while standard error is redirected; the real descriptor is put back before any
    // expectation can print a failure.
    AppLogger("Probe").warning("lost");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(readOnly);
  }
  std::string text = out.finish();
  EXPECT_THAT(text, ::testing::StartsWith("Failed to write to stderr: "));
  // One line feed means one report for the one failed write. The wording after the prefix comes
  // from strerror and is left unchecked.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(AppLoggerOutput, AThreadStillLoggingWhileTheProcessExitsIsHarmless) {
  // A model download that outlives main(), as one does when a tool exits mid-session.
  EXPECT_EXIT(
      {
        std::thread([] {
          // Makes a new logger on every pass, so both the default subsystem and the sink are read
          // repeatedly while exit runs static destructors. Notice stays below the standard-error
          // threshold, leaving only the system-log path busy. A crash in that window would change
          // the exit code that the test expects to be 0.
          for (;;) AppLogger("Probe").notice("still loading");
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace voxlet
