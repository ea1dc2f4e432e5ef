// Test support: a processor too busy for this process's sound writers.
// Busy loops of the writers' own priority run on one processor of those the
// test may use, and each thread named "AudioRecorder" (a sound writer's
// queue) is moved onto it: with a couple of hundred loops a writer gets less
// of that processor than it needs, as on a machine with far more work than
// processors, while the disk and the rest of the program are left alone.
// Once released, the writers have every processor again at their own
// priority.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace corvel::capture::testing {

class StarvedWriters {
 public:
  explicit StarvedWriters(int spinners) {
    CPU_ZERO(&allowed_);
    sched_getaffinity(0, sizeof allowed_, &allowed_);
    for (int c = CPU_SETSIZE - 1; c >= 0; --c) {
      if (CPU_ISSET(c, &allowed_)) {
        cpu_ = c;
        break;
      }
    }
    for (int i = 0; i < spinners; ++i) {
      spinners_.emplace_back([this] {
        pinTo(0, cpu_);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~StarvedWriters() { release(); }
  StarvedWriters(const StarvedWriters&) = delete;
  StarvedWriters& operator=(const StarvedWriters&) = delete;

  // The sound writers made so far are starved from now on; how many have been.
  std::size_t catchWriters() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name != "AudioRecorder") continue;
      const pid_t tid = std::stoi(task.path().filename().string());
      if (!caught_.insert(tid).second) continue;
      pinTo(tid, cpu_);
    }
    return caught_.size();
  }

  // The busy loops end and the writers may use every processor again.
  void release() {
    stop_ = true;
    for (auto& t : spinners_) t.join();
    spinners_.clear();
    for (const pid_t tid : caught_) sched_setaffinity(tid, sizeof allowed_, &allowed_);
  }

 private:
  static void pinTo(pid_t tid, int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(tid, sizeof one, &one);
  }

  cpu_set_t allowed_{};
  int cpu_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
  std::set<pid_t> caught_;
};

}  // namespace corvel::capture::testing
