// The end of a two-hour recording with eight microphones and the camera,
// from Stop to a session marked complete: each file's fragmented form
// rewritten in its final form (what the writers do as they close) and then
// every file read back to judge the session (what the model's check does,
// the files side by side). The files are made once per machine with
// ffmpeg, as the writers leave them while recording: the programme, eight
// microphones (AAC, mono, 48 kHz) and a 720 × 1280 portrait movie (H.264,
// 30 pictures a second, a key frame a second).
//
// BM_QuitDuringTheCheckNextStartToCompletedTwoHours: the same recording,
// every file kept as written at Stop (a disk without room for any rewrite)
// and Quit before its check ended: from the next start's look for sessions
// left unchecked to the session saved complete, as the next start does it.
//
// BM_RestoreToCompletedTwoHours: the same recording killed before its
// Stop (every file still in fragments, no sums, no note, each cut in the
// middle of a packet in its last seconds): from the next start's read of
// every file for the restore question to the session restored complete,
// with the read-back after Restore where the question's read could not
// vouch for every file.
//
// The target: Stop to completed within 10 s of one core. The program runs
// on one core (the first it may use). With from_disk:1 it reads from the
// disk, not from memory: before the rewrite and again before the
// read-back, the files' pages are dropped from the cache; with from_disk:0
// the files are where a recording leaves them, in the cache (the read-back
// reads the disk either way). The counters give the processor time
// of the process (every thread), in seconds, for the rewrite
// ("rewrite_cpu_s"), the read-back ("check_cpu_s") and both ("cpu_s"); the
// wall-clock time of each ("rewrite_wall_s", "check_wall_s", "wall_s");
// and the frames decoded for the read-back ("decoded"). A run whose
// processor time passes the target fails.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/app/recording_files.h"
#include "src/app/restore_reading.h"
#include "src/core/session/session.h"
#include "src/core/session/session_store.h"
#include "src/core/testing/tool_runner.h"
// The writers' own finishing step, which the writers run as they close.
#include "src/platform/media/media_output.h"
#include "src/platform/media/written_sums.h"

