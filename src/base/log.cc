/*
 * Sends each warning either to the installed sink or to the system log and standard error. One
 * mutex guards the sink.
 */
#include "src/base/log.h"

#include <syslog.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace corvel::base::log {
namespace {

// Built on first use, so logging works even during static initialisation.
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

Sink& installedSink() {
  static Sink sink;
  return sink;
}

}  // namespace

void warning(std::string_view category, std::string_view message) {
  try {
    {
      std::lock_guard lock(sinkMutex());
      if (const Sink& sink = installedSink()) {
        // The sink runs with the mutex held, so it must not call warning() or setSink() itself.
        sink(category, message);
        return;
      }
    }
    const std::string line = "[WARN] [Corvel." + std::string(category) + "] " + std::string(message);
    ::syslog(LOG_WARNING, "%s", line.c_str());
    const std::string out = line + "\n";
    // One write(2), so lines of several threads never interleave.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, out.data(), out.size());
  } catch (...) {
    // Logging must never fail the caller.
  }
}

void setSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  installedSink() = std::move(sink);
}

}  // namespace corvel::base::log
