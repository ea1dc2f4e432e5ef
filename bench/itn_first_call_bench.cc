// The first normalization call of a language in a fresh process, as a user
// meets it: each repetition starts this program anew, which normalizes one
// sentence of the language through the exported interface and ends. The
// figure is the processor time of that first call alone (everything the call
// does to make the language's grammars ready, and the sentence itself),
// measured inside the new process: a busy machine stretches the wall clock of
// a call but not the work it does, which is what a user waits for on a loaded
// machine. Target: 0.25 s for every language; `over_target` counts the
// repetitions above it, `wall_s` gives the call's wall-clock time beside, and
// `own_mib` what the call added to the process's own (anonymous) memory: the
// grammars themselves are mapped files, pages every process shares.
// Nothing of an earlier repetition is left in the process that is timed.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "voxlet/itn/nemo_normalization.h"

extern char** environ;

namespace {

struct FirstCall {
  const char* code;
  const char* sentence;
};

const std::vector<FirstCall>& first_calls() {
  static const std::vector<FirstCall> all = {
      {"de", "Sie hat gestern 1 Tisch für 23,50 € gekauft."},
      {"en", "She bought 1 table for $23.50 yesterday."},
      {"es", "Ayer compró 1 mesa por 23,50 €."},
      {"fr", "Hier elle a acheté 1 table pour 23,50 €."},
      {"hi", "कल उसने 23 रुपये में 1 मेज़ खरीदी।"},
      {"ja", "昨日1台の机を2,350円で買いました。"},
      {"zh", "昨天她花23.50元买了1张桌子。"},
  };
  return all;
}

constexpr double kTargetSeconds = 0.25;

// The process's resident anonymous memory, in MiB.
double own_mib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "RssAnon:", 8) == 0) kib = std::strtod(line + 8, nullptr);
  }
  std::fclose(f);
  return kib / 1024;
}

double process_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// In the child: one call, timed, its processor and wall-clock seconds and
// the memory it added written to the pipe `fd`; then the process ends.
int first_call(const char* code, int fd) {
  for (const FirstCall& f : first_calls()) {
    if (std::strcmp(f.code, code) != 0) continue;
    const double own_start = own_mib();
    const double cpu_start = process_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    char* out = nemo_tn_fst(f.sentence, f.code);
    const double times[3] = {process_seconds() - cpu_start,
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count(),
                             own_mib() - own_start};
    if (out == nullptr) return 1;
    nemo_free_string(out);
    return write(fd, times, sizeof times) == static_cast<ssize_t>(sizeof times) ? 0 : 3;
  }
  return 2;
}

void BM_FirstCallInAFreshProcess(benchmark::State& state) {
  const FirstCall& f = first_calls()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(f.code);
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) {
    state.SkipWithError("cannot find this program");
    return;
  }
  self.resize(static_cast<std::size_t>(n));
  double over = 0, wall = 0, own = 0;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("cannot make a pipe");
      return;
    }
    std::string flag = "--first-call", code = f.code, fd = std::to_string(fds[1]);
    char* argv[] = {self.data(), flag.data(), code.data(), fd.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      state.SkipWithError("cannot start a process");
      return;
    }
    double times[3] = {0, 0, 0};
    const ssize_t got = read(fds[0], times, sizeof times);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != static_cast<ssize_t>(sizeof times)) {
      state.SkipWithError("the first call failed");
      return;
    }
    state.SetIterationTime(times[0]);
    over += times[0] > kTargetSeconds ? 1 : 0;
    wall += times[1];
    own += times[2];
  }
  state.counters["over_target"] = over;
  state.counters["wall_s"] = benchmark::Counter(wall, benchmark::Counter::kAvgIterations);
  state.counters["own_mib"] = benchmark::Counter(own, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstCallInAFreshProcess)
    ->DenseRange(0, 6)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--first-call") == 0) return first_call(argv[2], std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