namespace {

namespace fs = std::filesystem;
using corvel::core::testing::runTool;
using corvel::core::testing::shellQuote;

constexpr int kMinutes = 120;
constexpr int kMicrophones = 8;
constexpr double kMostCpuSeconds = 10;

// Drops the pages of every file in `folder` from the cache, so that what
// reads them next reads the disk. Written pages are written first.
void dropFromCache(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// Every thread of the program from here on runs on one core.
bool onOneCore() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(c, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
  }
  return false;
}

corvel::platform::WrittenSums sumsOf(const fs::path& file) {
  corvel::platform::WrittenSums sums;
  std::ifstream in(file, std::ios::binary);
  std::vector<char> block(4 << 20);
  std::int64_t at = 0;
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    sums.write(at, block.data(), static_cast<std::size_t>(in.gcount()));
    at += in.gcount();
  }
  return sums;
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

bool run(const std::string& command) { return runTool(command).status == 0; }

// A minute of `source` encoded with `codec`, repeated to two hours by
// copying its packets, written fragmented as the recording's writers write.
bool makeLong(const fs::path& at, const std::string& name, const std::string& source, const std::string& codec) {
  const auto minute = at / ("minute-" + name);
  const auto file = at / name;
  return run("ffmpeg -nostdin -v error -y -f lavfi -i " + shellQuote(source) + " " + codec + " " +
             shellQuote(minute.string())) &&
         run("ffmpeg -nostdin -v error -y -stream_loop " + std::to_string(kMinutes - 1) + " -i " +
             shellQuote(minute.string()) +
             " -c copy -movflags +frag_keyframe+delay_moov+default_base_moof -frag_duration 1000000 " +
             shellQuote(file.string())) &&
         fs::remove(minute);
}

fs::path twoHourRecording() {
  return corvel::core::testing::buildOnce("corvel-two-hour-recording-1", "done", [](const fs::path& at) {
    fs::create_directories(at);
    const std::string sound = "-c:a aac -ac 1 -ar 48000 -b:a ";
    bool made = makeLong(at, "audio.m4a", "sine=frequency=220:sample_rate=48000:duration=60", sound + "96k");
    for (int i = 1; made && i <= kMicrophones; ++i) {
      made = makeLong(at, "mic-" + std::to_string(i) + ".m4a",
                      "sine=frequency=" + std::to_string(200 + 37 * i) + ":sample_rate=48000:duration=60",
                      sound + "128k");
    }
    made = made && makeLong(at, "video.mov", "testsrc2=size=720x1280:rate=30:duration=60",
                            "-c:v libx264 -preset ultrafast -b:v 2500k -g 30 -pix_fmt yuv420p");
    if (made) std::ofstream(at / "done") << "ok\n";
  });
}

// The recording is there and the program runs on one core; else the run
// is skipped with why.
bool readyToRun(benchmark::State& state, const fs::path& recording) {
  if (!fs::exists(recording / "done")) {
    state.SkipWithError("ffmpeg could not make the two-hour recording");
    return false;
  }
  if (!onOneCore()) {
    state.SkipWithError("the program could not be held to one core");
    return false;
  }
  return true;
}

void BM_StopToCompletedTwoHours(benchmark::State& state) {
  const auto recording = twoHourRecording();
  if (!readyToRun(state, recording)) return;
  const auto folder = fs::temp_directory_path() / ("corvel-check-bench-" + std::to_string(::getpid()));
  double rewriteCpu = 0, rewriteWall = 0, checkCpu = 0, checkWall = 0, decoded = 0, whole = 0, files = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Linked, not copied: the rewrite writes a new file and moves it over the link.
    for (const auto& entry : fs::directory_iterator(recording)) {
      if (entry.path().extension() != ".m4a" && entry.path().extension() != ".mov") continue;
      fs::create_hard_link(entry.path(), folder / entry.path().filename());
    }
    // What the writers handed to each file, as they keep it while recording.
    std::map<std::string, corvel::platform::WrittenSums> written;
    for (const auto& f : corvel::app::recordedFilesIn(folder)) written[f.file] = sumsOf(folder / f.file);
    // Arg 1: from the disk; 0: as a recording leaves its files, just
    // written and still in the cache.
    if (state.range(0) == 1) dropFromCache(folder);
    state.ResumeTiming();

    // The writers close one after another on the closing work: sound, then the movie.
    double cpu = cpuSeconds();
    auto started = std::chrono::steady_clock::now();
    auto made = corvel::app::recordedFilesIn(folder);
    for (const auto& f : made) {
      const auto path = folder / f.file;
      corvel::platform::media::finishFragmented(path, av_guess_format(nullptr, path.c_str(), nullptr), nullptr,
                                                &written[f.file]);
    }
    rewriteWall = since(started);
    rewriteCpu = cpuSeconds() - cpu;

    state.PauseTiming();
    if (state.range(0) == 1) dropFromCache(folder);
    state.ResumeTiming();
    cpu = cpuSeconds();
    started = std::chrono::steady_clock::now();
    corvel::app::readRecordedFiles(folder, made);
    const auto judged = corvel::app::judgeFiles(kMinutes * 60.0, made, {}, nullptr);
    checkWall = since(started);
    checkCpu = cpuSeconds() - cpu;
    benchmark::DoNotOptimize(judged);

    decoded = whole = 0;
    files = static_cast<double>(made.size());
    for (const auto& f : made) {
      decoded += static_cast<double>(f.reading.decoded);
      whole += f.reading.whole() && f.reading.summed ? 1 : 0;
    }
    if (!judged.complete) state.SkipWithError("the two-hour recording was not judged complete");
  }
  fs::remove_all(folder);
  state.counters["rewrite_cpu_s"] = rewriteCpu;
  state.counters["rewrite_wall_s"] = rewriteWall;
  state.counters["check_cpu_s"] = checkCpu;
  state.counters["check_wall_s"] = checkWall;
  state.counters["cpu_s"] = rewriteCpu + checkCpu;
  state.counters["wall_s"] = rewriteWall + checkWall;
  std::fprintf(stderr, "Stop to completed (%s): %.2f s of one core (rewrite %.2f, read-back %.2f), %.2f s wall (rewrite %.2f, read-back %.2f)\n",
               state.range(0) == 1 ? "from the disk" : "from the cache", rewriteCpu + checkCpu, rewriteCpu, checkCpu, rewriteWall + checkWall, rewriteWall, checkWall);
  if (rewriteCpu + checkCpu > kMostCpuSeconds) {
    state.SkipWithError(("Stop to completed took " + std::to_string(rewriteCpu + checkCpu) +
                         " s of one core, more than " + std::to_string(kMostCpuSeconds) + " s")
                            .c_str());
  }
  state.counters["decoded"] = decoded;
  state.counters["files"] = files;
  state.counters["files_whole_by_sums"] = whole;
}
BENCHMARK(BM_StopToCompletedTwoHours)->ArgName("from_disk")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

