// Every thread the process starts carries a copy of each thread_local object
// of every module loaded at start, set up (and so resident) whether or not the
// thread ever uses it. The room host starts a dozen threads for each WebRTC
// connection a knock opens, so a few kilobytes here cost a stranger's place
// tens of kilobytes; this program's own modules keep that copy small.
#include <gtest/gtest.h>

#include <link.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace corvel::app {
namespace thread_footprint_test {

struct Module {
  std::string path;  // empty for the program itself
  std::size_t threadBytes = 0;
};

std::vector<Module> loadedModules() {
  std::vector<Module> modules;
  dl_iterate_phdr(
      +[](dl_phdr_info* info, std::size_t, void* into) {
        Module m;
        m.path = info->dlpi_name ? info->dlpi_name : "";
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_TLS) m.threadBytes += info->dlpi_phdr[i].p_memsz;
        }
        static_cast<std::vector<Module>*>(into)->push_back(m);
        return 0;
      },
      &modules);
  return modules;
}

// The program and the libraries built with it; the system's are not ours to size.
bool ours(const Module& m) {
  return m.path.empty() || (m.path.rfind("/usr/", 0) != 0 && m.path.rfind("/lib", 0) != 0 &&
                            m.path.find("linux-vdso") == std::string::npos);
}

TEST(ThreadFootprint, EachThreadCarriesLittleOfThisProgramsOwnThreadLocalState) {
  // A pointer or a flag per use: what a thread needs more of, it allocates
  // when it first needs it.
  constexpr std::size_t kBytesPerModule = 1024;
  const auto modules = loadedModules();
  ASSERT_FALSE(modules.empty());
  std::size_t system = 0;
  for (const auto& m : modules) {
    if (ours(m)) {
      EXPECT_LE(m.threadBytes, kBytesPerModule)
          << (m.path.empty() ? "this program" : m.path) << " gives every thread that many bytes of its own";
    } else {
      system += m.threadBytes;
    }
  }
  std::fprintf(stderr, "thread-local bytes every thread carries for the system's libraries: %zu\n", system);
}

}  // namespace thread_footprint_test
}  // namespace corvel::app
