// The grammars' first use in a process: their ready images are mapped from
// the files the build wrote, shared with every other process, and nothing of
// their size is built or copied; an image that is missing or damaged is
// refused with what is wrong with which file.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/itn/fst/grammar.h"
#include "voxlet/itn/fst/grammars.h"
#include "voxlet/testing/memory_ceiling.h"

extern char** environ;

namespace voxlet::itn::fst {
namespace {

// The process's resident anonymous memory (what it holds of its own, not
// pages of files it shares), in KiB.
long rss_anon_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  }
  return -1;
}

// The lines of /proc/self/maps that map a file whose name ends with `name`.
std::vector<std::string> mappings_of(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> found;
  std::string line;
  while (std::getline(maps, line)) {
    if (line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0 &&
        line[line.size() - name.size() - 1] == '/') {
      found.push_back(line);
    }
  }
  return found;
}

constexpr const char* kFreshProcess = "VOXLET_ITN_TEST_FRESH_PROCESS";

// Runs this test binary again with only `test` selected and `kFreshProcess`
// set, so that the test runs where no grammar has been used yet; returns
// its exit status and what it wrote.
int run_fresh(const std::string& test, std::string* output) {
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return -1;
  self.resize(static_cast<std::size_t>(n));
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<std::string> env_strings;
  // The child writes no report of its own over the one this run writes.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    if (var.rfind("GTEST_OUTPUT=", 0) != 0 && var.rfind("XML_OUTPUT_FILE=", 0) != 0) env_strings.emplace_back(*e);
  }
  env_strings.push_back(std::string(kFreshProcess) + "=1");
  std::vector<char*> env;
  for (std::string& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return -1;
  }
  char buf[4096];
  ssize_t got = 0;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first German call used to decompress some hundred megabytes into