// The same end on a disk with no room for the rewrite of any file: every
// file is kept as written, and the read-back compares it with what its
// writer handed the disk (handed:1), read from the disk; handed:0 is the
// read-back without them, which decodes every file whole (minutes). The
// rewrite's own cost (a copy that fails where the disk fills) is left out.
// Counters as above, for the read-back alone.
void BM_StopToCompletedTwoHoursKeptAsWritten(benchmark::State& state) {
  const auto recording = twoHourRecording();
  if (!readyToRun(state, recording)) return;
  double checkCpu = 0, checkWall = 0, decoded = 0, whole = 0;
  std::size_t sumsBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto made = corvel::app::recordedFilesIn(recording);
    sumsBytes = 0;
    for (auto& f : made) {
      if (state.range(0) != 1) continue;
      auto kept = std::make_shared<corvel::platform::KeptAsWritten>();
      kept->error = ENOSPC;
      kept->sums = sumsOf(recording / f.file);
      // Four bytes a block, and a bit for whether it is vouched for.
      sumsBytes += static_cast<std::size_t>((kept->sums.length() + corvel::platform::WrittenSums::kBlock - 1) /
                                            corvel::platform::WrittenSums::kBlock) * 4;
      f.kept = std::move(kept);
    }
    dropFromCache(recording);
    state.ResumeTiming();
    const double cpu = cpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    corvel::app::readRecordedFiles(recording, made);
    const auto judged = corvel::app::judgeFiles(kMinutes * 60.0, made, {}, nullptr);
    checkWall = since(started);
    checkCpu = cpuSeconds() - cpu;
    benchmark::DoNotOptimize(judged);
    decoded = whole = 0;
    for (const auto& f : made) {
      decoded += static_cast<double>(f.reading.decoded);
      whole += f.reading.whole() && f.reading.summed ? 1 : 0;
    }
    if (!judged.complete) state.SkipWithError("the two-hour recording was not judged complete");
  }
  state.counters["check_cpu_s"] = checkCpu;
  state.counters["check_wall_s"] = checkWall;
  state.counters["decoded"] = decoded;
  state.counters["files_whole_by_sums"] = whole;
  state.counters["sums_bytes"] = static_cast<double>(sumsBytes);
  std::fprintf(stderr, "Kept as written, %s: read-back %.2f s of one core, %.2f s wall, %.0f frames decoded, sums %.0f KB\n",
               state.range(0) == 1 ? "with the writers' sums" : "without them", checkCpu, checkWall, decoded,
               sumsBytes / 1e3);
  if (state.range(0) == 1 && checkCpu > kMostCpuSeconds) {
    state.SkipWithError(("the read-back took " + std::to_string(checkCpu) + " s of one core, more than " +
                         std::to_string(kMostCpuSeconds) + " s")
                            .c_str());
  }
}
BENCHMARK(BM_StopToCompletedTwoHoursKeptAsWritten)
    ->ArgName("handed")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Quit during the check of the two-hour recording whose files were all kept
