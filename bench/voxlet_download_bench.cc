// 1 GB from the loopback hub as four concurrent files: the folder download of
// the speech package against the curl command line on the same server and the
// same files, in the same run. Both write to disk under the temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "voxlet/download/model_hub.h"
#include "voxlet/download/testing/loopback_hub.h"
#include "voxlet/model_registry.h"

namespace {

namespace fs = std::filesystem;
using voxlet::download::testing::FakeHub;

// Times two ways of fetching the same four in-memory files from one local server. Both benchmarks
// share a lazily built fixture that fills the server, points the model registry at it and names a
// per-process target folder. Each pass empties that folder off the clock, then reports only the
// transfer's wall time.
constexpr std::size_t kFileSize = 256u << 20;
constexpr int kFiles = 4;
const std::string kRepo = "Voxworks/ls-eend-coreml";
const std::string kFolder = "optimized/ami";

struct Fixture {
  Fixture() {
    auto content = std::make_shared<std::string>(kFileSize, '\0');
    // Keeps bits 13 to 20 of the product, so the content varies without a random generator: i = 1
    // gives 324027, whose low byte is 187.
    for (std::size_t i = 0; i < content->size(); ++i) (*content)[i] = static_cast<char>((i * 2654435761u) >> 13);
    (*content)[0] = '\x01';
    std::shared_ptr<const std::string> shared = content;
    for (int i = 0; i < kFiles; ++i) hub.addFile(kRepo, "main", kFolder + "/part" + std::to_string(i) + ".bin", shared);
    voxlet::ModelRegistry::setBaseURL(hub.baseURL());
    dir = fs::temp_directory_path() / ("voxlet-download-bench-" + std::to_string(::getpid()));
  }
  ~Fixture() { fs::remove_all(dir); }
  FakeHub hub;
  fs::path dir;
};

Fixture& fixture() {
  // Built on the first call, so the registry is redirected before either benchmark transfers
  // anything; destroyed at exit, which deletes the folder.
  static Fixture f;
  return f;
}

void BM_VoxletFolderDownload(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    fs::remove_all(f.dir);
    auto start = std::chrono::steady_clock::now();
    voxlet::download::ModelHub::downloadSubdirectory(voxlet::Repo::lseendAmi, kFolder, f.dir);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // Three passes of 4 × 256 MiB count as 3 GiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize * kFiles);
}

void BM_CurlCommandLine(benchmark::State& state) {
  Fixture& f = fixture();
  // With -f an HTTP error status makes curl exit non-zero, which the check in the loop relies on;
  // the parallel limit matches kFiles.
  std::string command = "curl -s --no-progress-meter -f -Z --parallel-max 4";
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "part" + std::to_string(i) + ".bin";
    command += " -o " + (f.dir / name).string() + " " + f.hub.baseURL() + "/" + kRepo + "/resolve/main/" + kFolder +
               "/" + name;
  }
  for (auto _ : state) {
    fs::remove_all(f.dir);
    // curl's -o does not create missing directories, so the folder must exist again before the
    // command runs.
    fs::create_directories(f.dir);
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize * kFiles);
}

BENCHMARK(BM_VoxletFolderDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CurlCommandLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
