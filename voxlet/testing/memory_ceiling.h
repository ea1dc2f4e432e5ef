// Runs a piece of a test in a child process whose memory is held to a ceiling
// above what the test process already holds, so a test can tell a call that
// sets memory aside for what its input claims from one that sets aside what
// the input holds.
//
// In an ordinary build the ceiling is an address-space limit (RLIMIT_AS): a
// reservation past it fails as it would on a full machine, and the call sees
// std::bad_alloc. A sanitizer's shadow memory leaves no room for such a limit,
// so a sanitizer build counts instead, through the sanitizer's own allocation
// hooks, the bytes the child holds from its start: the child ends as soon as
// they pass the ceiling, before the memory is touched. Either way the test
// runs, and fails alike.
//
// The child is forked from the calling thread and ends with _exit: nothing of
// it (no destructor, no gtest result) reaches the parent but its exit status.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOXLET_TESTING_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VOXLET_TESTING_SANITIZED_HEAP 1
#endif
#endif

#ifdef VOXLET_TESTING_SANITIZED_HEAP
// The sanitizers' allocator interface (sanitizer/allocator_interface.h, which
// GCC does not ship): both runtimes export these.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace voxlet::testing {

// What within_memory() returns besides the piece's own status.
inline constexpr int kOverMemoryCeiling = 97;  // it set aside more than the ceiling
inline constexpr int kNoCeiling = 98;          // the child could not be held to one
inline constexpr int kEndedBySignal = -1;      // the child did not exit

namespace memory_ceiling_detail {
#ifdef VOXLET_TESTING_SANITIZED_HEAP
inline std::atomic<bool> armed{false};
inline std::atomic<std::int64_t> held{0};
inline std::int64_t ceiling = 0;

inline void on_malloc(const volatile void*, std::size_t size) {
  if (!armed.load(std::memory_order_relaxed)) return;
  if (held.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) + static_cast<std::int64_t>(size) >
      ceiling) {
    _exit(kOverMemoryCeiling);
  }
}

inline void on_free(const volatile void* p) {
  if (!armed.load(std::memory_order_relaxed) || p == nullptr) return;
  held.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}
#endif
}  // namespace memory_ceiling_detail

// Runs `piece` in a child whose memory may grow by at most `bytes`; returns
// the status `piece` returned (0..96), kOverMemoryCeiling when the child set
// aside more (std::bad_alloc included), kNoCeiling, or kEndedBySignal.
inline int within_memory(std::size_t bytes, const std::function<int()>& piece) {
  const pid_t child = fork();
  if (child < 0) return kEndedBySignal;
  if (child == 0) {
#ifdef VOXLET_TESTING_SANITIZED_HEAP
    namespace d = memory_ceiling_detail;
    d::ceiling = static_cast<std::int64_t>(bytes);
    __sanitizer_install_malloc_and_free_hooks(d::on_malloc, d::on_free);
    d::armed.store(true);
#else
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + bytes;
    const rlimit ceiling{limit, limit};
    if (setrlimit(RLIMIT_AS, &ceiling) != 0) _exit(kNoCeiling);
#endif
    try {
      _exit(piece());
    } catch (const std::bad_alloc&) {
      _exit(kOverMemoryCeiling);
    }
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return kEndedBySignal;
  return WEXITSTATUS(status);
}

}  // namespace voxlet::testing