// as written, then the next start: it finds the session stopped and not
// checked, reads every file back (noted:1 with what the stop noted beside
// the files kept as written, which vouches for them; noted:0 without that
// note, as a folder of an earlier version, which decodes every file whole:
// minutes), judges them, and saves the session complete. Read from the
// disk. Counters as above, for the whole of it ("cpu_s", "wall_s"), and
// the files the note vouched for ("files_vouched").
void BM_QuitDuringTheCheckNextStartToCompletedTwoHours(benchmark::State& state) {
  const auto recording = twoHourRecording();
  if (!readyToRun(state, recording)) return;
  const auto root = fs::temp_directory_path() / ("corvel-next-start-bench-" + std::to_string(::getpid()));
  const auto folder = root / "2026-01-05 0930";
  double cpuUsed = 0, wall = 0, decoded = 0, vouched = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(recording)) {
      if (entry.path().extension() != ".m4a" && entry.path().extension() != ".mov") continue;
      fs::create_hard_link(entry.path(), folder / entry.path().filename());
    }
    // What the stop left: the session stopped, not yet checked, and (noted:1)
    // the note of what its writers handed the disk.
    corvel::core::SessionStore store(root);
    corvel::core::SessionData data;
    data.title = "Two hours";
    data.duration = kMinutes * 60.0;
    data.usesMics = true;
    data.recordingEnd = corvel::core::RecordingEnd::stopped;
    store.save(data, folder);
    if (state.range(0) == 1) {
      auto kept = corvel::app::recordedFilesIn(folder);
      for (auto& f : kept) {
        f.kept = std::make_shared<const corvel::platform::KeptAsWritten>(
            corvel::platform::KeptAsWritten{ENOSPC, sumsOf(folder / f.file)});
      }
      corvel::app::saveKeptAsWritten(folder, kept);
    }
    dropFromCache(folder);
    state.ResumeTiming();

    const double cpu = cpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    bool complete = false;
    for (const auto& unchecked : store.uncheckedSessions()) {
      const auto files = corvel::app::readStoppedFiles(unchecked);
      corvel::core::Session session(store.load(unchecked));
      const auto judged = corvel::app::judgeFiles(session.duration().get(), files, {}, nullptr);
      session.setIsCompleted(judged.complete);
      session.setRecordingEnd(corvel::core::RecordingEnd::checked);
      store.save(session.snapshot(), unchecked);
      decoded = vouched = 0;
      for (const auto& f : files) {
        decoded += static_cast<double>(f.reading.decoded);
        vouched += f.kept && f.reading.whole() ? 1 : 0;
      }
      complete = judged.complete;
    }
    wall = since(started);
    cpuUsed = cpuSeconds() - cpu;
    if (!complete || !store.load(folder).isCompleted) state.SkipWithError("the two-hour recording was not saved complete");
  }
  fs::remove_all(root);
  state.counters["cpu_s"] = cpuUsed;
  state.counters["wall_s"] = wall;
  state.counters["decoded"] = decoded;
  state.counters["files_vouched"] = vouched;
  std::fprintf(stderr, "Next start to completed, %s: %.2f s of one core, %.2f s wall, %.0f frames decoded, %.0f files vouched for\n",
               state.range(0) == 1 ? "with the stop's note" : "without it", cpuUsed, wall, decoded, vouched);
  if (cpuUsed > kMostCpuSeconds) {
    state.SkipWithError(("the next start took " + std::to_string(cpuUsed) + " s of one core, more than " +
                         std::to_string(kMostCpuSeconds) + " s")
                            .c_str());
  }
}
BENCHMARK(BM_QuitDuringTheCheckNextStartToCompletedTwoHours)
    ->ArgName("noted")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The two-hour recording as a kill leaves it: each file copied and cut in
