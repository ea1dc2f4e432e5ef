/*
 * Checks the services that describe the host and report on work: the system summary and its
 * parsers, performance figures, progress streams and the search for the resource folder. Parsers
 * get fixed texts, so their results do not depend on the machine, while the summary and memory
 * tests compare against the running system. The progress tests follow sessions from the opening
 * 0.0 to a finish or a failure.
 */
#include <sys/utsname.h>

#include <regex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/shared/asr_performance_metrics.h"
#include "voxlet/shared/progress_emitter.h"
#include "voxlet/shared/system_info.h"
#include "voxlet/testing/fd_capture.h"

namespace voxlet {
namespace {

TEST(SystemInfo, SummaryNamesLinuxKernelAndHost) {
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  std::string s = SystemInfo::summary();
  // The chip name varies by machine, so the text is checked up to "chip=" here and from the core
  // counts to its end below.
  EXPECT_THAT(s, ::testing::StartsWith(std::string("Linux ") + names.release + ", arch=" + names.machine + ", chip="));
  EXPECT_TRUE(std::regex_search(s, std::regex(R"(, cores=\d+/\d+, mem=[\d.]+ (MB|GB|TB), rosetta=false$)"))) << s;
}

TEST(SystemInfo, ParsesProcTexts) {
  EXPECT_EQ(SystemInfo::chipName("processor\t: 0\nmodel name\t: AMD EPYC 7763 64-Core Processor\n"),
            "AMD EPYC 7763 64-Core Processor");
  EXPECT_EQ(SystemInfo::chipName("processor : 0\nHardware : BCM2835\n"), "BCM2835");
  EXPECT_EQ(SystemInfo::chipName("processor : 0\n"), std::nullopt);
  // The wanted key stands behind another one, and its value in kB comes back in bytes.
  EXPECT_EQ(SystemInfo::statusValueBytes("Name:\tx\nVmHWM:\t  2048 kB\nVmRSS:\t 1024 kB\n", "VmRSS"), 1024u * 1024);
  EXPECT_EQ(SystemInfo::statusValueBytes("VmRSS:\t1 kB\n", "VmHWM"), std::nullopt);
  EXPECT_EQ(SystemInfo::formatMemory(uint64_t{16} << 30), "16 GB");
  // 3 × 2^29 bytes is one and a half times 2^30: the units step by 1,024, and a decimal appears
  // only when needed.
  EXPECT_EQ(SystemInfo::formatMemory(uint64_t{3} << 29), "1.5 GB");
  EXPECT_EQ(SystemInfo::formatMemory(uint64_t{512} << 20), "512 MB");
}

TEST(SystemInfo, ResidentMemoryGrowsWithTouchedPages) {
  auto before = SystemInfo::currentResidentMemoryBytes();
  ASSERT_TRUE(before);
  // Filling the block with 1 writes to its pages, which makes them resident; memory merely
  // reserved might not count.
  std::vector<char> block(64 << 20, 1);
  auto during = SystemInfo::currentResidentMemoryBytes();
  auto peak = SystemInfo::peakResidentMemoryBytes();
  ASSERT_TRUE(during && peak);
  // Asks for 48 MiB of the 64 MiB, which leaves slack for other changes in the process.
  EXPECT_GT(*during, *before + (48u << 20));
  EXPECT_GE(*peak, *during);
  EXPECT_EQ(block[12345], 1);
}

TEST(SystemInfo, LogOnceLogsOnlyTheFirstTime) {
  std::vector<std::string> seen;
  std::mutex m;
  AppLogger::SystemLog sink{[](AppLogger::SystemLogType) { return true; },
                            [&](const AppLogger::SystemLogEntry& e) {
                              std::lock_guard lock(m);
                              seen.push_back(e.message);
                            }};
  AppLogger::setSystemLog(sink);
  AppLogger logger("Probe");
  std::vector<std::thread> threads;
  // Four threads race for the first call and a fifth call follows later; together they must log
  // one entry.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { SystemInfo::logOnce(logger); });
  for (auto& t : threads) t.join();
  SystemInfo::logOnce(logger);
  // The sink refers to local variables, so it is removed before they go out of scope.
  AppLogger::setSystemLog(std::nullopt);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "Host environment: " + SystemInfo::summary());
}

TEST(ASRPerformanceMetrics, JsonAndSummary) {
  ASRPerformanceMetrics m{0.0125, 1.5, 0.25, 2.0, 37.25f, 512.5f, std::nullopt};
  nlohmann::json j = m;
  EXPECT_FALSE(j.contains("gpuUtilization"));
  EXPECT_EQ(j.get<ASRPerformanceMetrics>(), m);
  // 37.25 is exact in binary and lies halfway, so it rounds to the even digit, 37.2; 0.0125 is
  // stored slightly above its decimal value and becomes 0.013.
  EXPECT_EQ(m.summary(),
            "Performance Metrics:\n- Preprocessor: 0.013s\n- Encoder: 1.500s\n- Decoder: 0.250s\n- Total: 2.000s\n"
            "- RTFx: 37.2x real-time\n- Peak Memory: 512.5 MB\n- GPU Utilization: N/A");
  m.gpuUtilization = 12.34f;
  EXPECT_THAT(m.summary(), ::testing::EndsWith("- GPU Utilization: 12.3%"));
  j = m;
  EXPECT_EQ(j.get<ASRPerformanceMetrics>(), m);
  // Here totalProcessingTime is absent. Only the GPU figure may be left out.
  auto missing = nlohmann::json::parse(R"({"preprocessorTime":1,"encoderTime":1,"decoderTime":1,"rtfx":1,"peakMemoryMB":1})");
  EXPECT_THROW(missing.get<ASRPerformanceMetrics>(), nlohmann::json::exception);
  auto wrong = nlohmann::json::parse(
      R"({"preprocessorTime":"1","encoderTime":1,"decoderTime":1,"totalProcessingTime":1,"rtfx":1,"peakMemoryMB":1})");
  // A number given as a string is refused, not converted.
  EXPECT_THROW(wrong.get<ASRPerformanceMetrics>(), nlohmann::json::exception);
}

// Reads until the stream reports its end, so the session must be finished before this is called on
// the same thread.
std::vector<double> drain(ProgressStream& s) {
  std::vector<double> out;
  while (auto v = s.next()) out.push_back(*v);
  return out;
}

TEST(ProgressEmitter, SessionYieldsZeroClampedReportsAndOne) {
  ProgressEmitter emitter;
  emitter.finishSession();  // nothing to finish
  emitter.report(0.5);      // outside a session: dropped
  auto stream = emitter.ensureSession();
  EXPECT_EQ(emitter.ensureSession(), stream);  // one stream per session, 0.0 yielded once
  emitter.report(0.25);
  emitter.report(1.7);
  emitter.report(-0.2);
  emitter.finishSession();
  emitter.report(0.9);
  // The first 0.0 comes from opening the session and the last 1.0 from finishing it. Between them
  // 1.7 is clamped to 1.0 and −0.2 to 0.0, so values may go backwards; the late 0.9 is dropped.
  EXPECT_EQ(drain(*stream), (std::vector<double>{0.0, 0.25, 1.0, 0.0, 1.0}));
  auto next = emitter.ensureSession();
  EXPECT_NE(next, stream);
  EXPECT_EQ(next->tryNext(), 0.0);
}

TEST(ProgressEmitter, FailureReachesTheConsumerAfterEarlierValues) {
  ProgressEmitter emitter;
  emitter.failSession(std::make_exception_ptr(std::runtime_error("unused")));  // only resets
  auto stream = emitter.ensureSession();
  // The consumer may start before or after the reports. In either case it must see both values
  // first and the exception only on the third read.
  std::thread consumer([&] {
    EXPECT_EQ(stream->next(), 0.0);
    EXPECT_EQ(stream->next(), 0.5);
    EXPECT_THROW(stream->next(), std::runtime_error);
  });
  emitter.report(0.5);
  emitter.failSession(std::make_exception_ptr(std::runtime_error("decoder failed")));
  consumer.join();
  emitter.report(0.7);
  EXPECT_NE(emitter.ensureSession(), stream);
}

}  // namespace
}  // namespace voxlet

#include "voxlet/shared/resource_bundle.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace {

TEST(ResourceBundle, FoundBesideTheExecutableOrWhereTheHostSays) {
  testing::TempFolder app;
  EXPECT_EQ(ResourceBundle::find(app.path(), nullptr), std::nullopt);
  std::filesystem::create_directories(app / "Voxlet_Voxlet.bundle");
  EXPECT_EQ(ResourceBundle::find(app.path(), nullptr), app / "Voxlet_Voxlet.bundle");
  EXPECT_EQ(ResourceBundle::find(app.path(), ""), app / "Voxlet_Voxlet.bundle");
  std::filesystem::create_directories(app / "elsewhere");
  // A folder named by the host wins over the bundle beside the executable.
  EXPECT_EQ(ResourceBundle::find(app.path(), (app / "elsewhere").c_str()), app / "elsewhere");
  // When the named folder does not exist the search gives nothing, although the bundle beside the
  // executable is still there.
  EXPECT_EQ(ResourceBundle::find(app.path(), (app / "missing").c_str()), std::nullopt);
  // Comparing addresses shows that repeated calls return the same object.
  EXPECT_EQ(&ResourceBundle::location(), &ResourceBundle::location());
}

}  // namespace
}  // namespace voxlet
