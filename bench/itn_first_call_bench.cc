// The first normalization call of a language in a fresh process, as a user
// meets it: each repetition starts this program anew, which normalizes one
// sentence of the language through the exported interface and ends; the
// figure is the wall-clock time from the start of the process to its end
// (target: within 1 s for every language). Nothing of an earlier repetition
// is left in the process that is timed.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// In the child: one call, then the process ends.
int first_call(const char* code) {
  for (const FirstCall& f : first_calls()) {
    if (std::strcmp(f.code, code) != 0) continue;
    char* out = nemo_tn_fst(f.sentence, f.code);
    if (out == nullptr) return 1;
    nemo_free_string(out);
    return 0;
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
  for (auto _ : state) {
    std::string flag = "--first-call", code = f.code;
    char* argv[] = {self.data(), flag.data(), code.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start a process");
      return;
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the first call failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_FirstCallInAFreshProcess)
    ->DenseRange(0, 6)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--first-call") == 0) return first_call(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