// the middle of a packet some seconds before its end (the file's own
// seconds from its end: the programme 1, each microphone 2 to 9, the movie
// 10).
fs::path killedTwoHourRecording() {
  const auto recording = twoHourRecording();
  return corvel::core::testing::buildOnce("corvel-two-hour-recording-killed-1", "done", [&](const fs::path& at) {
    fs::create_directories(at);
    int back = 1;
    for (const auto& f : corvel::app::recordedFilesIn(recording)) {
      const auto to = at / f.file;
      fs::copy_file(recording / f.file, to);
      // The packet at that many seconds before the end, as ffprobe places it.
      const auto listed = runTool("ffprobe -v error -select_streams 0 -read_intervals " +
                                  std::to_string(kMinutes * 60 - (f.video ? 10 : back)) +
                                  "%+#1 -show_entries packet=pos,size -of csv=p=0 " + shellQuote(to.string()));
      long long size = 0, pos = 0;
      if (std::sscanf(listed.output.c_str(), "%lld,%lld", &size, &pos) != 2) return;
      fs::resize_file(to, static_cast<std::uintmax_t>(pos + size / 2));
      if (!f.video) ++back;
    }
    std::ofstream(at / "done") << "ok\n";
  });
}

void BM_RestoreToCompletedTwoHours(benchmark::State& state) {
  const auto killed = killedTwoHourRecording();
  if (!readyToRun(state, killed)) return;
  const auto root = fs::temp_directory_path() / ("corvel-restore-bench-" + std::to_string(::getpid()));
  const auto folder = root / "2026-01-05 0930";
  double cpuUsed = 0, wall = 0, decoded = 0;
  bool readBack = false;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(killed)) {
      if (entry.path().extension() != ".m4a" && entry.path().extension() != ".mov") continue;
      fs::create_hard_link(entry.path(), folder / entry.path().filename());
    }
    // The last autosave, a little before the kill.
    corvel::core::SessionData saved;
    saved.title = "Two hours";
    saved.duration = kMinutes * 60.0 - 12;
    saved.usesMics = true;
    saved.videoOffset = 0;
    dropFromCache(folder);
    state.ResumeTiming();

    const double cpu = cpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    // The question's read, as the next start makes it.
    const auto reading = corvel::app::RestoreReading::read(folder, saved, std::nullopt);
    // Files cut in their last packets: restored with their lacks as gaps,
    // checked once every file was read.
    bool complete = reading.vouched;
    readBack = !reading.vouched;
    decoded = 0;
    if (readBack) {
      // Restore's read-back of what the question could not vouch for.
      auto files = corvel::app::recordedFilesIn(folder);
      for (auto& f : files) f.troubled = true;
      corvel::app::readRecordedFiles(folder, files, {});
      complete = corvel::app::judgeFiles(reading.reach, files, reading.gaps, nullptr).problems.empty();
      for (const auto& f : files) decoded += static_cast<double>(f.reading.decoded);
    }
    wall = since(started);
    cpuUsed = cpuSeconds() - cpu;
    if (!complete) {
      std::fprintf(stderr, "Asked: %s\n", reading.told().c_str());
      state.SkipWithError("the killed two-hour recording was not restored complete");
    }
  }
  fs::remove_all(root);
  state.counters["cpu_s"] = cpuUsed;
  state.counters["wall_s"] = wall;
  state.counters["read_back"] = readBack ? 1 : 0;
  state.counters["read_back_decoded"] = decoded;
  std::fprintf(stderr, "Restore to completed: %.2f s of one core, %.2f s wall%s\n", cpuUsed, wall,
               readBack ? ", with a read-back after Restore" : "");
  if (cpuUsed > kMostCpuSeconds) {
    state.SkipWithError(("the restore took " + std::to_string(cpuUsed) + " s of one core, more than " +
                         std::to_string(kMostCpuSeconds) + " s")
                            .c_str());
  }
}
BENCHMARK(BM_RestoreToCompletedTwoHours)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