// memory of its own and check them, a second of processor per process. The
// grammars are now read where their files are mapped: the process sets
// aside next to nothing for them, and the pages are the page cache's, which
// every process that maps the files shares.
TEST(GrammarImages, FirstUseMapsTheImagesAndSetsAsideNoCopyOfThem) {
  if (std::getenv(kFreshProcess) == nullptr) {
    std::string output;
    const int status = run_fresh("GrammarImages.FirstUseMapsTheImagesAndSetsAsideNoCopyOfThem", &output);
    EXPECT_EQ(status, 0) << output;
    return;
  }
  // In the fresh process: nothing is loaded yet.
  ASSERT_FALSE(de::CLASSIFY.loaded());
  ASSERT_FALSE(de::VERBALIZE.loaded());
  const long before = rss_anon_kib();
  ASSERT_GE(before, 0);
  const Grammar& classify = de::CLASSIFY.get();
  const Grammar& verbalize = de::VERBALIZE.get();
  const long grown = rss_anon_kib() - before;
  // What the search reads per arc (16 bytes) and per state (28 bytes).
  const long arrays_kib =
      static_cast<long>((classify.numArcs() + verbalize.numArcs()) * 16 + (classify.numStates() + verbalize.numStates()) * 28) /
      1024;
  std::printf("German grammars: %ld KiB of arrays; anonymous memory grew by %ld KiB\n", arrays_kib, grown);
  ASSERT_GT(arrays_kib, 10 * 1024);
  for (const char* image : {"de_classify.ready", "de_verbalize.ready"}) {
    const std::vector<std::string> maps = mappings_of(image);
    ASSERT_EQ(maps.size(), 1u) << image << " is not mapped once";
    // Read-only: the pages are the file's own, in the page cache.
    EXPECT_EQ(maps[0].substr(maps[0].find(' ') + 1, 3), "r--") << maps[0];
  }
#ifndef VOXLET_TESTING_SANITIZED_HEAP
  // (A sanitizer's shadow of what is read is memory of the process's own.)
  EXPECT_LT(grown, arrays_kib / 50) << "a copy of the grammars was made";
#endif
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string map_error(const std::string& path) {
  try {
    map_ready(path);
    return "";
  } catch (const GrammarError& e) {
    return e.what();
  }
}

constexpr const char* kStep = "bundled grammar is not a valid ready form: ";

// A shipped image, damaged as a disk, a copy or an interrupted install
// damages a file: every change is refused before the grammar is used, and
// the message names the file and what is wrong with it.
TEST(GrammarImages, DamagedImageFilesAreRefusedNamingTheFileAndTheFault) {
  const std::string shipped = read_all(hi::POST.imagePath());
  ASSERT_GT(shipped.size(), 1000u) << hi::POST.imagePath();
  const std::string path = ::testing::TempDir() + "/damaged_hi_postprocess.ready";
  write_all(path, shipped);
  EXPECT_EQ(map_error(path), "");
  EXPECT_TRUE(ready_form(map_ready(path)) == shipped);

  // One bit changed anywhere: seeded draws over the whole file.
  std::mt19937_64 rng(96);
  std::set<std::string> faults;
  for (int draw = 0; draw < 64; ++draw) {
    std::string bad = shipped;
    const std::size_t at = rng() % bad.size();
    bad[at] = static_cast<char>(bad[at] ^ (1 << (rng() % 8)));
    write_all(path, bad);
    const std::string error = map_error(path);
    ASSERT_EQ(error.rfind(kStep + path + ": ", 0), 0u) << "byte " << at << ": " << error;
    faults.insert(error.substr(std::strlen(kStep) + path.size() + 2));
  }
  // Nearly every draw falls in the arrays, where only the sum can tell.
  EXPECT_TRUE(faults.count("checksum does not match: the data is corrupt")) << ::testing::PrintToString(faults);

  struct Case {
    const char* what;
    std::string bytes;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"cut in half", shipped.substr(0, shipped.size() / 2), "data ends early"},
      {"its sum cut off", shipped.substr(0, shipped.size() - 8), "data ends early"},
      {"a byte added", shipped + "\n", "counts do not match the data"},
      {"empty", "", "data ends early"},
      {"the header alone", shipped.substr(0, 48), "data ends early"},
  };
  for (const Case& c : cases) {
    write_all(path, c.bytes);
    EXPECT_EQ(map_error(path), kStep + path + ": " + c.fault) << c.what;
  }
  const std::string missing = ::testing::TempDir() + "/no_such_dir/hi_postprocess.ready";
  EXPECT_EQ(map_error(missing), kStep + missing + ": cannot open: No such file or directory");
  EXPECT_EQ(map_error(::testing::TempDir()).rfind(kStep + ::testing::TempDir() + ": ", 0), 0u);
}

// A value whose image is missing or damaged says so once on standard error,
// with the grammar and the file, and reads from the stored form in the
// library: the same grammar, only slower to load.
TEST(GrammarImages, AValueWhoseImageIsRefusedSaysSoAndReadsItsStoredForm) {
  const std::string shipped = read_all(hi::POST.imagePath());
  std::string flipped = shipped;
  flipped[flipped.size() / 3] = static_cast<char>(flipped[flipped.size() / 3] ^ 0x04);
  const std::string damaged = ::testing::TempDir() + "/refused_hi_postprocess.ready";
  write_all(damaged, flipped);
  const std::string missing = ::testing::TempDir() + "/no_such_image.ready";
  struct Case {
    std::string image;
    std::string fault;
  };
  for (const Case& c : {Case{damaged, "checksum does not match: the data is corrupt"},
                        Case{missing, "cannot open: No such file or directory"}}) {
    const std::size_t size = hi::POST.storedSize();
    const LazyGrammar value(hi::POST.storedBytes(), &size, "hi_postprocess.fst", c.image);
    ::testing::internal::CaptureStderr();
    const Grammar& g = value.get();
    value.get();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "voxlet_itn: grammar hi_postprocess.fst: " + std::string(kStep) + c.image + ": " + c.fault +
                        "; decoding the built-in grammar instead\n");
    EXPECT_EQ(value.decodeCount(), 1);
    EXPECT_TRUE(ready_form(g) == shipped) << c.image;
  }
}

}  // namespace
}  // namespace voxlet::itn::fst
